// One voice: both oscillators summed, shaped by the envelope, scaled by velocity, after a start
// delay.
#pragma once

#include <cstdint>
#include <memory>

#include "AdsrEnvelope.h"
#include "BandLimitedOscillator.h"
#include "TableOscillator.h"

namespace corvane {

class BandLimitedBank;

// render() adds, after startDelay frames, (osc2 + osc1) * envelope * velocity / 127 into the
// mix. Stages run a whole chunk each, in that order: oscillator 2 writes the scratch buffer,
// oscillator 1 adds to it, the envelope scales it. A block longer than the scratch buffer is
// rendered in scratch-sized chunks, which gives the same samples.
class SynthVoice {
  public:
    // Owns a scratch buffer of kDefaultBlockSize frames from the start; throws std::bad_alloc.
    SynthVoice();
    SynthVoice(const SynthVoice&) = delete;
    SynthVoice& operator=(const SynthVoice&) = delete;

    void setSampleRate(float sampleRate) noexcept;
    // A scratch buffer of blockSize frames. When blockSize is not positive or the memory
    // cannot be had, the old buffer stays and false is returned.
    bool setBlockSize(int blockSize) noexcept;
    // Oscillator 2's bank; see BandLimitedOscillator::setBank.
    void setBank(const BandLimitedBank& bank) noexcept { osc2.setBank(bank); }

    void start(int newNote, int newVelocity, int delay) noexcept;
    void release() noexcept { envelope.release(); }
    // Adds the next count samples into output[0..count).
    void render(float* output, int count) noexcept;

    bool isActive() const noexcept { return envelope.isActive(); }
    // The velocity as the gain render() applies: 1/127 as a double constant, so velocity 127
    // gives exactly 1.
    float gain() const noexcept { return float(double(velocity) * 0.007874015748031496); }
    int scratchSize() const noexcept { return scratchFrames; }

    int32_t note = 0;
    int32_t velocity = 0;
    int32_t startDelay = 0;
    AdsrEnvelope envelope;
    TableOscillator osc1;
    BandLimitedOscillator osc2;

  private:
    std::unique_ptr<float[]> scratch;
    int scratchFrames = 0;
};

}  // namespace corvane
