// The meter over libebur128's gated integration.
#include "Loudness.h"

#include <ebur128.h>

#include <cmath>

namespace render {

// Measures integrated loudness by passing each block, interleaved, to a libebur128 state that the
// first non-empty block creates. A failure sets broken, which is never reset: add then keeps
// returning false and integrated gives -infinity. The rate is read only when the state is created.
struct Loudness::Meter {
    ebur128_state* state = nullptr;
};

Loudness::~Loudness() {
    if (meter != nullptr && meter->state != nullptr) ebur128_destroy(&meter->state);
    delete meter;
}

bool Loudness::add(const float* const* data, int count, int32_t frames, uint32_t rate) {
    // An empty block neither creates the meter nor fixes the channel count.
    if (broken || frames <= 0) return !broken;
    if (meter == nullptr) {
        meter = new Meter;
        meter->state = ebur128_init(unsigned(count), rate, EBUR128_MODE_I);
        channels = count;
        if (meter->state == nullptr) broken = true;
    }
    if (broken || count != channels) {
        broken = true;
        return false;
    }
    // Frame k of channel c lands at k * count + c: with two channels, frame 3 of channel 1 goes to
    // 7.
    interleaved.resize(std::size_t(frames) * std::size_t(count));
    for (int c = 0; c < count; ++c)
        for (int32_t k = 0; k < frames; ++k)
            interleaved[std::size_t(k) * std::size_t(count) + std::size_t(c)] = data[c][k];
    if (ebur128_add_frames_float(meter->state, interleaved.data(), std::size_t(frames)) !=
        EBUR128_SUCCESS)
        broken = true;
    return !broken;
}

double Loudness::integrated() const {
    double lufs = -INFINITY;
    if (meter == nullptr || meter->state == nullptr || broken ||
        ebur128_loudness_global(meter->state, &lufs) != EBUR128_SUCCESS)
        return -INFINITY;
    return std::isfinite(lufs) ? lufs : -INFINITY;
}

}  // namespace render
