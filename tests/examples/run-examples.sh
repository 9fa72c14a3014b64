#!/usr/bin/env bash
# Runs every example folder through a vornelith binary and compares the written bytes with the
# folder's expected.json.
#
#   run-examples.sh BINARY EXAMPLES_DIR
#
# Each folder holds source.json, delta.json, operator (one line) and expected.json. Every case
# runs in a fresh temporary directory, twice: once writing a separate result file, once writing
# over the source file itself. Exit status 0 when every case passed.
set -u

binary=$1
examples=$2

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

# check_run NAME DIR: the run in DIR printed nothing, exited 0 and logged success as its last
# entry, after the mode entry that the operator selects.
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

for case_dir in "$examples"/*/; do
  case_dir=${case_dir%/}
  name=$(basename "$case_dir")
  [[ -f $case_dir/operator ]] || continue
  for file in source.json delta.json expected.json; do
    if [[ ! -f $case_dir/$file ]]; then
      fail "$name" "missing $file"
      continue 2
    fi
  done
  IFS= read -r op < "$case_dir/operator"
  case $op in
    +) mode="Inside Add" ;;
    -) mode="Inside Remove" ;;
    *) mode="Inside equal" ;;
  esac

  # A separate destination: the inputs stay as they were.
  dir=$work/$name
  mkdir -p "$dir"
  cp "$case_dir/source.json" "$case_dir/delta.json" "$dir/"
  (cd "$dir" && "$binary" merge "$op" source.json delta.json result.json >stdout 2>stderr; echo $? >rc)
  if check_run "$name" "$dir" "$mode"; then
    if ! cmp -s "$dir/result.json" "$case_dir/expected.json"; then
      fail "$name" "result differs from expected.json:"
      diff "$case_dir/expected.json" "$dir/result.json" >&2
    elif ! cmp -s "$dir/source.json" "$case_dir/source.json" ||
         ! cmp -s "$dir/delta.json" "$case_dir/delta.json"; then
      fail "$name" "an input file changed"
    else
      passed=$((passed + 1))
    fi
  fi

  # The destination is the source itself, as a refresh in place would do it.
  dir=$work/$name-in-place
  mkdir -p "$dir"
  cp "$case_dir/source.json" "$case_dir/delta.json" "$dir/"
  (cd "$dir" && "$binary" merge "$op" source.json delta.json source.json >stdout 2>stderr; echo $? >rc)
  if check_run "$name (in place)" "$dir" "$mode"; then
    if ! cmp -s "$dir/source.json" "$case_dir/expected.json"; then
      fail "$name (in place)" "source.json differs from expected.json:"
      diff "$case_dir/expected.json" "$dir/source.json" >&2
    else
      passed=$((passed + 1))
    fi
  fi
done

if ((passed + failed == 0)); then
  echo "no example found under $examples" >&2
  exit 1
fi
echo "$passed passed, $failed failed"
((failed == 0))
