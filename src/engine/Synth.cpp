// Voice allocation and the block: voices 15 down to 0 into the mix, then filter and volume.
#include "Synth.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace corvane {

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

Synth::Synth(const LiveValues& values) : live(values) {}

void Synth::setSampleRate(float rate) noexcept {
    for (SynthVoice& v : voices) v.setSampleRate(rate);
    std::shared_ptr<const BandLimitedBank> next;
    try {
        next = BandLimitedBank::shared(rate);
    } catch (...) {
        return;
    }
    for (SynthVoice& v : voices) v.setBank(*next);
    bank = std::move(next);  // the old bank goes once no voice reads it
}

void Synth::setBlockSize(int frames) noexcept {
    // A voice that cannot get the new size keeps its old buffer and renders in chunks of it.
    for (SynthVoice& v : voices) v.setBlockSize(frames);
}

void Synth::midi(uint8_t status, uint8_t data1, uint8_t data2, int32_t deltaFrames) noexcept {
    const uint8_t kind = status & 0xF0;  // every channel plays
    const int first = data1 & 0x7F;
    const int second = data2 & 0x7F;
    if (kind == 0x90 || kind == 0x80) {
        const int velocity = kind == 0x80 ? 0 : second;
        if (velocity == 0)
            noteOff(first);  // from the start of the coming block
        else
            noteOn(first, velocity, deltaFrames);
    } else if (kind == 0xB0 && (first == 123 || first == 126)) {
        allNotesOff();  // all notes off, mono mode on: whatever their value
    }
}

void Synth::noteOn(int note, int velocity, int delta) noexcept {
    for (int v = kVoiceCount - 1; v >= 0; --v) {
        SynthVoice& voice = voices[std::size_t(v)];
        if (!voice.isActive()) {
            voice.start(note, velocity, delta);
            return;
        }
    }
    // Every voice busy: the note is dropped.
}

void Synth::noteOff(int note) noexcept {
    for (int v = kVoiceCount - 1; v >= 0; --v)
        if (voices[std::size_t(v)].note == note) voices[std::size_t(v)].release();
}

void Synth::allNotesOff() noexcept {
    for (int v = kVoiceCount - 1; v >= 0; --v)
        if (voices[std::size_t(v)].isActive()) voices[std::size_t(v)].release();
}

void Synth::render(float* left, float* right, int frames) noexcept {
    if (frames <= 0 || left == nullptr) return;
    const int n = frames;

    std::fill(left, left + n, 0.0f);
    SynthVoice* sounding[kVoiceCount];
    int count = 0;
    for (int v = kVoiceCount - 1; v >= 0; --v) {
        SynthVoice& voice = voices[std::size_t(v)];
        if (!voice.isActive()) continue;
        // Each voice reads the values at its own turn.
        voice.osc1.update(live.get(kDetune), live.get(kWave1), live.get(kLevel1));
        voice.osc2.setLevel(live.get(kLevel2));
        voice.envelope.setAdsr(live.get(kAttack), live.get(kDecay), live.get(kSustain),
                               live.get(kRelease));
        sounding[count++] = &voice;
    }
    // The same samples as voice.render(left, n) for each of them in this order, followed by
    // filter.process(left, n).
    filter.setCutoffResonance(live.get(kCutoff), live.get(kResonance));
    lanes.render(sounding, count, left, n, &filter);
    filter.recover();

    const double gain = double(live.get(kVolume));
    for (int k = 0; k < n; ++k) left[k] = outputSample(float(gain * double(left[k])));
    if (right != nullptr && right != left) std::copy(left, left + n, right);
}

}  // namespace corvane
