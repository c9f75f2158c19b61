#!/usr/bin/env bash
# corvane-render batch against the loop people write: JOBS renders of a 2-second song (four
# chords) through Corvane, one process per file in a shell loop and then a batch whose workers
# keep the library loaded (a new instance per job, the default); the batch's throughput with
# 1, 2, 4, 8 and all workers; the instance modes (--reuse, --isolate process); a rerun of
# RERUN_JOBS finished jobs; LONG_JOBS long files written side by side against the same number
# of large files written and flushed side by side by dd; and the batch through amsynth
# (Debian). Each figure is the median wall time of RUNS runs.
# Usage: bench/batch_bench.sh BUILD_DIR   (JOBS=500 RUNS=3 RERUN_JOBS=10000 LONG_JOBS=8)
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
render="$build/bin/corvane-render"
amsynth=${AMSYNTH_PLUGIN:-/usr/lib/vst/amsynth_vst.so}
jobs=${JOBS:-500}
runs=${RUNS:-3}
cores=$(nproc)
tmp=$(mktemp -d /tmp/corvane-batch-bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

# song.mid: four chords of a quarter each at 120 bpm, exactly 2 s with --tail 0; long.mid: one
# note held five minutes, for the long files.
python3 - <<'PY'
import struct
def vlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.insert(0, 0x80 | (v & 0x7F))
        v >>= 7
    return bytes(out)
def write(name, track):
    track += vlq(0) + bytes([0xFF, 0x2F, 0])
    with open(name, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track)
track = vlq(0) + bytes([0xFF, 0x51, 3, 0x07, 0xA1, 0x20])
for chord in [(60, 64, 67), (62, 65, 69), (64, 67, 71), (65, 69, 72)]:
    for n in chord:
        track += vlq(0) + bytes([0x90, n, 100])
    for i, n in enumerate(chord):
        track += vlq(440 if i == 0 else 0) + bytes([0x80, n, 0])
    track += vlq(40) + bytes([0xFF, 0x01, 0])
write("song.mid", track)
write("long.mid", vlq(0) + bytes([0x90, 60, 100]) + vlq(288000) + bytes([0x80, 60, 0]))
PY
mkdir -p out
for i in $(seq 1 "$jobs"); do
    printf '{"input": "song.mid", "output": "out/%d.wav", "params": {"Cutoff": %s}}\n' \
        "$i" "$(awk "BEGIN { print 0.2 + 0.6 * $i / $jobs }")"
done > corvane.jsonl
for i in $(seq 1 "$jobs"); do printf '{"input": "song.mid", "output": "out/%d.wav"}\n' "$i"; done \
    > amsynth.jsonl

# The median of RUNS wall times of a command, in seconds.
median() {
    local times=() start end
    for _ in $(seq 1 "$runs"); do
        rm -rf out && mkdir out
        start=$(date +%s.%N)
        "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
        end=$(date +%s.%N)
        times+=("$(awk "BEGIN { print $end - $start }")")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
loop() {  # one process per file, as a shell loop runs it
    local plugin=$1 i
    for i in $(seq 1 "$jobs"); do
        "$render" song.mid "out/$i.wav" --tail 0 --quiet --plugin "$plugin" \
            ${2:+--param "Cutoff=$(awk "BEGIN { print 0.2 + 0.6 * $i / $jobs }")"} || return 1
    done
}
batch() {
    local plugin=$1 manifest=$2 workers=$3
    shift 3
    "$render" batch --quiet --force --tail 0 --jobs "$workers" --plugin "$plugin" "$manifest" "$@"
}
per_job() { awk "BEGIN { printf \"%.2f ms per job\", 1000 * $1 / $jobs }"; }

echo "$jobs jobs of 2 s, medians of $runs runs, $cores cores"
corvane="$build/bin/Corvane.so"
t_loop=$(median loop "$corvane" params)
t_one=$(median batch "$corvane" corvane.jsonl 1)
echo "Corvane, one process per file:   $t_loop s  ($(per_job "$t_loop"))"
echo "Corvane, batch with 1 worker:    $t_one s  ($(per_job "$t_one"))"
for workers in 2 4 8 "$cores"; do
    t=$(median batch "$corvane" corvane.jsonl "$workers")
    awk "BEGIN { printf \"Corvane, batch with %2d workers:  %s s  (%.2f x one worker)\n\", $workers, $t, $t_one / $t }"
done
t_reuse=$(median batch "$corvane" corvane.jsonl 1 --reuse)
echo "Corvane, 1 worker, --reuse:      $t_reuse s  ($(per_job "$t_reuse"))"
t_process=$(median batch "$corvane" corvane.jsonl 1 --isolate process)
echo "Corvane, 1 worker, --isolate process: $t_process s  ($(per_job "$t_process"))"

# A rerun that finds every job done: the journal read, every line checked, nothing rendered.
rerun=${RERUN_JOBS:-10000}
rm -rf out && mkdir out
for i in $(seq 1 "$rerun"); do printf '{"input": "song.mid", "output": "out/%d.wav"}\n' "$i"; done \
    > rerun.jsonl
"$render" batch --quiet --tail 0 --jobs "$cores" --plugin "$corvane" rerun.jsonl
times=()
for _ in $(seq 1 "$runs"); do
    start=$(date +%s.%N)
    "$render" batch --quiet --tail 0 --jobs "$cores" --plugin "$corvane" rerun.jsonl
    end=$(date +%s.%N)
    times+=("$(awk "BEGIN { print $end - $start }")")
done
t_rerun=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "Corvane, rerun of $rerun finished jobs: $t_rerun s"
rm -rf out rerun.jsonl rerun.jsonl.report.jsonl

# Long files side by side: five minutes of stereo float each (106 MB), against dd writing and
# flushing as many files of that size at once.
long=${LONG_JOBS:-8}
for i in $(seq 1 "$long"); do
    printf '{"input": "long.mid", "output": "out/long-%d.wav", "params": {"Sustain": 1}}\n' "$i"
done > long.jsonl
t_long=$(median batch "$corvane" long.jsonl "$long")
bytes=$(( 300 * 44100 * 2 * 4 ))
ddwrite() {
    local i
    for i in $(seq 1 "$long"); do
        dd if=/dev/zero of="out/dd-$i" bs=1M count=$(( bytes >> 20 )) conv=fsync status=none &
    done
    wait
}
t_dd=$(median ddwrite)
awk "BEGIN { printf \"%d long files side by side: %.2f s, %.0f MB/s; dd with fsync: %.2f s, %.0f MB/s (%.2f of the disk's rate)\n\", $long, $t_long, $long * $bytes / 1e6 / $t_long, $t_dd, $long * $bytes / 1e6 / $t_dd, $t_dd / $t_long }"
if [ -f "$amsynth" ]; then
    a_loop=$(median loop "$amsynth")
    a_one=$(median batch "$amsynth" amsynth.jsonl 1)
    a_all=$(median batch "$amsynth" amsynth.jsonl "$cores")
    a_reuse=$(median batch "$amsynth" amsynth.jsonl "$cores" --reuse)
    echo "amsynth, one process per file:   $a_loop s  ($(per_job "$a_loop"))"
    echo "amsynth, batch with 1 worker:    $a_one s  ($(per_job "$a_one"))"
    awk "BEGIN { printf \"amsynth, batch with %2d workers:  %s s  (%.2f x one worker)\n\", $cores, $a_all, $a_one / $a_all }"
    echo "amsynth, $cores workers, --reuse:     $a_reuse s"
fi
