#!/usr/bin/env bash
# Makes the Corvane patches of the General MIDI rack, patches/*.fxp beside this script.
# Usage: bash make_patches.sh CORVANE_RENDER CORVANE_SO
#   e.g. bash examples/racks/make_patches.sh build/bin/corvane-render build/bin/Corvane.so
# Each patch is the plug-in's program as the tool sets it up (--param), saved by --save-preset;
# the render that goes with it, of the demo song, is thrown away.
#
# What the values mean: times in seconds ("Attack" 0.01 is 10 ms, to 1 % of the way); "Sustain"
# a level; "Cutoff" the filter's corner as a fraction of a quarter of the sample rate (0.1 is
# 1102.5 Hz at 44.1 kHz); "Resonance" the filter's damping, so a lower value rings more (0 does
# not damp at all); "Wave 1" below 0.3 a sawtooth, below 0.6 a pulse, else a sine; "Detune"
# whole semitones of oscillator 1, in twelfths (1 is an octave up). Oscillator 2 is a
# band-limited sawtooth that falls where oscillator 1's rises: with both at the same level and
# no detune, their fundamentals cancel, so each patch changes one of them.
set -euo pipefail

if [ "$#" -ne 2 ]; then
    echo "usage: bash make_patches.sh CORVANE_RENDER CORVANE_SO" >&2
    exit 2
fi
tool=$1
plugin=$2
if ! command -v -- "$tool" >/dev/null; then
    echo "make_patches.sh: $tool: no such program" >&2
    exit 1
fi
if [ ! -f "$plugin" ]; then
    echo "make_patches.sh: $plugin: no such file" >&2
    exit 1
fi

here=$(cd "$(dirname "$0")" && pwd)
song=$here/../demo.mid
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
mkdir -p -- "$here/patches"

# patch NAME --param ... : saves patches/NAME.fxp
patch() {
    local name=$1
    shift
    "$tool" "$song" "$scratch/$name.wav" --quiet --tail 0 --plugin "$plugin" "$@" \
        --save-preset "$scratch/$name.fxp"
    mv -f -- "$scratch/$name.fxp" "$here/patches/$name.fxp"
    echo "patches/$name.fxp"
}

# Finger bass: a sine under the sawtooth, a low corner, a quick pluck that settles on a
# sustain, a short release.
patch bass --param "Wave 1=0.7" --param Detune=0 --param "Levl 1=1" --param "Levl 2=0.5" \
    --param Volume=1 --param Attack=0.005 --param Decay=0.25 --param Sustain=0.35 \
    --param Release=0.08 --param Cutoff=0.09 --param Resonance=0.5

# Electric piano: a sine an octave up over the sawtooth, a moderate attack and decay into a
# low sustain, a mellow corner.
patch keys --param "Wave 1=0.7" --param Detune=1 --param "Levl 1=0.4" --param "Levl 2=0.35" \
    --param Volume=0.9 --param Attack=0.02 --param Decay=0.6 --param Sustain=0.3 \
    --param Release=0.3 --param Cutoff=0.35 --param Resonance=0.6

# Warm pad: a pulse with the sawtooth, a slow attack, a high sustain, a long release, a dark
# and smooth filter.
patch pad --param "Wave 1=0.45" --param Detune=0 --param "Levl 1=0.4" --param "Levl 2=0.5" \
    --param Volume=0.9 --param Attack=0.9 --param Decay=1 --param Sustain=0.8 \
    --param Release=1 --param Cutoff=0.2 --param Resonance=0.7

# Square lead: the pulse in front, a little sawtooth, a fast attack, a bright corner with some
# resonance.
patch lead --param "Wave 1=0.45" --param Detune=0 --param "Levl 1=0.7" --param "Levl 2=0.25" \
    --param Volume=0.9 --param Attack=0.005 --param Decay=0.3 --param Sustain=0.7 \
    --param Release=0.12 --param Cutoff=0.7 --param Resonance=0.2
