// The voice's attack/decay/sustain/release amplitude envelope; its state is the voice's busy flag.
#pragma once

#include <cstdint>

namespace corvane {

enum EnvelopeState : int32_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

// One-pole segments stepped once per sample, each covering a fixed fraction of its remaining
// distance:  attack  v += (1 - v) c_a  until v > 0.99;  decay  v -= v c_d  until
// v <= sustain + 0.001;  release  v -= v c_r  until v < 0.001, then 0 and Idle.
// For a time t, c = 1 - 0.01^(1 / (t * rate)): 1 % of the distance is left after t seconds
// (-40 dB); t = 0 gives c = 1, a one-sample segment. The decay aims at 0, not at the sustain
// level, and a sustain level of exactly 0 ends the note without a release.
class AdsrEnvelope {
  public:
    // The attack hands over to the decay above kAttackEnd; the release ends below kThreshold,
    // and the decay within kThreshold above the sustain level.
    static constexpr float kAttackEnd = 0.99f;
    static constexpr float kThreshold = 0.001f;

    void setSampleRate(float newSampleRate) noexcept { sampleRate = newSampleRate; }
    // Times in seconds; sustain as a level. Leaves state and value alone.
    void setAdsr(float attack, float decay, float sustain, float release) noexcept;
    void start() noexcept { state = Attack; }
    void release() noexcept { state = Release; }
    // Steps the envelope once per sample and scales each sample by the value reached.
    void process(float* buffer, int count) noexcept;

    bool isActive() const noexcept { return state != Idle; }
    // Whether process() leaves the value as it is, sample after sample, until a call changes
    // the state: idle, or sustaining a level other than 0.
    bool holdsValue() const noexcept {
        return state == Idle || (state == Sustain && sustainLevel != 0.0f);
    }

    // The step of the current state in one form, for renderers that run several envelopes
    // side by side: v' = float(v + (target - v) * coef), the same bits as process() gives,
    // and the state may change on v' > upper, v' <= atMost or v' < below (process() decides).
    struct Segment {
        double coef, target, upper, atMost, below;
    };
    Segment segment() const noexcept;

    EnvelopeState state = Idle;
    float sampleRate = 44100.0f;
    float value = 0.0f;  // 0 whenever state is Idle
    float attackCoef = 1.0f;
    float decayCoef = 1.0f;
    float sustainLevel = 0.0f;
    float releaseCoef = 1.0f;

  private:
    float coefficient(float seconds) const noexcept;

    // The bits of the times and rate the coefficients were last computed from: hosts set the
    // same values block after block, and each coefficient costs a pow().
    struct Computed {
        uint32_t attack = 0, decay = 0, release = 0, rate = 0;
        bool valid = false;
    } computed;
};

}  // namespace corvane
