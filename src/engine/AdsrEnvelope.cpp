// Envelope coefficients and the per-sample state machine.
#include "AdsrEnvelope.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace corvane {

namespace {
constexpr float kFloor = 0.01f;  // what is left of a segment's distance after its time

uint32_t bitsOf(float x) noexcept {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}
}  // namespace

float AdsrEnvelope::coefficient(float seconds) const noexcept {
    // A rate of zero makes every segment one sample long; negative and NaN rates, which no
    // host should set, do the same instead of turning the value into NaN for good.
    if (!(sampleRate >= 0.0f)) return 1.0f;
    const double samples = double(seconds) * double(sampleRate);
    // A length of zero is x = +infinity and a coefficient of 1. A length below zero, or none
    // at all (a NaN time), is no time either: the rule would give x < 0, p > 1 and a
    // coefficient below zero (a host's -0 gives -infinity), and a value that runs off to
    // infinity for the rest of the note. An endless length (an infinite or huge time) gives
    // x = 0 and a coefficient of 0, a segment that holds. So every coefficient lies in 0..1.
    if (!(samples > 0.0)) return 1.0f;
    const float x = float(1.0 / samples);
    const float p = float(std::pow(double(kFloor), double(x)));
    return float(1.0 - double(p));
}

void AdsrEnvelope::setAdsr(float attack, float decay, float sustain, float release) noexcept {
    sustainLevel = sustain;
    const Computed now{bitsOf(attack), bitsOf(decay), bitsOf(release), bitsOf(sampleRate), true};
    if (computed.valid && now.attack == computed.attack && now.decay == computed.decay &&
        now.release == computed.release && now.rate == computed.rate)
        return;
    attackCoef = coefficient(attack);
    decayCoef = coefficient(decay);
    releaseCoef = coefficient(release);
    computed = now;
}

AdsrEnvelope::Segment AdsrEnvelope::segment() const noexcept {
    // Decay and release: v - v c = v + (0 - v) c to the bit, since 0 - v and -(v c) are exact.
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    Segment s{0.0, 0.0, kInfinity, -kInfinity, -kInfinity};
    switch (state) {
        case Attack:
            s.coef = double(attackCoef);
            s.target = 1.0;
            s.upper = double(kAttackEnd);
            break;
        case Decay:
            s.coef = double(decayCoef);
            s.atMost = double(sustainLevel) + double(kThreshold);
            break;
        case Sustain:
            // A sustain level of 0 ends the note at the next sample.
            if (sustainLevel == 0.0f) s.below = kInfinity;
            break;
        case Release:
            s.coef = double(releaseCoef);
            s.below = double(kThreshold);
            break;
        case Idle:
        default:
            break;
    }
    return s;
}

void AdsrEnvelope::process(float* buffer, int count) noexcept {
    EnvelopeState s = state;
    float v = value;
    const double sustainEnd = double(sustainLevel) + double(kThreshold);
    for (int n = 0; n < count; ++n) {
        switch (s) {
            case Attack:
                v = float(double(v) + (1.0 - double(v)) * double(attackCoef));
                if (v > kAttackEnd) s = Decay;
                break;
            case Decay:
                v = float(double(v) - double(v) * double(decayCoef));
                if (double(v) <= sustainEnd) s = Sustain;
                break;
            case Sustain:
                if (sustainLevel == 0.0f) {
                    v = 0.0f;
                    s = Idle;
                }
                break;
            case Release:
                v = float(double(v) - double(v) * double(releaseCoef));
                if (v < kThreshold) {
                    v = 0.0f;
                    s = Idle;
                }
                break;
            case Idle:
            default:
                break;
        }
        buffer[n] = float(double(buffer[n]) * double(v));
    }
    state = s;
    value = v;
}

}  // namespace corvane
