// Envelope transitions, segment times and the edge values of its four settings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "AdsrEnvelope.h"

namespace corvane {
namespace {

// Steps the envelope one sample over a unit input and returns the factor applied.
float step(AdsrEnvelope& env) {
    float x = 1.0f;
    env.process(&x, 1);
    return x;
}

AdsrEnvelope make(float attack, float decay, float sustain, float release, float rate = 44100.0f) {
    AdsrEnvelope env;
    env.setSampleRate(rate);
    env.setAdsr(attack, decay, sustain, release);
    return env;
}

TEST(AdsrEnvelope, CoefficientsFromTimes) {
    // At 100 Hz a 0.01 s segment is one sample: 1 - 0.01^1.
    AdsrEnvelope env = make(0.0f, 0.01f, 0.3f, 0.02f, 100.0f);
    EXPECT_EQ(env.attackCoef, 1.0f);
    EXPECT_EQ(env.decayCoef, float(1.0 - double(0.01f)));
    EXPECT_EQ(env.releaseCoef, float(1.0 - double(float(std::pow(double(0.01f), 0.5)))));
    EXPECT_EQ(env.sustainLevel, 0.3f);
}

TEST(AdsrEnvelope, CoefficientsFollowEveryChangeOfTimeOrRate) {
    // Setting the same values again reuses the coefficients; any other value or rate must not.
    AdsrEnvelope env = make(0.1f, 0.2f, 0.5f, 0.3f);
    env.setAdsr(0.1f, 0.2f, 0.5f, 0.3f);
    const auto sameAs = [&](const AdsrEnvelope& fresh) {
        return env.attackCoef == fresh.attackCoef && env.decayCoef == fresh.decayCoef &&
               env.releaseCoef == fresh.releaseCoef && env.sustainLevel == fresh.sustainLevel;
    };
    EXPECT_TRUE(sameAs(make(0.1f, 0.2f, 0.5f, 0.3f)));
    env.setSampleRate(48000.0f);
    env.setAdsr(0.1f, 0.2f, 0.5f, 0.3f);
    EXPECT_TRUE(sameAs(make(0.1f, 0.2f, 0.5f, 0.3f, 48000.0f)));
    const float times[][3] = {{0.4f, 0.2f, 0.3f}, {0.4f, 0.0f, 0.3f}, {0.4f, 0.0f, 1.0f}};
    for (const auto& t : times) {
        env.setAdsr(t[0], t[1], 0.7f, t[2]);
        EXPECT_TRUE(sameAs(make(t[0], t[1], 0.7f, t[2], 48000.0f))) << t[0] << " " << t[1];
    }
}

TEST(AdsrEnvelope, TimedAttackEndsAfterItsTime) {
    AdsrEnvelope env = make(0.5f, 0.5f, 0.5f, 0.5f);
    env.start();
    int samples = 0;
    float previous = 0.0f;
    while (env.state == Attack) {
        const float v = step(env);
        ASSERT_GT(v, previous);
        previous = v;
        ++samples;
    }
    EXPECT_NEAR(samples, 22050, 2);
    EXPECT_EQ(env.state, Decay);
    EXPECT_GT(env.value, 0.99f);
}

TEST(AdsrEnvelope, DecayStopsWithinAThousandthOfSustainAndHolds) {
    AdsrEnvelope env = make(0.0f, 0.1f, 0.25f, 0.5f);
    env.start();
    step(env);
    while (env.state == Decay) step(env);
    ASSERT_EQ(env.state, Sustain);
    const float held = env.value;
    EXPECT_LE(double(held), 0.25 + double(0.001f));
    EXPECT_GT(held, 0.24f);
    for (int n = 0; n < 1000; ++n) ASSERT_EQ(step(env), held);
    env.setAdsr(0.0f, 0.1f, 0.6f, 0.5f);  // a new level does not move the held value
    EXPECT_EQ(step(env), held);
    env.setAdsr(0.0f, 0.1f, 0.0f, 0.5f);  // except a level of exactly 0, which ends the note
    EXPECT_EQ(step(env), 0.0f);
    EXPECT_EQ(env.state, Idle);
}

TEST(AdsrEnvelope, ZeroSustainEndsTheNoteWithoutRelease) {
    AdsrEnvelope env = make(0.0f, 0.05f, 0.0f, 0.5f);
    env.start();
    step(env);
    while (env.state == Decay) step(env);
    ASSERT_EQ(env.state, Sustain);
    EXPECT_LE(env.value, 0.001f);
    EXPECT_GT(env.value, 0.0f);
    EXPECT_EQ(step(env), 0.0f);
    EXPECT_EQ(env.state, Idle);
}

TEST(AdsrEnvelope, FullSustainHoldsWhatTheAttackReached) {
    AdsrEnvelope env = make(0.01f, 0.5f, 1.0f, 0.5f);
    env.start();
    while (env.state == Attack) step(env);
    const float reached = env.value;
    const float first = step(env);
    EXPECT_EQ(env.state, Sustain);
    EXPECT_LT(first, reached);
    EXPECT_NEAR(first, 0.99f, 0.01f);
    EXPECT_EQ(step(env), first);
}

TEST(AdsrEnvelope, ReleaseDuringAttackStartsFromTheCurrentValue) {
    AdsrEnvelope env = make(0.5f, 0.5f, 0.5f, 0.1f);
    env.start();
    for (int n = 0; n < 1000; ++n) step(env);
    const float current = env.value;
    env.release();
    EXPECT_EQ(env.state, Release);
    const float next = step(env);
    EXPECT_EQ(next, float(double(current) - double(current) * double(env.releaseCoef)));
    while (env.state == Release) step(env);  // decay and sustain are skipped
    EXPECT_EQ(env.state, Idle);
    EXPECT_EQ(env.value, 0.0f);
}

TEST(AdsrEnvelope, ReleaseFallsFortyDecibelsPerReleaseTime) {
    AdsrEnvelope env = make(0.0f, 0.5f, 1.0f, 0.2f);
    env.start();
    step(env);
    step(env);  // holds about 1
    env.release();
    const float start = env.value;
    for (int n = 0; n < 8820; ++n) step(env);  // 0.2 s
    EXPECT_NEAR(env.value / start, 0.01f, 0.0005f);
}

// Sample by sample: what start() and release() at a sample do to the factor and the state.
struct Sample {
    enum Call { None, Start, Release } call;  // made before the sample
    float factor;
    EnvelopeState state;  // after it
};

struct ScriptCase {
    const char* name;
    float attack, decay, sustain, release;
    std::vector<Sample> samples;
};

class AdsrScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(AdsrScript, FactorsAndStates) {
    const ScriptCase& c = GetParam();
    AdsrEnvelope env = make(c.attack, c.decay, c.sustain, c.release);
    EXPECT_EQ(env.state, Idle);
    for (std::size_t n = 0; n < c.samples.size(); ++n) {
        const Sample& s = c.samples[n];
        if (s.call == Sample::Start) env.start();
        if (s.call == Sample::Release) env.release();
        EXPECT_EQ(step(env), s.factor) << "sample " << n;
        EXPECT_EQ(env.state, s.state) << "sample " << n;
    }
}

constexpr auto kStart = Sample::Start;
constexpr auto kRelease = Sample::Release;
constexpr auto kNone = Sample::None;

INSTANTIATE_TEST_SUITE_P(
    Cases, AdsrScript,
    ::testing::Values(
        // A fresh envelope silences whatever it is given.
        ScriptCase{"FreshIsIdleAndSilences",
                   0.5f,
                   0.5f,
                   0.5f,
                   0.5f,
                   {{kNone, 0.0f, Idle}, {kNone, 0.0f, Idle}, {kNone, 0.0f, Idle}}},
        ScriptCase{"InstantAttackReachesOneOnTheFirstSample",
                   0.0f,
                   0.5f,
                   0.5f,
                   0.5f,
                   {{kStart, 1.0f, Decay}}},
        // The decay drops to 0 at once; the voice stays busy and silent until released.
        ScriptCase{"InstantDecayIsSilentUntilReleaseEndsAtOnce",
                   0.0f,
                   0.0f,
                   0.5f,
                   0.5f,
                   {{kStart, 1.0f, Decay},
                    {kNone, 0.0f, Sustain},
                    {kNone, 0.0f, Sustain},
                    {kNone, 0.0f, Sustain},
                    {kRelease, 0.0f, Idle}}},
        ScriptCase{"ReleaseFromIdleEndsOnTheNextSample",
                   0.5f,
                   0.5f,
                   0.5f,
                   0.5f,
                   {{kRelease, 0.0f, Idle}, {kNone, 0.0f, Idle}}},
        ScriptCase{"InstantReleaseAfterInstantAttack",
                   0.0f,
                   0.5f,
                   0.5f,
                   0.0f,
                   {{kStart, 1.0f, Decay}, {kRelease, 0.0f, Idle}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Settings no host should send that must still give one-sample segments: a rate of zero (as
// the coefficients say), negative and NaN rates (rather than a value that turns NaN), and a
// zero of either sign in a time or the rate (1/-0 must not become a coefficient of -infinity).
struct OneSampleCase {
    const char* name;
    float attack, decay, sustain, release, rate;
};

class AdsrOneSample : public ::testing::TestWithParam<OneSampleCase> {};

TEST_P(AdsrOneSample, SegmentsLastOneSample) {
    const OneSampleCase& c = GetParam();
    AdsrEnvelope env = make(c.attack, c.decay, c.sustain, c.release, c.rate);
    EXPECT_EQ(env.attackCoef, 1.0f);
    EXPECT_EQ(env.releaseCoef, 1.0f);
    env.start();
    EXPECT_EQ(step(env), 1.0f);
    env.release();
    EXPECT_EQ(step(env), 0.0f);
    EXPECT_EQ(env.state, Idle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdsrOneSample,
    ::testing::Values(OneSampleCase{"ZeroRate", 0.5f, 0.5f, 0.5f, 0.5f, 0.0f},
                      OneSampleCase{"NegativeRate", 0.5f, 0.5f, 0.5f, 0.5f, -44100.0f},
                      OneSampleCase{"NaNRate", 0.5f, 0.5f, 0.5f, 0.5f,
                                    std::numeric_limits<float>::quiet_NaN()},
                      OneSampleCase{"NegativeZeroRate", 0.5f, 0.5f, 0.5f, 0.5f, -0.0f},
                      OneSampleCase{"NegativeZeroRelease", 0.0f, 0.0f, 0.5f, -0.0f, 44100.0f},
                      OneSampleCase{"NegativeZeroTimes", -0.0f, -0.0f, 0.5f, -0.0f, 44100.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdsrEnvelope, ZeroCountDoesNothing) {
    AdsrEnvelope env = make(0.0f, 0.5f, 0.5f, 0.5f);
    env.start();
    env.process(nullptr, 0);
    env.process(nullptr, -1);
    EXPECT_EQ(env.state, Attack);
    EXPECT_EQ(env.value, 0.0f);
}

}  // namespace
}  // namespace corvane
