#!/usr/bin/env bash
# End-to-end benchmark: builds the tool (release) with the benchmark programs, generates the
# data, runs vornelith and the other merge programs alternately and prints the table with every
# target met or missed and its ratio.
#
#   bench/run.sh
#
# Environment (all optional):
#   SCRATCH=/dev/shm/vornelith-bench   first scratch folder, on tmpfs (data, outputs, working
#                                  directory, results.md/results.json): the work of the programs
#   DISK_SCRATCH=/var/tmp/vornelith-bench   second scratch folder, on disk: the same table with
#                                  the cost of writing to a disk; empty to skip
#   BUILD_DIR=build/bench          build folder (configured like the `bench` preset)
#   CASES="config:10 config:100 flat:10 flat:100 numbers:10 numbers:100 minified:10 minified:100"
#                                  shape:MB pairs to run
#   SIZES="1 10 100" SHAPES="config flat numbers minified"   or every shape at every size
#   REPS=N                         runs per program and case (default 5 below 100 MB, 3 from it)
#   PEERS="rapidjson jq python node"   the programs compared with ours on config and minified
#   OTHER_PEERS="rapidjson"        the programs compared with ours on the other shapes
#   SMALL=examples/service-overlay the small merge timed for CPU against /bin/true: SMALL_ROUNDS
#                                  (9) alternating rounds of perf stat -r SMALL_RUNS (100)
#   SLOW_LIMIT=30                  from 100 MB, a peer slower than this (s) runs once
#   CHECK=1                        compare every peer's output with ours once per case
#   MICRO=1                        also run the micro-benchmarks (bench/micro_bench.cpp)
#   BEFORE_REV=REV                 also build vornelith at REV (for instance the main a change
#                                  started from) in BUILD_DIR-before and compare with it: it runs
#                                  in every round beside ours, pinned to one and to four processors
#                                  from 100 MB, and the targets against it follow the table
#                                  (BEFORE=BINARY instead: a vornelith binary already built)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

# What the comparison needs, from the distribution's packages.
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
command -v perf >/dev/null || need+=(linux-perf)
command -v valgrind >/dev/null || need+=(valgrind)
command -v jq >/dev/null || need+=(jq)
command -v node >/dev/null || need+=(nodejs)
[[ -x /usr/bin/python3 ]] || command -v python3 >/dev/null || need+=(python3)
[[ -f /usr/include/rapidjson/document.h ]] || need+=(rapidjson-dev)
[[ -f /usr/include/benchmark/benchmark.h ]] || need+=(libbenchmark-dev)
[[ -f /usr/include/fmt/format.h ]] || need+=(libfmt-dev)
if ((${#need[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "run.sh: missing packages: ${need[*]} (apt-get install -y ${need[*]})" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${need[@]}"
fi

export BUILD_DIR=${BUILD_DIR:-$repo/build/bench}
cmake -S "$repo" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVORNELITH_BENCH=ON -DVORNELITH_TESTS=OFF \
  -DVORNELITH_FUZZ=OFF >/dev/null
cmake --build "$BUILD_DIR" -j2 --target vornelith vornelith-run gen_config runstat rapidjson_baseline micro_bench

if [[ -n ${BEFORE_REV:-} ]]; then
  before_dir="$BUILD_DIR-before"
  rm -rf "$before_dir/src"
  mkdir -p "$before_dir"
  git -C "$repo" archive --format=tar --prefix=src/ "$BEFORE_REV" | tar -x -C "$before_dir"
  cmake -S "$before_dir/src" -B "$before_dir/build" -DCMAKE_BUILD_TYPE=Release -DVORNELITH_TESTS=OFF \
    -DVORNELITH_FUZZ=OFF >/dev/null
  cmake --build "$before_dir/build" -j2 --target vornelith
  export BEFORE="$before_dir/build/vornelith"
fi

tmpfs_default=/dev/shm/vornelith-bench
[[ $(stat -f -c %T /dev/shm 2>/dev/null) == tmpfs ]] || tmpfs_default=/tmp/vornelith-bench
export SCRATCH=${SCRATCH:-$tmpfs_default}
disk_scratch=${DISK_SCRATCH-/var/tmp/vornelith-bench}
mkdir -p "$SCRATCH"
{
  echo "kernel: $(uname -sr)"
  lscpu | head
  echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) memory"
  echo "jq: $(jq --version 2>&1), node: $(node --version), python: $(/usr/bin/python3 --version 2>&1 || python3 --version)"
} | tee "$SCRATCH/machine.txt"

python=/usr/bin/python3
[[ -x $python ]] || python=python3
LABEL="Scratch folder $SCRATCH ($(stat -f -c %T "$SCRATCH"))" "$python" "$repo/bench/compare.py"
if [[ -n $disk_scratch ]]; then
  mkdir -p "$disk_scratch"
  cp "$SCRATCH/machine.txt" "$disk_scratch/machine.txt"
  SCRATCH=$disk_scratch LABEL="Scratch folder $disk_scratch ($(stat -f -c %T "$disk_scratch"))" \
    "$python" "$repo/bench/compare.py"
fi

if [[ ${MICRO:-0} == 1 ]]; then
  "$BUILD_DIR/bench/micro_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
fi
