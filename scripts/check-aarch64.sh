#!/usr/bin/env bash
# Cross-builds the plug-in and its tests for 64-bit ARM Linux, a target without the x86-64
# kernels, and runs the tests there under qemu-user: the plain engine must build and pass on its
# own. Usage: bash scripts/check-aarch64.sh [BUILD_DIR]   (default build-aarch64)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/jobserver.sh

build=${1:-build-aarch64}
# GoogleTest is built from the sources libgtest-dev ships; the renderer stays out (libsndfile).
ensure_packages cmake make g++-aarch64-linux-gnu qemu-user libgtest-dev

jobs=$(nproc)
cmake --preset aarch64 -B "$build"
cmake_build "$build"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
