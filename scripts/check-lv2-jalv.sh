#!/usr/bin/env bash
# Corvane.lv2 in a real host: starts a JACK server of its own on the dummy backend (no sound
# card, nothing outside this machine), loads the bundle into jalv by its URI, plays a phrase
# through it with lv2_jack_session, which compares the recording with the VST 2.4 plug-in's
# render of the same phrase in the same blocks; stops jalv and the server again.
# Usage: scripts/check-lv2-jalv.sh LV2_JACK_SESSION BUNDLE_DIR Corvane.so [OUTPUT.wav]
# Packages: jackd2, jalv (Debian). A run in which JACK skipped cycles is tried once more.
set -euo pipefail

fail() {
    echo "check-lv2-jalv: FAIL: $*" >&2
    exit 1
}
[ $# -eq 3 ] || [ $# -eq 4 ] || {
    echo "usage: $0 LV2_JACK_SESSION BUNDLE_DIR PLUGIN.so [OUTPUT.wav]" >&2
    exit 2
}
session=$1 bundle=$2 vst=$3 wav=${4:-}
[ -x "$session" ] || fail "$session: not a program"
[ -f "$bundle/manifest.ttl" ] || fail "$bundle: no LV2 bundle"
[ -f "$vst" ] || fail "$vst: no such file"
for tool in jackd jalv jack_wait; do
    command -v "$tool" >/dev/null || fail "no $tool (packages jackd2, jalv)"
done

work=$(mktemp -d)
# The server's name is this run's own, so clients never reach another JACK on the machine.
export JACK_DEFAULT_SERVER="corvane-check-$$"
export JACK_NO_AUDIO_RESERVATION=1
export LV2_PATH
LV2_PATH=$(cd "$(dirname "$bundle")" && pwd)
jackd_pid='' jalv_pid=''
stop() {
    exec 4>&- 2>/dev/null || true  # jalv reads its commands from this pipe and ends at its end
    for pid in $jalv_pid $jackd_pid; do
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
    jalv_pid='' jackd_pid=''
}
cleanup() {
    stop
    rm -rf "$work"
}
trap cleanup EXIT

run_once() {
    # Synchronous mode: the server waits for every client each cycle, so a busy machine makes
    # the cycles late but keeps them whole.
    jackd --no-realtime -S -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 1024 \
        >"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    jack_wait -w -t 10 -s "$JACK_DEFAULT_SERVER" >/dev/null 2>&1 ||
        { cat "$work/jackd.log" >&2; fail "the JACK server did not start"; }

    local controls=()
    while read -r control; do controls+=(-c "$control"); done < <("$session" --controls)
    rm -f "$work/stdin"
    mkfifo "$work/stdin"
    jalv -x -n corvane-jalv "${controls[@]}" urn:ostreva:corvane <"$work/stdin" \
        >"$work/jalv.log" 2>&1 &
    jalv_pid=$!
    exec 4>"$work/stdin"
    for _ in $(seq 100); do
        grep -q '^Block length' "$work/jalv.log" 2>/dev/null && break
        kill -0 "$jalv_pid" 2>/dev/null || { cat "$work/jalv.log" >&2; fail "jalv ended"; }
        sleep 0.1
    done
    sleep 0.5

    local status=0
    "$session" corvane-jalv "$vst" ${wav:+"$wav"} || status=$?
    stop
    return "$status"
}

status=0
run_once || status=$?
if [ "$status" -eq 3 ]; then
    echo "check-lv2-jalv: JACK skipped cycles; once more" >&2
    status=0
    run_once || status=$?
fi
[ "$status" -eq 0 ] || { cat "$work/jalv.log" >&2; fail "the host's render (status $status)"; }
echo "check-lv2-jalv: jalv rendered Corvane.lv2 as the VST plug-in renders it"
