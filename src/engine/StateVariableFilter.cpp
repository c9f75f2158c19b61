// Filter coefficients and the twice-oversampled iteration.
#include "StateVariableFilter.h"

#include <cmath>

namespace corvane {

namespace {
constexpr float kPi = 3.14159265358979323846f;
constexpr float kMaxRatio = 0.24f;
}  // namespace

void StateVariableFilter::setCutoffResonance(float cutoff, float resonance) noexcept {
    float r = float(double(cutoff) / 8.0);
    // The negated comparison sends a NaN cutoff to the cap too. Cutoff 1 gives r = 0.125; the cap
    // takes over from about 1.92 up.
    if (!(double(r) < double(kMaxRatio))) r = kMaxRatio;
    const float angle = float(double(kPi) * double(r));
    const float s = float(std::sin(double(angle)));
    frequency = float(2.0 * double(s));
    damping = float(double(resonance) + double(resonance));
}

void StateVariableFilter::process(float* buffer, int count) noexcept {
    Run run(*this);
    run.steps(buffer, count);
    // Run works on copies, so without this the next block would resume from stale states.
    run.save(*this);
}

bool StateVariableFilter::recover() noexcept {
    const auto holds = [](float x) { return std::fabs(x) <= kRunawayLimit; };  // false for NaN
    // Notch and high need no test: each step recomputes them from these three before reading them.
    if (holds(lastInput) && holds(band) && holds(low)) return false;
    lastInput = notch = band = high = low = 0.0f;
    return true;
}

}  // namespace corvane
