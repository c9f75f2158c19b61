#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14 with AddressSanitizer and UndefinedBehaviorSanitizer) in
# BUILD_DIR; then each fuzzer, the three side by side, replays its committed corpus, regression
# inputs included, and runs for FUZZ_SECONDS (default 60) over a scratch copy of it. Exits
# non-zero when a fuzzer finds a crash, timeout, leak or out-of-memory, printing the
# reproducer's path.
# Usage: bash scripts/fuzz.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/jobserver.sh

if [ $# -ne 1 ]; then
    echo "usage: bash scripts/fuzz.sh BUILD_DIR" >&2
    exit 2
fi
build=$1
seconds=${FUZZ_SECONDS:-60}
fuzzers=(plugin midi lv2 wire)

# The renderer's library comes with the tool's CMake file, which looks for CLI11 and libsndfile.
ensure_packages cmake make pkg-config libcli11-dev libsndfile1-dev lv2-dev nlohmann-json3-dev \
    libssl-dev libebur128-dev clang-14 libclang-rt-14-dev libfuzzer-14-dev

echo "== fuzz build ($build)"
cmake --preset fuzz -B "$build"
cmake_build "$build" --target "${fuzzers[@]/%/_fuzzer}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Reproducers outlive the scratch folder, in the build folder (never in the repository).
kept="$(cd "$build" && pwd)/fuzz-findings"
# An input that asks for the top sample rates builds the largest tables, some 9 s alone on
# one core under the sanitizers and the coverage; side by side with the other fuzzers and
# the builds on two cores it takes twice that. An endless loop is still a finding.
common=(-timeout=30 -rss_limit_mb=2048)

# Copies what the fuzzer left for its finding to $kept and names it; then fails.
report_finding() {
    local name=$1 log=$2 artifacts=$3 input=${4:-}
    echo "!! $name fuzzer: finding" >&2
    tail -n 60 "$log" >&2
    mkdir -p "$kept"
    local file found=0
    for file in "$artifacts"/*; do
        [ -e "$file" ] || continue
        case "$(basename "$file")" in slow-unit-*) continue ;; esac
        cp "$file" "$kept/$name-$(basename "$file")"
        echo "!! reproducer: $kept/$name-$(basename "$file")" >&2
        found=1
    done
    if [ -n "$input" ]; then echo "!! reproducer: $input (committed)" >&2; found=1; fi
    [ "$found" -eq 1 ] || echo "!! no reproducer written; see the log above" >&2
    echo "!! reproduce with: $build/tests/fuzz/${name}_fuzzer REPRODUCER" >&2
    exit 1
}

# One fuzzer: the replay, then the run; its report goes to standard output (a log of its own).
fuzz_one() {
    local name=$1
    local exe="$build/tests/fuzz/${name}_fuzzer" seeds="tests/fuzz/corpus/$name" work="$scratch/$name"
    mkdir -p "$work/corpus" "$work/artifacts"
    local dict=()
    [ -f "tests/fuzz/$name.dict" ] && dict=(-dict="tests/fuzz/$name.dict")

    echo "== $name fuzzer: replaying $(ls "$seeds" | wc -l) committed inputs"
    if ! "$exe" "${common[@]}" -artifact_prefix="$work/artifacts/" "$seeds"/* \
        >"$work/replay.log" 2>&1; then
        local last
        last=$(grep -o '^Running: .*' "$work/replay.log" | tail -n 1 | sed 's/^Running: //')
        report_finding "$name" "$work/replay.log" "$work/artifacts" "$last"
    fi

    echo "== $name fuzzer: ${seconds} s"
    cp "$seeds"/* "$work/corpus/"
    if ! "$exe" "${common[@]}" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/fuzz.log" 2>&1; then
        report_finding "$name" "$work/fuzz.log" "$work/artifacts"
    fi
    local executions rate findings
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/fuzz.log")
    findings=$(find "$work/artifacts" -type f ! -name 'slow-unit-*' | wc -l)
    echo "$name fuzzer: ${executions:-?} executions (${rate:-?}/s)," \
        "corpus $(ls "$work/corpus" | wc -l) inputs, $findings crashes"
    [ "$findings" -eq 0 ] || report_finding "$name" "$work/fuzz.log" "$work/artifacts"
}

# Side by side, each its full time; the reports follow in a fixed order.
declare -A pid
for name in "${fuzzers[@]}"; do
    fuzz_one "$name" >"$scratch/$name.report" 2>&1 &
    pid[$name]=$!
done
failed=()
for name in "${fuzzers[@]}"; do
    status=0
    wait "${pid[$name]}" || status=$?
    cat "$scratch/$name.report"
    [ "$status" -eq 0 ] || failed+=("$name")
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "!! fuzzing: findings from the ${failed[*]} fuzzer(s); see above" >&2
    exit 1
fi
echo "== fuzzing: no findings"
