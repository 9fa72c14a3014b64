#!/usr/bin/env bash
# Checks vornelith-run against every kind of entry the tool logs: for each command line, the
# exit status and what reaches standard error (entry headers shown as "@ ").
#
#   check-vornelith-run.sh COMPANION BINARY
#
# Exit status 0 when every case passed.
set -u

companion=$1
export VORNELITH=$2

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
W=$root/w # every case runs here, on a fresh fixture
failures=0

fixture() {
  rm -rf "$W" && mkdir -p "$W/sub" "$W/full/inner" "$W/emptydir" && cd "$W" || exit 1
  echo '{"a": {"b": 1}, "list": [{"name": "x", "v": 1}]}' >good.json
  echo '{"a": {"b": 2}}' >delta.json
  echo '{"a": 5}' >mismatch.json
  : >empty.json
  printf '{"a":' >truncated.json
  printf '{"a" 1}' >badchar.json
  printf '\xef\xbb\xbf{}' >bom.json
  echo '[1]' >array.json
  echo '{"a": 1e999}' >huge.json
  head -c 10001 /dev/zero | tr '\0' '[' >deep.json
  # Arrays of objects: keyed by "name", without a key, and partly keyed (the message names the
  # holding object).
  echo '{"cfg": {"list": [{"name": "x"}]}}' >keyed.json
  echo '{"cfg": {"list": [{"id": "x"}]}}' >keyless.json
  echo '{"cfg": {"list": [{"name": "y"}, {"id": "x"}]}}' >partly-keyed.json
  # A member name that holds a line feed and a whole fake success entry after it.
  printf '{"cfg\\n2026/12/16 20:00:00 run.cpp:55: <nil>": {"x": 1}}' >forged-source.json
  printf '{"cfg\\n2026/12/16 20:00:00 run.cpp:55: <nil>": 5}' >forged-delta.json
}

fail() {
  echo "FAIL $1" >&2
  failures=$((failures + 1))
}

