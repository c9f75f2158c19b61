#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of the tests): the engine, the set-up of an instance,
# the renderer with Corvane beside the third-party instruments from Debian, and the batch
# against one process per file (bench/batch_bench.sh). Extra arguments
# go to each binary, e.g.
#   scripts/bench.sh --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages cmake make g++ pkg-config libbenchmark-dev libgtest-dev libgmock-dev \
    libcli11-dev libsndfile1-dev nlohmann-json3-dev libssl-dev libebur128-dev amsynth \
    dpf-plugins-vst zynaddsubfx-vst python3
build=${BUILD_DIR:-build}
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target engine_bench setup_bench render_bench corvane-render
for bench in engine_bench setup_bench render_bench; do
    echo "== $bench" >&2
    "$build/bench/$bench" "$@"
done
echo "== batch_bench.sh" >&2
bash bench/batch_bench.sh "$build"
