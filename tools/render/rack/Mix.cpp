// Gains, pans and the sum of the stems.
#include "Mix.h"

#include <algorithm>
#include <cmath>

namespace render {

// Turns a part's gain and pan into two factors, applies them to make a stem, and sums stems block
// by block into the mix; the stems are added in part order, the first one with `first` set.
StemGains stemGains(int outputs, double gainDb, double pan) {
    const double g = std::pow(10.0, gainDb / 20.0);
    const double theta = (pan + 1.0) * std::atan(1.0);  // (pan + 1) π/4
    if (outputs <= 1) return {float(g * std::cos(theta)), float(g * std::sin(theta))};
    // At pan 0.5 and 0 dB, right would be 1.307 and is held at 1, while left falls to 0.541.
    return {float(g * std::min(1.0, std::sqrt(2.0) * std::cos(theta))),
            float(g * std::min(1.0, std::sqrt(2.0) * std::sin(theta)))};
}

void makeStem(const StemGains& g, int outputs, const float* const* part, int32_t frames,
              float* left, float* right) {
    // part[1] is not touched for a mono part.
    const float* second = outputs <= 1 ? part[0] : part[1];
    for (int32_t k = 0; k < frames; ++k) {
        left[k] = part[0][k] * g.left;
        right[k] = second[k] * g.right;
    }
}

void addStem(const float* left, const float* right, int32_t frames, bool first, float* mixLeft,
             float* mixRight) {
    if (first) {
        std::copy(left, left + frames, mixLeft);
        std::copy(right, right + frames, mixRight);
        return;
    }
    for (int32_t k = 0; k < frames; ++k) {
        mixLeft[k] += left[k];
        mixRight[k] += right[k];
    }
}

}  // namespace render
