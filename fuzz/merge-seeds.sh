#!/usr/bin/env bash
# Writes the merge target's seeds that come from the repository's own merges: every case of
# tests/data/merge under each mode it runs in (case_<Id>_<mode>), and every step of every
# example (example_<name>, example_<name>_step<N>), and every patch case of tests/data/patch with
# one overlay (patch_<Id>, the target patches every input). Seeds are never copied by hand, so they follow
# the cases as they change.
#
#   fuzz/merge-seeds.sh OUT_DIR
#
# A seed is the operator byte ('+', '-' or '='), the source text, a NUL byte and the delta text.
# Seeds of this kind already in OUT_DIR that no longer have a case or example are removed.
set -euo pipefail

out=${1:?usage: merge-seeds.sh OUT_DIR}
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
mkdir -p "$out"

declare -A written=()

operator_of() {
  case $1 in
    add) printf '+' ;;
    remove) printf '%s' '-' ;;
    equal) printf '=' ;;
    *) echo "unknown mode '$1'" >&2; return 1 ;;
  esac
}

# seed NAME MODE SOURCE DELTA: writes one seed unless it already holds those bytes.
seed() {
  local name=$1 mode=$2 source=$3 delta=$4 tmp
  tmp=$(mktemp "$out/.seed.XXXXXX")
  { operator_of "$mode"; cat "$source"; printf '\0'; cat "$delta"; } >"$tmp"
  if cmp -s "$tmp" "$out/$name"; then rm -f "$tmp"; else mv -f "$tmp" "$out/$name"; fi
  written[$name]=1
}

# The modes a case folder runs in (layout in tests/data/merge/README.md).
modes_of() {
  local dir=$1 mode file
  if [[ -f $dir/mode ]]; then
    read -r mode <"$dir/mode"
    echo "$mode"
    return
  fi
  local found=()
  for mode in add remove equal; do
    for file in "$dir/expected.$mode.json" "$dir/expected.$mode.failure"; do
      [[ -f $file ]] && found+=("$mode")
    done
  done
  if ((${#found[@]} == 0)); then found=(add remove equal); fi
  printf '%s\n' "${found[@]}"
}

for dir in "$repo"/tests/data/merge/*/; do
  dir=${dir%/}
  id=$(basename "$dir")
  while read -r mode; do
    seed "case_${id}_${mode}" "$mode" "$dir/source.json" "$dir/delta.json"
  done < <(modes_of "$dir")
done

# An example's later steps merge into the result of the step before.
for dir in "$repo"/examples/*/; do
  dir=${dir%/}
  name=$(basename "$dir")
  [[ -f $dir/mode ]] || continue
  read -r mode <"$dir/mode"
  seed "example_${name}" "$mode" "$dir/source.json" "$dir/delta.json"
  previous=$dir
  for ((n = 2; ; n++)); do
    step=$dir/step$n
    [[ -f $step/mode ]] || break
    read -r mode <"$step/mode"
    seed "example_${name}_step$n" "$mode" "$previous/expected.json" "$step/delta.json"
    previous=$step
  done
done

for dir in "$repo"/tests/data/patch/*/; do
  dir=${dir%/}
  [[ -f $dir/overlay.json ]] || continue
  seed "patch_$(basename "$dir")" equal "$dir/source.json" "$dir/overlay.json"
done

for file in "$out"/case_* "$out"/example_* "$out"/patch_*; do
  [[ -e $file ]] || continue
  [[ -n ${written[$(basename "$file")]:-} ]] || rm -f "$file"
done
