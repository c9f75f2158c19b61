#!/usr/bin/env bash
# Installs the build dependencies that are missing, builds everything (benchmarks included)
# and runs every test: the suite, the Windows export check and the Windows plug-in's output
# under Wine against the Linux one's, the batch's Slurm array script on a one-node cluster
# started and stopped here, the suite again under the address
# and undefined-behaviour sanitizers, the thread tests under the thread sanitizer, the suite
# built for aarch64 under qemu-user, and the fuzzers for FUZZ_SECONDS each. The configurations
# are the presets of CMakePresets.json.
#
# The builds do not depend on one another, so they run side by side, their compile jobs drawn
# from one pool of $(nproc) slots (scripts/jobserver.sh), and each build's tests start as soon
# as it is done; only the Release suite also waits for the Windows build, whose plug-in two of
# its tests run. Each step writes a log of its own (BUILD_DIR-logs/), printed whole when the
# step passes. The first step to fail stops the others and the run, with its name and the end
# of its log.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/jobserver.sh

# Every step's packages, installed here once rather than by steps running side by side.
ensure_packages cmake make g++ pkg-config clang-format libgtest-dev libgmock-dev libbenchmark-dev \
    libcli11-dev libsndfile1-dev nlohmann-json3-dev amsynth valgrind ardour sox ffmpeg \
    g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 \
    slurm-wlm munge python3 \
    g++-aarch64-linux-gnu qemu-user \
    lv2-dev liblilv-dev lilv-utils sordi jalv jackd2 libjack-jackd2-dev \
    clang-14 libclang-rt-14-dev libfuzzer-14-dev \
    libssl-dev libebur128-dev dpf-plugins-vst zynaddsubfx-vst \
    avldrums.lv2 synthv1-lv2 drumkv1-lv2 zynaddsubfx-lv2

jobs=$(nproc)
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
logs="${build}-logs"
rm -rf "$logs"
mkdir -p "$logs"

echo "== format"
git ls-files -- '*.h' '*.cpp' | xargs -r clang-format --dry-run --Werror

# The steps. Each runs in a subshell of its own with errexit, its output to its log.
step_windows() {
    cmake --preset windows -B "${build}-windows"
    cmake_build "${build}-windows"
}
step_release() {
    # The Windows build's files need not exist yet: only the tests run them.
    cmake --preset release -B "$build" -DCORVANE_WINDOWS_DLL="${build}-windows/bin/Corvane.dll" \
        -DCORVANE_WINDOWS_FINGERPRINT="${build}-windows/bin/render_fingerprint.exe"
    cmake_build "$build"
}
step_tests() {
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
}
step_slurm() {
    bash scripts/check-slurm-batch.sh "$build"
}
# The same suite with AddressSanitizer and UndefinedBehaviorSanitizer (float-to-int overflow
# included); any report fails its test.
step_asan() {
    cmake --preset asan -B "${build}-asan"
    cmake_build "${build}-asan"
    UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir "${build}-asan" --output-on-failure -j "$jobs"
}
step_tsan() {
    bash scripts/tsan.sh "${build}-tsan"
}
# Its tests under qemu-user take the most processor time of any step and nothing waits for
# them: at a lower priority they use what the other steps leave of the cores.
step_aarch64() {
    nice -n 10 bash scripts/check-aarch64.sh "${build}-aarch64"
}
step_fuzz() {
    bash scripts/fuzz.sh "${build}-fuzz"
}

# What each step is, and the steps it waits for.
declare -A title=(
    [windows]="windows build (${build}-windows)"
    [release]="build ($build)"
    [tests]="tests ($build)"
    [slurm]="the Slurm array script on a one-node cluster"
    [asan]="tests under address and undefined-behaviour sanitizers (${build}-asan)"
    [tsan]="threading contract under thread sanitizer (${build}-tsan)"
    [aarch64]="aarch64 build, tests under qemu-user (${build}-aarch64)"
    [fuzz]="fuzzing (${build}-fuzz, ${FUZZ_SECONDS:-60} s per fuzzer, side by side)"
)
declare -A after=([tests]="windows release" [slurm]="release")
# The order steps start in when they can: the longest chains first.
order=(fuzz aarch64 asan release windows tsan tests slurm)

declare -A pid_of=() step_of=() began=() finished=()
jobserver_start "$jobs" "$logs/jobserver.fifo"
# Job control: each step a process group of its own, so that stopping it stops all it started.
set -m

start_ready() {
    local name dep ready
    for name in "${order[@]}"; do
        [ -z "${pid_of[$name]:-}" ] || continue
        ready=1
        for dep in ${after[$name]:-}; do [ -n "${finished[$dep]:-}" ] || ready=0; done
        [ "$ready" -eq 1 ] || continue
        echo "== started: ${title[$name]}"
        ("step_$name") </dev/null >"$logs/$name.log" 2>&1 &
        pid_of[$name]=$!
        step_of[$!]=$name
        began[$name]=$SECONDS
    done
}

stop_all() {
    local name
    for name in "${!pid_of[@]}"; do
        [ -z "${finished[$name]:-}" ] || continue
        kill -TERM -- "-${pid_of[$name]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap 'echo "!! interrupted; stopping the steps" >&2; stop_all; exit 130' INT TERM

start_ready
while [ ${#finished[@]} -lt ${#title[@]} ]; do
    status=0
    done_pid=''
    wait -n -p done_pid "${!step_of[@]}" || status=$?
    name=${step_of[$done_pid]}
    unset "step_of[$done_pid]"
    seconds=$((SECONDS - began[$name]))
    if [ "$status" -ne 0 ]; then
        echo "!! FAILED: ${title[$name]} (status $status, after ${seconds} s); the end of its log," \
            "$logs/$name.log:" >&2
        tail -n 200 "$logs/$name.log" >&2
        echo "!! FAILED: ${title[$name]}; stopping the other steps" >&2
        stop_all
        exit 1
    fi
    finished[$name]=1
    echo "== ${title[$name]}: passed in ${seconds} s; its log:"
    cat "$logs/$name.log"
    echo "== ${title[$name]}: passed in ${seconds} s"
    start_ready
done
echo "== all ${#title[@]} steps passed in ${SECONDS} s"