# check NAME STATUS EXPECTED_STDERR ARGUMENT...: runs vornelith-run ARGUMENT... in a fresh $W.
check() {
  local name=$1 want_status=$2 want_err=$3
  shift 3
  fixture
  "$companion" "$@" 2>"$root/err"
  local status=$?
  local err
  err=$(sed -E 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [a-z_]+\.cpp:[0-9]+: #@ #' "$root/err")
  if [[ $status != "$want_status" || $err != "$want_err" ]]; then
    fail "$name: status $status (want $want_status), stderr:"
    printf '%s\n--- wanted:\n%s\n' "$err" "$want_err" >&2
  fi
}

usage=$'@ Usage: \n$ vornelith merge/copy <source.file> <delta.file> [<destination.file>]\n\n# if <destination.file> is not passed, it is set to <source.file>'

# merge: modes, success, read and merge failures.
check "merge add" 0 "" merge + good.json delta.json out.json
check "merge remove" 0 "" merge - good.json delta.json out.json
check "merge equal" 0 "" merge = good.json delta.json out.json
check "merge over its source" 0 "" merge + good.json delta.json good.json
check "missing source" 1 "@ open $W/nope.json: no such file or directory" merge + nope.json delta.json out.json
check "directory as delta" 1 "@ read $W/sub: is a directory" merge + good.json sub out.json
check "no destination" 1 "@ open : no such file or directory" merge + good.json delta.json
check "write failure" 1 "@ write /dev/full: no space left on device" merge + good.json delta.json /dev/full
check "type mismatch" 1 "@ TypeMismatch: a" merge + good.json mismatch.json out.json
check "keyless delta element" 1 "@ Not supported format for delta file:cfg" merge + keyed.json keyless.json out.json
check "keyless source element" 1 "@ Not supported format for source file:cfg" merge + partly-keyed.json keyed.json out.json
check "keyless lists are values" 0 "" merge + keyless.json keyed.json out.json
check "empty file" 1 "@ EOF" merge + good.json empty.json out.json
check "truncated file" 1 "@ unexpected EOF" merge + truncated.json delta.json out.json
check "bad character" 1 "@ invalid character '1' after object key" merge + good.json badchar.json out.json
check "byte-order mark" 1 "@ invalid character 'ï' looking for beginning of value" merge + bom.json delta.json out.json
check "too deep" 1 "@ invalid character '[' exceeded max depth" merge + good.json deep.json out.json
check "not an object" 1 "@ json: cannot unmarshal array where a JSON object is required" merge + array.json delta.json out.json
check "number out of range" 1 "@ json: cannot unmarshal number 1e999 beyond the range of a 64-bit floating-point number" merge + huge.json delta.json out.json
check "forged success entry" 1 $'@ TypeMismatch: cfg\n@ <nil>' merge + forged-source.json forged-delta.json out.json
check "validate with {}" 0 "" merge = good.json <(echo '{}') /dev/null

# Usage and "Not enough arguments": failures whatever else happened.
check "too many elements" 1 "$usage"$'\n@ Inside Add\n@ <nil>' merge + good.json delta.json out.json extra
check "merge alone" 1 "$usage"$'\n@ Not enough arguments for merge' merge
check "merge one short" 1 "@ Not enough arguments for merge" merge + good.json
check "move one short" 1 "$usage"$'\n@ Not enough arguments for move' move good.json
check "rename one short" 1 "$usage"$'\n@ Not enough arguments for rename' RENAME good.json
check "removefile one short" 1 "@ Not enough arguments for removefile" removefile - -

# move: the destination's failed removal is no failure when it did not exist.
check "move to a new file" 0 "" move good.json new.json
check "move over a file" 0 "" move good.json delta.json
check "move onto itself" 0 "" move good.json ./good.json
check "move missing source" 1 "@ File  $W/nope  Does not exist" move nope new.json
check "move directory" 1 "@ read $W/sub: is a directory" move sub new.json
check "move source through a file" 1 "@ open $W/good.json/x: not a directory" move good.json/x new.json
check "move onto a full directory" 1 "@ remove $W/full: directory not empty
@ open $W/full: is a directory" move good.json full

# rename and removefile.
check "rename" 0 "" rename good.json renamed.json
check "rename missing" 1 "@ rename $W/nope $W/x: no such file or directory" rename nope x
check "rename onto a directory" 1 "@ rename $W/good.json $W/emptydir: file exists" rename good.json emptydir
# Across file systems, where the machine has a second one at hand.
shm=$(mktemp -p /dev/shm 2>/dev/null) && trap 'rm -rf "$root" "$shm"' EXIT
if [[ -n $shm && $(stat -c %d /dev/shm) != $(stat -c %d "$root") ]]; then
  check "rename across file systems" 1 "@ rename $shm $W/x: invalid cross-device link" rename "$shm" x
fi
check "removefile" 0 "" removefile - - good.json
check "removefile empty directory" 0 "" RemoveFile x y emptydir
check "removefile full directory" 1 "@ remove $W/full: directory not empty" removefile - - full
check "removefile missing" 1 "@ remove $W/nope: no such file or directory" removefile - - nope
check "removefile through a file" 1 "@ remove $W/good.json/x: not a directory" removefile - - good.json/x

# What the companion refuses itself.
check "unknown word" 2 "vornelith-run: unknown command word 'copy': use merge, move, rename or removefile" copy a b

# Relative paths keep their meaning, and the run's entries end up in the caller's log.
fixture
mkdir -p deeper/still && cd deeper/still || exit 1
"$companion" merge + ../../good.json ../../delta.json out.json 2>"$root/err" || fail "relative paths: status $?"
cmp -s out.json - <<<$'{\n\t"a": {\n\t\t"b": 2\n\t},\n\t"list": [\n\t\t{\n\t\t\t"name": "x",\n\t\t\t"v": 1\n\t\t}\n\t]\n}' ||
  fail "relative paths: out.json is not the merge of ../../good.json and ../../delta.json"
grep -q "^.* run\.cpp:[0-9]*: Arguments  \[$VORNELITH merge + $PWD/../../good.json $PWD/../../delta.json $PWD/out.json\]$" vornelith.log &&
  grep -q ': <nil>$' vornelith.log || fail "relative paths: caller's log lacks the run's entries"
[[ ! -e $W/out.json ]] || fail "relative paths: out.json written in the wrong directory"

# A NUL in a member name reaches standard error as it is.
fixture
printf '{"n\\u0000ul": {}}' >nul-source.json
printf '{"n\\u0000ul": 1}' >nul-delta.json
"$companion" merge + nul-source.json nul-delta.json out.json 2>"$root/err"
status=$?
((status == 1)) && grep -qa $'TypeMismatch: n\x00ul' "$root/err" 2>/dev/null ||
  [[ $status == 1 && $(tr '\0' '@' <"$root/err") == *"TypeMismatch: n@ul" ]] || fail "NUL in a name: status $status"

# A run log that cannot be appended to: nothing runs.
fixture
mkdir vornelith.log
"$companion" removefile - - good.json 2>"$root/err"
status=$?
[[ $status == 2 && -e good.json ]] || fail "unwritable log: status $status, or the command ran"

# Concurrent runs in one directory: each reads only its own entries.
fixture
pids=()
for i in $(seq 1 12); do
  if ((i % 2)); then
    "$companion" merge + good.json delta.json "out$i.json" 2>/dev/null &
  else
    "$companion" merge + "nope$i.json" delta.json "out$i.json" 2>/dev/null &
  fi
  pids[i]=$!
done
for i in $(seq 1 12); do
  wait "${pids[i]}"
  status=$?
  ((status == (i % 2 ? 0 : 1))) || fail "concurrent run $i: status $status"
done
[[ $(grep -c ': Arguments  \[' vornelith.log) == 12 ]] || fail "concurrent runs: not 12 runs in the shared log"

if ((failures > 0)); then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "vornelith-run checks passed"
