#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# in their own build folder, and runs each for the given number of seconds (default 60) on a
# copy of its seed corpus. A failing input is left in <build>/findings/<target>/; copy it into
# fuzz/regressions/<target>/ so that every build replays it.
#
#   fuzz/run.sh [seconds] [target...]
#
# Environment: VORNELITH_FUZZ_BUILD (build folder, default <repo>/build/fuzz), CXX (default
# clang++-14, else clang++), VORNELITH_FUZZ_JOBS (build jobs, default 2).
set -euo pipefail

seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(fuzz_read fuzz_form fuzz_merge fuzz_number fuzz_pieces); fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
build="${VORNELITH_FUZZ_BUILD:-$repo/build/fuzz}"
cxx="${CXX:-}"
if [ -z "$cxx" ]; then
  if command -v clang++-14 >/dev/null; then cxx=clang++-14; else cxx=clang++; fi
fi

cmake -S "$repo" -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  -DVORNELITH_SANITIZE=ON \
  -DVORNELITH_LIBFUZZER=ON \
  -DVORNELITH_FUZZ=ON \
  -DVORNELITH_TESTS=OFF >/dev/null
cmake --build "$build" -j "${VORNELITH_FUZZ_JOBS:-2}" --target "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Each target runs in the background, as many at once as there are processors
# (VORNELITH_FUZZ_PARALLEL), its output in <build>/logs/<target>.log, printed when it ends.
parallel="${VORNELITH_FUZZ_PARALLEL:-$(nproc)}"
logs="$build/logs"
mkdir -p "$logs"

fuzz_one() {
  local target="$1"
  # The fuzzer adds what it finds to the first corpus folder: a scratch copy, so the repository's
  # seed corpus stays as committed.
  local work="$build/corpus/$target"
  local findings="$build/findings/$target"
  mkdir -p "$work" "$findings"
  cp -n "$here/corpus/$target/"* "$work/" 2>/dev/null || true
  # The merge cases and the examples as seeds, made afresh from the tree.
  if [ "$target" = fuzz_merge ]; then bash "$here/merge-seeds.sh" "$work"; fi
  local max_len=16384
  local dict=(-dict="$here/json.dict")
  if [ "$target" = fuzz_number ]; then max_len=512; dict=(); fi
  # Past findings are replayed first; the folder exists once a target has found something.
  local regressions=()
  if [ -d "$here/regressions/$target" ]; then regressions=("$here/regressions/$target"); fi
  echo "== $target: ${seconds}s"
  if ! "$build/fuzz/$target" "$work" "${regressions[@]}" \
      -max_total_time="$seconds" -max_len="$max_len" -timeout=30 -rss_limit_mb=4096 \
      -artifact_prefix="$findings/" -print_final_stats=1 "${dict[@]}"; then
    echo "!! $target failed; the input is in $findings/" >&2
    return 1
  fi
}

status=0
running=()
finish_oldest() {
  local target="${running[0]%%:*}" pid="${running[0]#*:}"
  running=("${running[@]:1}")
  if ! wait "$pid"; then status=1; fi
  cat "$logs/$target.log"
}
for target in "${targets[@]}"; do
  if [ ${#running[@]} -ge "$parallel" ]; then finish_oldest; fi
  fuzz_one "$target" >"$logs/$target.log" 2>&1 &
  running+=("$target:$!")
done
while [ ${#running[@]} -gt 0 ]; do finish_oldest; done
exit $status
