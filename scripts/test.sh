#!/usr/bin/env bash
# Installs the build dependencies that are missing, builds everything (benchmarks included)
# and runs every test: the suite, the Windows export check and the Windows plug-in's output
# under Wine against the Linux one's, the batch's Slurm array script on a one-node cluster
# started and stopped here, the suite again under the address
# and undefined-behaviour sanitizers, the thread tests under the thread sanitizer, the suite
# built for aarch64 under qemu-user, and the fuzzers for FUZZ_SECONDS each. Exits non-zero on
# the first failure. The configurations are the presets of CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

ensure_packages cmake make g++ pkg-config clang-format libgtest-dev libgmock-dev libbenchmark-dev \
    libcli11-dev libsndfile1-dev nlohmann-json3-dev amsynth valgrind ardour sox ffmpeg \
    g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 \
    slurm-wlm munge python3 \
    g++-aarch64-linux-gnu qemu-user \
    lv2-dev liblilv-dev lilv-utils sordi jalv jackd2 libjack-jackd2-dev

jobs=$(nproc)
build=${BUILD_DIR:-build}

echo "== format"
git ls-files -- '*.h' '*.cpp' | xargs -r clang-format --dry-run --Werror

echo "== windows build (${build}-windows)"
cmake --preset windows -B "${build}-windows"
cmake --build "${build}-windows" -j "$jobs"
windows_dll="$(cd "${build}-windows" && pwd)/bin/Corvane.dll"
windows_fingerprint="$(cd "${build}-windows" && pwd)/bin/render_fingerprint.exe"

echo "== build ($build)"
cmake --preset release -B "$build" -DCORVANE_WINDOWS_DLL="$windows_dll" -DCORVANE_WINDOWS_FINGERPRINT="$windows_fingerprint"
cmake --build "$build" -j "$jobs"

echo "== tests"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

echo "== the Slurm array script on a one-node cluster"
bash scripts/check-slurm-batch.sh "$build"

# The same suite with AddressSanitizer and UndefinedBehaviorSanitizer (float-to-int overflow
# included); any report fails its test.
echo "== tests under address and undefined-behaviour sanitizers (${build}-asan)"
cmake --preset asan -B "${build}-asan"
cmake --build "${build}-asan" -j "$jobs"
UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir "${build}-asan" --output-on-failure -j "$jobs"

echo "== threading contract under thread sanitizer (${build}-tsan)"
bash scripts/tsan.sh "${build}-tsan"

echo "== aarch64 build, tests under qemu-user (${build}-aarch64)"
bash scripts/check-aarch64.sh "${build}-aarch64"

echo "== fuzzing (${build}-fuzz, ${FUZZ_SECONDS:-60} s per fuzzer)"
bash scripts/fuzz.sh "${build}-fuzz"
