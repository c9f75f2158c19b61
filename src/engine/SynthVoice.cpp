// Voice start, start delay and the per-block render.
#include "SynthVoice.h"

#include <algorithm>
#include <new>

#include "Constants.h"

namespace corvane {

SynthVoice::SynthVoice()
    : scratch(new float[kDefaultBlockSize]()), scratchFrames(kDefaultBlockSize) {
    setSampleRate(kDefaultSampleRate);
}

void SynthVoice::setSampleRate(float sampleRate) noexcept {
    osc1.setSampleRate(sampleRate);
    envelope.setSampleRate(sampleRate);
}

bool SynthVoice::setBlockSize(int blockSize) noexcept {
    if (blockSize <= 0) return false;
    // A throwing new would terminate the program inside this noexcept function, so failure comes
    // back as null. The old buffer is freed only once the new one exists.
    float* fresh = new (std::nothrow) float[std::size_t(blockSize)];
    if (fresh == nullptr) return false;
    scratch.reset(fresh);
    scratchFrames = blockSize;
    return true;
}

void SynthVoice::start(int newNote, int newVelocity, int delay) noexcept {
    envelope.start();
    osc1.start(newNote);
    osc2.start(newNote);
    note = newNote;
    velocity = newVelocity;
    startDelay = delay;
}

void SynthVoice::render(float* output, int count) noexcept {
    if (count <= 0) return;
    const float gain = this->gain();
    if (startDelay > 0) {
        // A delay of 300 in blocks of 128 leaves 172, then 44, so the third block sounds from its
        // frame 44. Oscillators and envelope do not advance while waiting.
        if (startDelay >= count) {
            startDelay -= count;
            return;
        }
        output += startDelay;
        count -= startDelay;
        startDelay = 0;
    }
    float* const work = scratch.get();
    while (count > 0) {
        // Phase and envelope position carry over between chunks: 1000 frames with a scratch of 256
        // run as 256, 256, 256 and 232.
        const int chunk = std::min(count, scratchFrames);
        osc2.process(work, chunk);
        osc1.process(work, chunk);
        envelope.process(work, chunk);
        for (int k = 0; k < chunk; ++k)
            output[k] = float(double(output[k]) + double(work[k]) * double(gain));
        output += chunk;
        count -= chunk;
    }
}

}  // namespace corvane
