#!/usr/bin/env bash
# Runs every example folder through a vornelith binary and compares the written bytes with the
# folder's expected.json.
#
#   run-examples.sh BINARY EXAMPLES_DIR [RUN_BINARY]
#
# Each folder holds source.json, delta.json, mode (one line: add, remove or equal) and
# expected.json, and may go on in step2/, step3/, ... (each with delta.json, mode and
# expected.json): a later step merges its delta into the result of the step before. Every
# example runs in a fresh temporary directory, twice: once writing each step's result to a
# separate file, once writing over the source file itself.
#
# A folder with overlay.json instead of delta.json and mode is a patch: it runs through
# RUN_BINARY (vornelith-run) as `vornelith-run [OPTIONS] patch source.json overlay.json DEST`,
# OPTIONS the words of the folder's `options` file when it has one, likewise twice. Exit status
# 0 when every run passed.
set -u

binary=$1
examples=$2
run_binary=${3:-}
[[ $binary == /* ]] || binary=$PWD/$binary
[[ -z $run_binary || $run_binary == /* ]] || run_binary=$PWD/$run_binary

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

# run_steps NAME HOW: runs the steps of the example in $case_dir one after the other in a fresh
# directory, each into result<i>.json (HOW "separate") or over source.json ("in-place"), and
# compares each written file with the step's expected.json.
run_steps() {
  local name=$1 how=$2 dir=$work/$1-$2 input=source.json i step label mode out
  mkdir -p "$dir"
  cp "$case_dir/source.json" "$dir/"
  for i in "${!steps[@]}"; do
    step=${steps[$i]}
    label="$name ($how)"
    ((i > 0)) && label="$name, step $((i + 1)) ($how)"
    out=source.json
    [[ $how == separate ]] && out=result$i.json
    read -r mode < "$step/mode"
    cp "$step/delta.json" "$dir/delta.json"
    rm -f "$dir/vornelith.log"
    (cd "$dir" && "$binary" merge "$(operator_of "$mode")" "$input" delta.json "$out" >stdout 2>stderr; echo $? >rc)
    check_run "$label" "$dir" "$(entry_of "$mode")" || return 1
    if ! cmp -s "$dir/$out" "$step/expected.json"; then
      fail "$label" "$out differs from expected.json:"
      diff "$step/expected.json" "$dir/$out" >&2
      return 1
    fi
    if ! cmp -s "$dir/delta.json" "$step/delta.json" ||
       { [[ $how == separate && $i == 0 ]] && ! cmp -s "$dir/source.json" "$case_dir/source.json"; }; then
      fail "$label" "an input file changed"
      return 1
    fi
    input=$out
  done
}

# run_patch NAME HOW: the patch example in $case_dir, written to out.json (HOW "separate") or
# over source.json ("in-place"), compared with its expected.json.
run_patch() {
  local name=$1 how=$2 dir=$work/$1-$2 out=source.json options=()
  [[ $how == separate ]] && out=out.json
  mkdir -p "$dir"
  cp "$case_dir/source.json" "$case_dir/overlay.json" "$dir/"
  [[ -f $case_dir/options ]] && read -r -a options < "$case_dir/options"
  (cd "$dir" && "$run_binary" "${options[@]}" patch source.json overlay.json "$out" >stdout 2>stderr; echo $? >rc)
  check_run "$name ($how)" "$dir" "Inside Patch" || return 1
  if ! cmp -s "$dir/$out" "$case_dir/expected.json"; then
    fail "$name ($how)" "$out differs from expected.json:"
    diff "$case_dir/expected.json" "$dir/$out" >&2
    return 1
  fi
  if ! cmp -s "$dir/overlay.json" "$case_dir/overlay.json"; then
    fail "$name ($how)" "an input file changed"
    return 1
  fi
}

for case_dir in "$examples"/*/; do
  case_dir=${case_dir%/}
  name=$(basename "$case_dir")
  if [[ -f $case_dir/overlay.json ]]; then
    if [[ -z $run_binary || ! -x $run_binary ]]; then
      fail "$name" "a patch example needs vornelith-run (the third argument)"
      continue
    fi
    for file in source.json expected.json; do
      [[ -f $case_dir/$file ]] || { fail "$name" "missing $file"; continue 2; }
    done
    run_patch "$name" separate && passed=$((passed + 1))
    run_patch "$name" in-place && passed=$((passed + 1))
    continue
  fi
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

  # A separate destination for each step, the inputs staying as they were; then each step's
  # destination the source itself, as a refresh in place would do it.
  run_steps "$name" separate && passed=$((passed + 1))
  run_steps "$name" in-place && passed=$((passed + 1))
done

if ((passed + failed == 0)); then
  echo "no example found under $examples" >&2
  exit 1
fi
echo "$passed passed, $failed failed"
((failed == 0))
