#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of the tests): the engine, the set-up of an instance,
# and the renderer with Corvane beside the third-party instruments from Debian. Extra arguments
# go to each binary, e.g.
#   scripts/bench.sh --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages cmake make g++ pkg-config libbenchmark-dev libgtest-dev libgmock-dev \
    libcli11-dev libsndfile1-dev amsynth dpf-plugins-vst
build=${BUILD_DIR:-build}
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target engine_bench setup_bench render_bench
for bench in engine_bench setup_bench render_bench; do
    echo "== $bench" >&2
    "$build/bench/$bench" "$@"
done
