// The mix of a rack: each part's output made a stereo stem by its gain and pan, and the stems
// added in part order.
//
// A mono part is panned at constant power, θ = (pan + 1) π/4: left = g cos θ, right = g sin θ
// (at the centre each is g/√2, -3 dB). A stereo part is balanced: left = g min(1, √2 cos θ),
// right = g min(1, √2 sin θ), so that at the centre both sides keep their level and a side is
// only ever turned down. g = 10^(gain_db/20). A part with more than two outputs gives its first
// two. Each gain is computed in double and rounded to float once; a stem's sample is the float
// product of the part's sample and its gain; the mix is the float sum of the stems in part
// order, so that the stems summed in that order in float are the mix to the bit.
#pragma once

#include <cstdint>

namespace render {

// The gains of the stem's sides: both from the part's one output, or left from its first and
// right from its second.
struct StemGains {
    float left, right;
};

StemGains stemGains(int outputs, double gainDb, double pan);

// One part's block into its stem (left, right) from its `outputs` channels of `frames` samples.
void makeStem(const StemGains& g, int outputs, const float* const* part, int32_t frames,
              float* left, float* right);

// Adds a stem into the mix (the first stem is copied, so that no 0 + x is ever computed).
void addStem(const float* left, const float* right, int32_t frames, bool first, float* mixLeft,
             float* mixRight);

}  // namespace render
