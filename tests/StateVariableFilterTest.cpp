// The output filter measured: settling, corner, silence floor, freezing and ringing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "StateVariableFilter.h"

namespace corvane {
namespace {

// Feeds known signals through the filter and measures what comes out. A filter gets its
// coefficients from setCutoffResonance, and process then replaces the samples in place while low,
// band and lastInput carry over from one call to the next. The output is half of low, so a steady
// input settles at half its value and gains are judged against 0.5. Changing the coefficients
// leaves that state alone, which is what lets a test alter a filter in mid-signal.
StateVariableFilter make(float cutoff, float resonance) {
    StateVariableFilter filter;
    filter.setCutoffResonance(cutoff, resonance);
    return filter;
}

// Peak output over the last quarter of a sine run through the filter.
double sineGain(float cutoff, float resonance, double frequency, double rate) {
    StateVariableFilter filter = make(cutoff, resonance);
    const int frames = int(rate);
    std::vector<float> x(static_cast<std::size_t>(frames));
    for (int n = 0; n < frames; ++n)
        x[std::size_t(n)] = float(std::sin(2.0 * M_PI * frequency * n / rate));
    filter.process(x.data(), frames);
    double peak = 0.0;
    // The first three quarters let the filter settle. At 44100 the last quarter is a quarter of a
    // second, so even a 20 Hz sine reaches its peak several times in it.
    for (int n = frames * 3 / 4; n < frames; ++n)
        peak = std::fmax(peak, std::fabs(x[std::size_t(n)]));
    return peak;
}

TEST(StateVariableFilter, ConstructorCoefficients) {
    const StateVariableFilter filter;
    EXPECT_EQ(filter.mode, LowPass);
    EXPECT_EQ(filter.damping, 1.0f);
    const float angle = float(double(3.14159265358979323846f) * double(0.24f));
    // About 1.369. The check is exact, so it repeats the roundings: pi as a float, the angle as a
    // float, and the sine as a float before doubling.
    EXPECT_EQ(filter.frequency, float(2.0 * double(float(std::sin(double(angle))))));
    EXPECT_EQ(filter.low, 0.0f);
    EXPECT_EQ(filter.band, 0.0f);
}

TEST(StateVariableFilter, ConstantInputSettlesAtHalf) {
    for (float c : {1.0f, -0.3f, 0.7f}) {
        StateVariableFilter filter = make(1.0f, 0.5f);
        std::vector<float> x(4000, c);
        filter.process(x.data(), int(x.size()));
        EXPECT_NEAR(x.back(), c / 2.0f, 1e-6f) << c;
    }
}

TEST(StateVariableFilter, CornerAtAQuarterOfTheRate) {
    const double rate = 44100.0;
    const float cutoff = 0.4f;  // 4410 Hz
    const float butterworth = float(std::sqrt(0.5));
    // 20 Hz is far below the corner and stands in for the level at zero frequency. Dividing by it
    // takes the halving out of the later ratios.
    const double dc = sineGain(cutoff, butterworth, 20.0, rate);
    EXPECT_NEAR(dc, 0.5, 0.01);
    const double corner = sineGain(cutoff, butterworth, 4410.0, rate);
    // Within 1 dB of -3 dB means a ratio between about 0.63 and 0.79.
    EXPECT_NEAR(20.0 * std::log10(corner / dc), -3.0, 1.0);
    // Four times the corner and still below half the rate, 22050 Hz. The -20 dB limit means less
    // than a tenth of the low-frequency level.
    const double twoOctavesUp = sineGain(cutoff, butterworth, 17640.0, rate);
    EXPECT_LT(20.0 * std::log10(twoOctavesUp / dc), -20.0);
}

TEST(StateVariableFilter, SilenceGivesATinyFloorNotZeros) {
    StateVariableFilter filter = make(0.4f, 0.1f);
    std::vector<float> x(20000, 0.0f);
    filter.process(x.data(), int(x.size()));
    // The states start at zero, so the first 1000 samples are left out while the floor builds up.
    for (std::size_t n = 1000; n < x.size(); ++n) {
        ASSERT_NE(x[n], 0.0f) << n;
        ASSERT_LT(std::fabs(x[n]), 1e-18f);
        // Subnormal floats are slow on many processors. A floor between 1e-20 and 1e-18 is far
        // above the smallest normal float, about 1.2e-38.
        ASSERT_EQ(std::fpclassify(x[n]), FP_NORMAL);
    }
    EXPECT_GT(std::fabs(x.back()), 1e-20f);
}

TEST(StateVariableFilter, ZeroCutoffFreezesTheStates) {
    StateVariableFilter filter = make(0.4f, 0.5f);
    std::vector<float> x(300, 0.8f);
    filter.process(x.data(), int(x.size()));
    filter.setCutoffResonance(0.0f, 0.5f);
    EXPECT_EQ(filter.frequency, 0.0f);
    // Read after the cutoff change and before the next process call, so the later comparisons show
    // only what the zero cutoff does.
    const float low = filter.low;
    const float band = filter.band;
    std::vector<float> y(100);
    for (std::size_t n = 0; n < y.size(); ++n) y[n] = float(std::sin(double(n)));
    filter.process(y.data(), int(y.size()));
    // The input varies from sample to sample, so if any of it reached low, the output would not
    // stay constant.
    for (float v : y) ASSERT_EQ(v, low / 2.0f);
    EXPECT_EQ(filter.band, band);
    // The last input is still recorded while the states stand still. It is computed again here
    // because process has overwritten y.
    EXPECT_EQ(filter.lastInput, float(std::sin(99.0)));
}

TEST(StateVariableFilter, NoDampingKeepsRinging) {
    StateVariableFilter filter = make(0.2f, 0.0f);
    std::vector<float> x(40000, 0.0f);
    x[0] = 1.0f;
    filter.process(x.data(), int(x.size()));
    double early = 0.0, late = 0.0;
    for (std::size_t n = 100; n < 1100; ++n) early = std::fmax(early, std::fabs(x[n]));
    for (std::size_t n = 38000; n < 39000; ++n) late = std::fmax(late, std::fabs(x[n]));
    // Without this lower limit, a filter that was almost silent from the start would pass the
    // ratio check below.
    EXPECT_GT(early, 0.01);
    // At most a tenth of the peak may be lost over some 37900 samples.
    EXPECT_GT(late, 0.9 * early);
}

TEST(StateVariableFilter, CoefficientChangeKeepsStateAndZeroCountDoesNothing) {
    StateVariableFilter filter = make(0.4f, 0.3f);
    std::vector<float> x(64, 0.5f);
    filter.process(x.data(), 64);
    const float low = filter.low;
    filter.setCutoffResonance(0.9f, 0.3f);
    EXPECT_EQ(filter.low, low);
    filter.process(nullptr, 0);
    EXPECT_EQ(filter.low, low);
    // Still the last of the 64 inputs, so the empty call did not replace it.
    EXPECT_EQ(filter.lastInput, 0.5f);
}

TEST(StateVariableFilter, FirstSampleSeesHalfOfItselfFirst) {
    // A fresh filter takes the input before the first sample as 0; one that has already seen
    // a 0 must then give the same first output for the same sample.
    StateVariableFilter fresh = make(0.5f, 0.5f);
    StateVariableFilter primed = make(0.5f, 0.5f);
    float a = 1.0f;
    fresh.process(&a, 1);
    float zero = 0.0f;
    primed.process(&zero, 1);
    // The zero sample may leave a trace of the silence floor in the states. Clearing both leaves
    // only the remembered input of 0, as in the fresh filter.
    primed.low = 0.0f;
    primed.band = 0.0f;
    float b = 1.0f;
    primed.process(&b, 1);
    EXPECT_EQ(a, b);
    // Rules out two outputs that agree merely because both are zero.
    EXPECT_GT(a, 0.0f);
}

}  // namespace
}  // namespace corvane
