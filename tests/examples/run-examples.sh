#!/usr/bin/env bash
# Runs every example folder through a vornelith binary and compares the written bytes with the
# folder's expected.json.
#
#   run-examples.sh BINARY EXAMPLES_DIR
#
# Each folder holds source.json, delta.json, mode (one line: add, remove or equal) and
# expected.json, and may go on in step2/, step3/, ... (each with delta.json, mode and
# expected.json): a later step merges its delta into the result of the step before. Every
# example runs in a fresh temporary directory, twice: once writing each step's result to a
# separate file, once writing over the source file itself. Exit status 0 when every run passed.
set -u

binary=$1
examples=$2
[[ $binary == /* ]] || binary=$PWD/$binary

if [[ ! -x $binary ]]; then
  echo "no executable binary at $binary" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0

fail() {
  echo "FAIL $1: $2" >&2
  failed=$((failed + 1))
}

# check_run NAME DIR ENTRY: the run in DIR printed nothing, exited 0 and logged success as its
# last entry, after the mode entry ENTRY.
check_run() {
  local name=$1 dir=$2 mode=$3
  if [[ $(cat "$dir/rc") != 0 ]]; then
    fail "$name" "exit status $(cat "$dir/rc")"
    return 1
  fi
  if [[ -s $dir/stdout || -s $dir/stderr ]]; then
    fail "$name" "printed something: $(head -c 200 "$dir/stdout" "$dir/stderr")"
    return 1
  fi
  local last
  last=$(tail -n 1 "$dir/vornelith.log")
  if [[ $last != *": <nil>" ]]; then
    fail "$name" "last log entry is not success: $last"
    return 1
  fi
  if ! grep -q ": $mode\$" "$dir/vornelith.log"; then
    fail "$name" "no \"$mode\" entry in the log"
    return 1
  fi
  return 0
}

# operator_of MODE: the operator that selects MODE on the command line; entry_of MODE: the run
# log's mode entry.
operator_of() {
  case $1 in
    add) echo + ;;
    remove) echo - ;;
    equal) echo = ;;
    *) return 1 ;;
  esac
}
entry_of() {
  case $1 in
    add) echo "Inside Add" ;;
    remove) echo "Inside Remove" ;;
    *) echo "Inside equal" ;;
  esac
}

for case_dir in "$examples"/*/; do
  case_dir=${case_dir%/}
  name=$(basename "$case_dir")
  [[ -f $case_dir/mode ]] || continue
  # The steps of the example, in order: the folder itself, then step2, step3, ...
  steps=("$case_dir")
  for ((n = 2; n < 100; n++)); do
    [[ -d $case_dir/step$n ]] || break
    steps+=("$case_dir/step$n")
  done
  for step in "${steps[@]}"; do
    files=(delta.json mode expected.json)
    [[ $step == "$case_dir" ]] && files+=(source.json)
    for file in "${files[@]}"; do
      if [[ ! -f $step/$file ]]; then
        fail "$name" "missing ${step#"$case_dir"/}/$file"
        continue 3
      fi
    done
    read -r mode < "$step/mode"
    if ! operator_of "$mode" >/dev/null; then
      fail "$name" "mode file ${step#"$case_dir"/}/mode holds '$mode'"
      continue 2
    fi
  done

  # A separate destination for each step: the inputs stay as they were.
  dir=$work/$name
  mkdir -p "$dir"
  cp "$case_dir/source.json" "$dir/"
  input=source.json
  ok=1
  for i in "${!steps[@]}"; do
    step=${steps[$i]}
    label=$name
    ((i > 0)) && label="$name, step $((i + 1))"
    read -r mode < "$step/mode"
    op=$(operator_of "$mode")
    cp "$step/delta.json" "$dir/delta.json"
    rm -f "$dir/vornelith.log"
    (cd "$dir" && "$binary" merge "$op" "$input" delta.json "result$i.json" >stdout 2>stderr; echo $? >rc)
    check_run "$label" "$dir" "$(entry_of "$mode")" || { ok=0; break; }
    if ! cmp -s "$dir/result$i.json" "$step/expected.json"; then
      fail "$label" "result differs from expected.json:"
      diff "$step/expected.json" "$dir/result$i.json" >&2
      ok=0
      break
    fi
    if ! cmp -s "$dir/delta.json" "$step/delta.json" ||
       { ((i == 0)) && ! cmp -s "$dir/source.json" "$case_dir/source.json"; }; then
      fail "$label" "an input file changed"
      ok=0
      break
    fi
    input=result$i.json
  done
  ((ok)) && passed=$((passed + 1))

  # Each step's destination is the source itself, as a refresh in place would do it.
  dir=$work/$name-in-place
  mkdir -p "$dir"
  cp "$case_dir/source.json" "$dir/"
  ok=1
  for i in "${!steps[@]}"; do
    step=${steps[$i]}
    label="$name (in place)"
    ((i > 0)) && label="$name, step $((i + 1)) (in place)"
    read -r mode < "$step/mode"
    op=$(operator_of "$mode")
    cp "$step/delta.json" "$dir/delta.json"
    rm -f "$dir/vornelith.log"
    (cd "$dir" && "$binary" merge "$op" source.json delta.json source.json >stdout 2>stderr; echo $? >rc)
    check_run "$label" "$dir" "$(entry_of "$mode")" || { ok=0; break; }
    if ! cmp -s "$dir/source.json" "$step/expected.json"; then
      fail "$label" "source.json differs from expected.json:"
      diff "$step/expected.json" "$dir/source.json" >&2
      ok=0
      break
    fi
  done
  ((ok)) && passed=$((passed + 1))
done

if ((passed + failed == 0)); then
  echo "no example found under $examples" >&2
  exit 1
fi
echo "$passed passed, $failed failed"
((failed == 0))
