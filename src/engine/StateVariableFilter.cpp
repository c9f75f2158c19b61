// Filter coefficients and the twice-oversampled iteration.
#include "StateVariableFilter.h"

#include <cmath>

namespace corvane {

namespace {
constexpr float kPi = 3.14159265358979323846f;
constexpr float kMaxRatio = 0.24f;
constexpr float kDenormalGuard = 1e-18f;
}  // namespace

void StateVariableFilter::setCutoffResonance(float cutoff, float resonance) noexcept {
    float r = float(double(cutoff) / 8.0);
    if (!(double(r) < double(kMaxRatio))) r = kMaxRatio;
    const float angle = float(double(kPi) * double(r));
    const float s = float(std::sin(double(angle)));
    frequency = float(2.0 * double(s));
    damping = float(double(resonance) + double(resonance));
}

void StateVariableFilter::process(float* buffer, int count) noexcept {
    const double f = double(frequency);
    const double q = double(damping);
    float previous = lastInput;
    float n = notch, b = band, h = high, l = low;
    for (int k = 0; k < count; ++k) {
        const float x = buffer[k];
        const float m = float((double(previous) + double(x)) / 2.0);
        previous = x;

        n = float((double(m) - q * double(b)) + double(kDenormalGuard));
        l = float(double(l) + f * double(b));
        h = float(double(n) - double(l));
        b = float(double(b) + f * double(h));

        n = float(double(x) - q * double(b));
        l = float(double(l) + f * double(b));
        h = float(double(n) - double(l));
        b = float(double(b) + f * double(h));

        float selected;
        switch (mode) {
            case BandPass:
                selected = b;
                break;
            case HighPass:
                selected = h;
                break;
            case Notch:
                selected = n;
                break;
            case LowPass:
            default:
                selected = l;
                break;
        }
        buffer[k] = float(double(selected) / 2.0);
    }
    lastInput = previous;
    notch = n;
    band = b;
    high = h;
    low = l;
}

}  // namespace corvane
