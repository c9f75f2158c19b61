// Conversions whose rounding the sound depends on, written once so every call site says it.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "Constants.h"

namespace corvane {

// Truncation toward zero that stays defined for every input: NaN gives 0 and values beyond
// the int32 range give its nearest end. Identical to a plain cast wherever that is defined.
inline int32_t truncToInt(double x) noexcept {
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// Table oscillators wrap their phase by one period per sample at most, so an increment must
// lie in 0..4096 points. Larger ones (frequencies above the sample rate) are reduced modulo
// one period, which is what an ideal wrapping reader would play; negative ones are reduced
// likewise; NaN and infinities stop the phase. Increments already in range pass unchanged.
inline float boundedIncrement(float increment) noexcept {
    if (increment >= 0.0f && increment <= float(kTableSize)) return increment;
    if (!std::isfinite(increment)) return 0.0f;
    double reduced = std::fmod(double(increment), double(kTableSize));
    if (reduced < 0.0) reduced += double(kTableSize);
    const float result = float(reduced);
    return result <= float(kTableSize) ? result : 0.0f;
}

}  // namespace corvane
