// Filling the process-wide tables.
#include "WaveTables.h"

#include <cmath>

namespace corvane {

WaveShape waveShapeOf(float wave) noexcept {
    const double w = double(wave);
    if (w < 0.3) return WaveShape::Sawtooth;
    if (w < 0.6) return WaveShape::Pulse;
    return WaveShape::Sine;
}

const float* WaveTables::shape(WaveShape which) const noexcept {
    switch (which) {
        case WaveShape::Sawtooth:
            return sawtooth;
        case WaveShape::Pulse:
            return pulse;
        case WaveShape::Sine:
        default:
            return approxSine;
    }
}

const WaveTables& WaveTables::get() noexcept {
    static const WaveTables tables;
    return tables;
}

float WaveTables::approximateSine(double x) noexcept {
    bool negative = false;
    if (x > 2048.0) {
        negative = true;
        x = x - 2048.0;
    }
    if (x > 1024.0) x = 2048.0 - x;
    // The last constant is the quotient of the first two, so y is exactly 0 at x = 0.
    const double quotient = (x - 0.015959964859) / ((0.000028716332164 * x) * x + 217.68468676);
    double y = (quotient - 0.0030591066066 * x) + 0.015959964859 / 217.68468676;
    if (negative) y = -y;
    return float(y);
}

WaveTables::WaveTables() noexcept {
    // 2*pi rounded to single precision, as the phase of each point is.
    constexpr double kTwoPiFloat = 6.2831854820251465;
    for (int i = 0; i < kTableSize; ++i) {
        const float x = float(double(i) * kTwoPiFloat / double(kTableSize));
        sineTable[i] = float(std::sin(double(x)));
    }

    for (int i = 0; i < kTableSize; ++i) {
        sawtooth[i] = float((double(i) / double(kTableSize)) * 2.0 - 1.0);
        pulse[i] = i >= kTableSize / 4 ? 1.0f : -1.0f;
        approxSine[i] = approximateSine(double(i));
    }
    sawtooth[kTableSize] = sawtooth[0];
    pulse[kTableSize] = pulse[0];
    approxSine[kTableSize] = approxSine[0];

    // A twelve-digit twelfth root of two, stepped up from the A three semitones below note 0.
    constexpr double kSemitone = 1.059463094359;
    double a = 6.875;
    a = a * kSemitone;
    a = a * kSemitone;
    a = a * kSemitone;
    for (int i = 0; i < 128; ++i) {
        noteFrequency[i] = float(a);
        a = a * kSemitone;
    }
}

}  // namespace corvane
