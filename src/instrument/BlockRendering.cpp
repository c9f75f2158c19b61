// One audio block: voices 15 down to 0 into output 0, then filter, volume, and the copy.
#include <algorithm>
#include <cmath>
#include <limits>

#include "CorvanePlugin.h"

namespace corvane {

using namespace vst;

namespace {
// What leaves the plug-in is a normal float or a zero. A sample below the smallest normal
// float (about -758 dBFS) leaves as a zero of its sign: a tiny "Volume" or "Cutoff" can take
// the mix there, and subnormal samples slow down whatever processes them next. NaN and
// infinities, which only values far outside 0..1 produce, leave as 0: one of them on a bus
// would poison the host's whole mix and every effect after it.
inline float outputSample(float x) noexcept {
    const float magnitude = std::fabs(x);
    if (magnitude >= std::numeric_limits<float>::min() &&
        magnitude <= std::numeric_limits<float>::max())
        return x;
    return magnitude < std::numeric_limits<float>::min() ? std::copysign(0.0f, x) : 0.0f;
}
}  // namespace

void CorvanePlugin::processReplacing(float** /*inputs*/, float** outputs, VstInt32 sampleFrames) {
    if (sampleFrames <= 0 || outputs == nullptr || outputs[0] == nullptr) return;
    constexpr auto relaxed = std::memory_order_relaxed;
    float* const out0 = outputs[0];
    float* const out1 = outputs[1];
    const int n = sampleFrames;

    std::fill(out0, out0 + n, 0.0f);
    SynthVoice* sounding[kVoiceCount];
    int count = 0;
    for (int v = kVoiceCount - 1; v >= 0; --v) {
        SynthVoice& voice = voices[std::size_t(v)];
        if (!voice.isActive()) continue;
        // Each voice reads the values at its own turn.
        voice.osc1.update(detune.load(relaxed), wave1.load(relaxed), level1.load(relaxed));
        voice.osc2.setLevel(level2.load(relaxed));
        voice.envelope.setAdsr(attack.load(relaxed), decay.load(relaxed), sustain.load(relaxed),
                               release.load(relaxed));
        sounding[count++] = &voice;
    }
    // The same samples as voice.render(out0, n) for each of them in this order, followed by
    // filter.process(out0, n).
    filter.setCutoffResonance(cutoff.load(relaxed), resonance.load(relaxed));
    lanes.render(sounding, count, out0, n, &filter);
    filter.recover();

    const double gain = double(volume.load(relaxed));
    for (int k = 0; k < n; ++k) out0[k] = outputSample(float(gain * double(out0[k])));
    if (out1 != nullptr && out1 != out0) std::copy(out0, out0 + n, out1);
}

}  // namespace corvane
