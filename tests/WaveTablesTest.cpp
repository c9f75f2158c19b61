// The fixed tables at the points whose values are known exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "WaveTables.h"

namespace corvane {
namespace {

// Checks the shared wave and note tables against values that can be worked out by hand. Three
// tests read the tables through this accessor and compare entries, symmetry and error bounds. The
// last calls WaveTables::get() from eight threads and expects one address and filled-in data.
const WaveTables& tables() {
    return WaveTables::get();
}

TEST(WaveTables, ShapePointsAndGuardPoints) {
    struct Case {
        const float* table;
        int index;
        float expected;
    };
    // Sawtooth entry i is i / 2048 - 1, so 4095 gives 1 - 1/2048; entry 4096 repeats entry 0.
    const Case cases[] = {
        {tables().sawtooth, 0, -1.0f},
        {tables().sawtooth, 2048, 0.0f},
        {tables().sawtooth, 4095, 1.0f - 1.0f / 2048.0f},
        {tables().sawtooth, 4096, -1.0f},
        {tables().pulse, 0, -1.0f},
        {tables().pulse, 1023, -1.0f},
        {tables().pulse, 1024, 1.0f},
        {tables().pulse, 4095, 1.0f},
        {tables().pulse, 4096, -1.0f},
        {tables().approxSine, 0, 0.0f},
        {tables().approxSine, 2048, 0.0f},
        {tables().approxSine, 4096, 0.0f},
        {tables().sineTable, 0, 0.0f},
        {tables().sineTable, 1024, 1.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(c.table[c.index], c.expected) << "point " << c.index;
}

TEST(WaveTables, ApproximateSineIsSymmetricAndPeaksOffCentre) {
    const float* s = tables().approxSine;
    EXPECT_EQ(WaveTables::approximateSine(2048.0), 0.0f);  // 2048 takes the positive branch
    EXPECT_LT(s[1024], s[1022]);
    EXPECT_EQ(s[1022], s[1026]);
    EXPECT_EQ(s[3072], -s[1024]);
    // Entry 2048 + i negates entry i, and the first half mirrors about 1024, so 1022 pairs with
    // 1026.
    for (int i = 1; i < 2048; ++i) {
        ASSERT_EQ(s[2048 + i], -s[i]) << i;
        ASSERT_EQ(s[i], s[2048 - i]) << i;
    }
    double worst = 0.0;
    for (int i = 0; i < 4096; ++i)
        worst = std::fmax(worst, std::fabs(s[i] - std::sin(2.0 * M_PI * i / 4096.0)));
    EXPECT_LT(worst, 1.0 / 7000.0);
    EXPECT_LT(s[1022], 1.0f);
}

TEST(WaveTables, NoteFrequenciesHitTheAs) {
    const float* f = tables().noteFrequency;
    EXPECT_EQ(f[57], 220.0f);
    EXPECT_EQ(f[69], 440.0f);
    EXPECT_EQ(f[81], 880.0f);
    // Twelve notes double the frequency, so note 0 is 440 * 2^(-69/12), which is not exact and
    // needs a tolerance.
    EXPECT_NEAR(f[0], 8.1758, 1e-3);
    EXPECT_NEAR(f[127], 12543.85, 0.1);
    for (int i = 1; i < 128; ++i) ASSERT_GT(f[i], f[i - 1]);
}

TEST(WaveTables, FirstUseFromManyThreadsSeesOneFinishedCopy) {
    std::vector<std::thread> threads;
    std::vector<const WaveTables*> seen(8);
    std::vector<float> peak(8);
    // t is captured by value because the loop changes it while threads run; each thread writes
    // only its own slots, so no lock is needed.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            seen[t] = &WaveTables::get();
            peak[t] = seen[t]->sineTable[1024];
        });
    // Joining first makes the threads' writes visible to the checks below.
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(seen[t], &WaveTables::get());
        EXPECT_EQ(peak[t], 1.0f);
    }
}

}  // namespace
}  // namespace corvane
