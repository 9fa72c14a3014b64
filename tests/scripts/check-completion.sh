#!/usr/bin/env bash
# Checks the bash completion: options and their values, command words, merge operators,
# then file names.
#
#   check-completion.sh COMPLETION_FILE
set -u

# shellcheck source=/dev/null
source "$1" || exit 1
cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
touch alpha.json beta.json
mkdir conf

failures=0
# expect "WANTED" WORD...: completes the last WORD of the command line WORD...
expect() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  if [[ $1 == vornelith-run ]]; then _vornelith_run; else _vornelith; fi
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
  if [[ $got != "$want" ]]; then
    echo "FAIL '$*': got '$got', want '$want'" >&2
    failures=$((failures + 1))
  fi
}

expect "merge move removefile rename" vornelith ""
expect "removefile rename" vornelith re
expect "merge" vornelith-run ME
expect "+ - =" vornelith merge ""
expect "+ - =" vornelith Merge ""
expect "alpha.json" vornelith merge + al
expect "alpha.json beta.json conf" vornelith merge + alpha.json ""
expect "alpha.json beta.json conf" vornelith move ""
expect "conf" vornelith removefile - - co
expect "--canonical --check --diff --exit-code --explain --help --indent --jsonc --keep-format --key --log --no-log --quiet --strict --version" vornelith-run -
expect "--diff" vornelith-run --d
expect "check merge move patch removefile rename" vornelith-run ""
expect "patch" vornelith-run PA
expect "alpha.json beta.json conf" vornelith-run --canonical check ""
expect "merge" vornelith-run --check --strict me
expect "+ - =" vornelith-run --diff merge ""
expect "+ - =" vornelith-run --log run.log merge ""
expect "2 4 tab" vornelith-run --indent ""
expect "+ - =" vornelith-run --jsonc --indent 2 --keep-format merge ""
expect "alpha.json beta.json conf" vornelith-run --log ""
expect "alpha.json" vornelith-run --quiet merge + al
expect "alpha.json beta.json conf" vornelith-run -- move ""
expect "" vornelith-run --key ""
expect "patch" vornelith-run --key containers.ports=containerPort pa
expect "alpha.json" vornelith-run --key ports=name --jsonc patch al
expect "alpha.json beta.json conf" vornelith-run --key ports=name patch alpha.json ""
expect "--explain" vornelith-run --diff --expl
[[ $(complete -p vornelith) == *"-F _vornelith vornelith"* ]] ||
  { echo "FAIL: not registered for vornelith" >&2; failures=$((failures + 1)); }
[[ $(complete -p vornelith-run) == *"-F _vornelith_run vornelith-run"* ]] ||
  { echo "FAIL: not registered for vornelith-run" >&2; failures=$((failures + 1)); }

((failures == 0)) && echo "completion checks passed"
((failures == 0))
