#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds the plug-in and the
# renderer, and renders examples/demo.mid through Corvane into demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

ensure_packages cmake make g++ pkg-config libcli11-dev libsndfile1-dev lv2-dev nlohmann-json3-dev \
    libssl-dev libebur128-dev

build=${BUILD_DIR:-build-release}
cmake --preset release -B "$build" -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target corvane-render Corvane >/dev/null

# The default program nearly cancels itself (a rising and a falling sawtooth at one level),
# so the demo plays a patch: the band-limited sawtooth with a sine an octave above it.
"$build/bin/corvane-render" examples/demo.mid demo.wav \
    --param "Wave 1=0.7" --param Detune=1 --param "Levl 1=0.35" --param "Levl 2=0.9" \
    --param Attack=0.005 --param Decay=0.4 --param Sustain=0.5 --param Release=0.25 \
    --param Cutoff=0.5 --param Resonance=0.3 --param Volume=0.7 "$@"
