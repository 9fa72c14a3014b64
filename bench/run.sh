#!/usr/bin/env bash
# End-to-end benchmark: builds the tool (release) with the benchmark programs, generates the
# data, runs vornelith and the other merge programs alternately and prints the table.
#
#   bench/run.sh
#
# Environment (all optional):
#   SCRATCH=/tmp/vornelith-bench   data, outputs, working directory, results.md/results.json
#   BUILD_DIR=build/bench          build folder (configured like the `bench` preset)
#   CASES="config:1 config:10 config:100 flat:100 numbers:100"   shape:MB pairs to run
#   SIZES="1 10 100" SHAPES="config flat numbers"               or every shape at every size
#   REPS=N                         runs per program and case (default 5 below 100 MB, 3 from it)
#   PEERS="rapidjson jq python node"   the programs compared with ours
#   SLOW_LIMIT=30                  from 100 MB, a peer slower than this (s) runs once
#   CHECK=1                        compare every peer's output with ours once per case
#   MICRO=1                        also run the micro-benchmarks (bench/micro_bench.cpp)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

# What the comparison needs, from the distribution's packages.
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
command -v jq >/dev/null || need+=(jq)
command -v node >/dev/null || need+=(nodejs)
[[ -x /usr/bin/python3 ]] || command -v python3 >/dev/null || need+=(python3)
[[ -f /usr/include/rapidjson/document.h ]] || need+=(rapidjson-dev)
[[ -f /usr/include/benchmark/benchmark.h ]] || need+=(libbenchmark-dev)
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
cmake --build "$BUILD_DIR" -j2 --target vornelith gen_config runstat rapidjson_baseline micro_bench

export SCRATCH=${SCRATCH:-/tmp/vornelith-bench}
mkdir -p "$SCRATCH"
{
  echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) memory"
  lscpu | grep -E '^(Model name|Thread|Core|Socket|CPU MHz|L3)' || true
  echo "jq: $(jq --version 2>&1), node: $(node --version), python: $(/usr/bin/python3 --version 2>&1 || python3 --version)"
} | tee "$SCRATCH/machine.txt"

python=/usr/bin/python3
[[ -x $python ]] || python=python3
"$python" "$repo/bench/compare.py"

if [[ ${MICRO:-0} == 1 ]]; then
  "$BUILD_DIR/bench/micro_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
fi
