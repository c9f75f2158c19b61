// Oscillator 1: shape choice, pitch, level, interpolation and its wrap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "TableOscillator.h"
#include "WaveTables.h"

namespace corvane {
namespace {

// Checks the table oscillator against the shared wave tables it reads from. update stores the
// detune, shape and level, start then fixes the increment for a note and puts the phase back to 0,
// and process adds samples to the buffer while the phase advances. The pitch tests call update
// before start, so that the increment includes the detune. Several tests set phase or increment by
// hand after start, to reach positions that a normal note would seldom land on.
const WaveTables& tables() {
    return WaveTables::get();
}

// process adds to what is there, so the default fill of 0 leaves the oscillator's own samples.
std::vector<float> run(TableOscillator& osc, int frames, float fill = 0.0f) {
    std::vector<float> out(std::size_t(frames), fill);
    osc.process(out.data(), frames);
    return out;
}

// expected is compared by address, so the oscillator has to use the shared table itself. The first
// sample alone could not tell the sawtooth from the pulse, as both begin at -1.
struct ShapeCase {
    float wave;
    const float* expected;
    float firstSample;  // point 0 of the shape
};

TEST(TableOscillator, WaveThresholdsPickTheShape) {
    // Every comparison with NaN is false, so it falls through both thresholds and gets the last
    // shape.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ShapeCase cases[] = {
        {0.0f, tables().sawtooth, -1.0f},
        {0.29f, tables().sawtooth, -1.0f},
        {std::nextafter(0.3f, 0.0f), tables().sawtooth, -1.0f},
        {0.3f, tables().pulse, -1.0f},
        {std::nextafter(0.6f, 0.0f), tables().pulse, -1.0f},
        {0.6f, tables().approxSine, 0.0f},
        {1.0f, tables().approxSine, 0.0f},
        {-1.0f, tables().sawtooth, -1.0f},
        {nan, tables().approxSine, 0.0f},
    };
    for (const ShapeCase& c : cases) {
        TableOscillator osc;
        osc.update(0.0f, c.wave, 1.0f);
        osc.start(60);
        EXPECT_EQ(osc.shape, c.expected) << c.wave;
        EXPECT_EQ(run(osc, 1)[0], c.firstSample * 0.5f) << c.wave;
    }
}

TEST(TableOscillator, DetuneMovesWholeSemitonesAndWrapsTheNote) {
    struct Case {
        float detune;
        int note;
        int offset;
        int playedNote;
    };
    // The offset is the detune times 12 with the fraction dropped: 0.08 gives 0.96 and so 0. Notes
    // wrap at 128: 120 + 12 is 132, which plays note 4.
    const Case cases[] = {
        {0.0f, 60, 0, 60},  {0.08f, 60, 0, 60},  {float(1.0 / 12.0), 60, 1, 61},
        {0.5f, 60, 6, 66},  {1.0f, 60, 12, 72},  {1.0f, 120, 12, 4},
        {2.0f, 60, 24, 84}, {-0.5f, 60, -6, 54},
    };
    for (const Case& c : cases) {
        TableOscillator osc;
        osc.update(c.detune, 0.0f, 1.0f);
        osc.start(c.note);
        EXPECT_EQ(osc.semitoneOffset, c.offset) << c.detune;
        EXPECT_EQ(osc.increment,
                  float(double(tables().noteFrequency[c.playedNote]) * double(osc.scaler)))
            << c.detune << " note " << c.note;
    }
}

TEST(TableOscillator, LevelIsHalvedAndZeroLevelLeavesTheBuffer) {
    TableOscillator osc;
    osc.update(0.0f, 0.0f, 1.0f);
    EXPECT_EQ(osc.level, 0.5f);
    osc.update(0.0f, 0.0f, 0.0f);
    osc.start(69);
    const auto out = run(osc, 64, 0.25f);
    // The quarter must survive at level 0. In a voice this buffer already holds oscillator 2.
    for (float v : out) ASSERT_EQ(v, 0.25f);
}

TEST(TableOscillator, HalfPointIncrementInterpolates) {
    TableOscillator osc;
    osc.update(0.0f, 0.3f, 2.0f);  // pulse, level 1
    osc.start(0);
    // Set after start, which would replace it. Half a point per sample puts every second read
    // midway between two points.
    osc.increment = 0.5f;
    osc.phase = 1022.0f;
    const auto out = run(osc, 6);
    // The pulse steps from -1 at point 1023 to 1 at point 1024, so the read at 1023.5 gives their
    // mean, 0.
    const float expected[] = {-1.0f, -1.0f, -1.0f, 0.0f, 1.0f, 1.0f};  // 1022 .. 1024.5
    for (int n = 0; n < 6; ++n) EXPECT_EQ(out[std::size_t(n)], expected[n]) << n;
}

TEST(TableOscillator, PhaseOfExactly4096ReadsPointZeroThenWraps) {
    TableOscillator osc;
    osc.update(0.0f, 0.0f, 2.0f);  // sawtooth, level 1
    osc.start(69);
    const float step = osc.increment;
    osc.phase = 4096.0f;
    const auto out = run(osc, 2);
    EXPECT_EQ(out[0], -1.0f);
    // The second read position is one increment past the wrap.
    const float position = float(double(float(4096.0 + step)) - 4096.0);
    // The sawtooth rises by 1/2048 from one point to the next, so the fraction of the position
    // times that is the interpolated part.
    const double expected =
        tables().sawtooth[int(position)] + (position - int(position)) * (1.0 / 2048.0);
    EXPECT_EQ(out[1], float(expected));
}

TEST(TableOscillator, ZeroFramesTouchNothing) {
    TableOscillator osc;
    osc.update(0.0f, 0.0f, 1.0f);
    osc.start(69);
    osc.process(nullptr, 0);
    // A negative count must behave like zero and never reach the null buffer.
    osc.process(nullptr, -3);
    EXPECT_EQ(osc.phase, 0.0f);
}

TEST(TableOscillator, PeriodMatchesThePitch) {
    TableOscillator osc;
    // Set before start, because the increment worked out there depends on the rate.
    osc.setSampleRate(48000.0f);
    osc.update(0.0f, 0.0f, 2.0f);
    osc.start(69);
    int wraps = 0;
    for (int n = 0; n < 10 * 48000; ++n) {
        const float before = osc.phase;
        run(osc, 1);
        wraps += osc.phase < before;
    }
    // Ten seconds at 440 Hz. One wrap either way is allowed, since the float phase gathers
    // rounding errors over 480000 steps.
    EXPECT_NEAR(wraps, 4400, 1);
}

// Increments beyond one period per sample, from low or broken rates and wild detune values,
// read nothing outside the tables and give bounded samples; in-range values are untouched.
TEST(TableOscillator, OutOfRangeRatesAndDetuneStayBounded) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float rate : {100.0f, 1.0f, 0.0f, -44100.0f, nan, inf, 1e-30f}) {
        for (float detune : {0.0f, 1e30f, -1e30f, nan, inf, -inf}) {
            TableOscillator osc;
            osc.setSampleRate(rate);
            osc.update(detune, 0.0f, 2.0f);
            // The highest note, and so the largest increment when there is no detune.
            osc.start(127);
            ASSERT_GE(osc.increment, 0.0f);
            // One whole period per sample is the most the phase may advance.
            ASSERT_LE(osc.increment, 4096.0f);
            for (float v : run(osc, 2000))
                ASSERT_TRUE(std::fabs(v) <= 1.0f) << "rate " << rate << " detune " << detune;
        }
    }
    TableOscillator osc;
    osc.update(1e30f, 0.0f, 1.0f);
    // 12e30 does not fit in 32 bits, and converting such a value or a NaN straight to an integer
    // is undefined in C++. The offset stops at the largest integer, and NaN becomes 0.
    EXPECT_EQ(osc.semitoneOffset, std::numeric_limits<int32_t>::max());
    osc.update(nan, 0.0f, 1.0f);
    EXPECT_EQ(osc.semitoneOffset, 0);
}

}  // namespace
}  // namespace corvane
