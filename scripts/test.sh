#!/usr/bin/env bash
# Installs the build dependencies that are missing, builds everything (benchmarks included)
# and runs every test. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

ensure_packages cmake make g++ clang-format libgtest-dev libgmock-dev libbenchmark-dev

jobs=$(nproc)
build=${BUILD_DIR:-build}

echo "== format"
git ls-files -- '*.h' '*.cpp' | xargs -r clang-format --dry-run --Werror

echo "== build ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_BENCHMARKS=ON
cmake --build "$build" -j "$jobs"

echo "== tests"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
