#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of the tests). Extra arguments go to each binary,
# e.g. scripts/bench.sh --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages cmake make g++ libbenchmark-dev libgtest-dev libgmock-dev
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target engine_bench
"$build/bench/engine_bench" "$@"
