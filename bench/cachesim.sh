#!/usr/bin/env bash
# The engine benchmark's timed loops under valgrind's cache simulation, beside their timed
# figures: instructions and first-level data cache misses per voice-frame, which do not move
# with the machine's load (they depend only on the code, the data and the simulated cache),
# next to the nanoseconds per voice-frame of the same loops run natively.
#
# The benchmark counts its timed loop alone under callgrind (SimulatedLoop in
# bench/EngineBench.cpp): collection is on only inside the loop, and each run of a loop dumps
# its counts with the voice-frames it rendered. Of a benchmark's runs (google-benchmark runs a
# loop more than once to choose its iteration count) the longest is reported; it starts with
# the caches as the runs before it left them, so its figures are those of the steady state.
#
# Valgrind (3.19, Debian 12) runs no AVX-512: under it the processor offers AVX2 at most, so the
# simulated figures of the fastest path are those of the AVX2 kernel wherever the timed ones
# come from the AVX-512 kernel; BM_RenderPath's path 2 is the AVX2 kernel in both.
#
# Usage: bench/cachesim.sh BUILD_DIR
#   FILTER  benchmarks to run, a google-benchmark regex (default: the whole block, lanes and
#           plain voices, one voice, 16 voices of a spread chord, 16 low notes)
#   D1      simulated first-level data cache, SIZE,WAYS,LINE (default 32768,8,64: 32 KiB 8-way,
#           as on AMD Zen and Intel before Ice Lake; "host" takes this processor's own)
#   RUNS    repetitions of the timed figures, whose median is given (default 5)
#   MIN_TIME  seconds each simulated loop runs for at least, in the simulation's own time
#           (default 0.2)
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
bench="$build/bench/engine_bench"
filter=${FILTER:-'BM_VoicesRender/voices:(1/path:[01]/low:0|16/path:[01]/low:[01])$'}
d1=${D1:-32768,8,64}
runs=${RUNS:-5}
min_time=${MIN_TIME:-0.2}
[ -x "$bench" ] || { echo "$0: $bench not built (cmake --build $build --target engine_bench)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "$0: valgrind is not installed" >&2; exit 1; }
tmp=$(mktemp -d -t corvane-cachesim.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

cache_options=(--LL=8388608,16,64)
[ "$d1" = host ] || cache_options+=("--D1=$d1")
echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')" >&2
echo "simulated D1: ${d1}; simulating (the bank build alone takes a minute or two)..." >&2
valgrind --tool=callgrind --cache-sim=yes "${cache_options[@]}" --collect-atstart=no \
    --callgrind-out-file="$tmp/callgrind.%p" \
    "$bench" --benchmark_filter="$filter" --benchmark_min_time="$min_time" \
    >"$tmp/simulated.txt" 2>"$tmp/valgrind.log" || {
    cat "$tmp/valgrind.log" >&2
    exit 1
}
echo "timing natively ($runs repetitions)..." >&2
"$bench" --benchmark_filter="$filter" --benchmark_repetitions="$runs" \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$tmp/timed.json"

python3 - "$tmp" <<'PY'
import glob, json, os, re, sys
tmp = sys.argv[1]
simulated = {}
for path in glob.glob(os.path.join(tmp, "callgrind.*")):
    desc, events, totals = None, None, None
    with open(path) as f:
        for line in f:
            if line.startswith("desc: Trigger: Client Request: "):
                desc = line.split(": ", 3)[3].strip()
            elif line.startswith("events: "):
                events = line.split()[1:]
            elif line.startswith("totals: ") or (totals is None and line.startswith("summary: ")):
                totals = [int(x) for x in line.split()[1:]]
    m = re.match(r"(\S+) voice_frames=(\d+)$", desc or "")
    if not m or events is None or totals is None:
        continue
    name, frames = m.group(1), int(m.group(2))
    counts = dict(zip(events, totals + [0] * (len(events) - len(totals))))
    if frames > 0 and (name not in simulated or frames > simulated[name][0]):
        simulated[name] = (frames, counts)
timed = {}
for b in json.load(open(os.path.join(tmp, "timed.json")))["benchmarks"]:
    # The median of the repetitions; a single repetition is reported as it ran.
    if "per_voice_frame" in b and b.get("aggregate_name", "median") == "median":
        timed[b["run_name"]] = b["per_voice_frame"] * 1e9
names = sorted(set(simulated) | set(timed), key=lambda n: [int(x) if x.isdigit() else x for x in re.split(r"(\d+)", n)])
print(f"{'per voice-frame':<40} {'instr':>7} {'D1 rd miss':>10} {'D1 wr miss':>10} {'ns (median)':>12}")
for name in names:
    frames, c = simulated.get(name, (0, {}))
    per = lambda k: f"{c.get(k, 0) / frames:.3f}" if frames else "-"
    ns = f"{timed[name]:.2f}" if name in timed else "-"
    print(f"{name:<40} {per('Ir'):>7} {per('D1mr'):>10} {per('D1mw'):>10} {ns:>12}")
PY
