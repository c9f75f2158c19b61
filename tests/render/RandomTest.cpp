// The seeded generator and its distributions: fixed outputs, ranges, and the spread of many draws.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "Random.h"

namespace {

using render::Distribution;
using render::Random;
using K = Distribution::Kind;

TEST(Random, SplitMixAndXoshiroGiveTheirPublishedOutputs) {
    // SplitMix64 from 0, as its reference implementation prints it.
    uint64_t state = 0;
    // The calls must stay in this order: splitMix64 moves the state on, so each line checks the
    // word that follows the one before.
    EXPECT_EQ(render::splitMix64(state), 0xe220a8397b1dcdafULL);
    EXPECT_EQ(render::splitMix64(state), 0x6e789e6aa1b965f4ULL);
    EXPECT_EQ(render::splitMix64(state), 0x06c45d188009454fULL);
    // The stream a seed gives is part of the tool's promise: a dataset drawn on one machine is
    // drawn again on another. These are the first outputs for seed 42.
    Random random(42);
    // Initialisers in one declaration run from left to right, so first holds the earlier draw. As
    // two arguments of one call, their order would be left to the compiler.
    const uint64_t first = random.next(), second = random.next();
    EXPECT_EQ(first, 0x15780b2e0c2ec716ULL);
    EXPECT_EQ(second, 0x6104d9866d113a7eULL);
}

TEST(Random, DrawsAreTheSameBitsOnEveryMachine) {
    // Pinned: the suite runs on other processors too (aarch64), where these must hold as well.
    Random random(42);
    // All three draws come from one generator, so the order is part of what is pinned: a change in
    // how many words the normal draw uses would shift the two values after it.
    const double normal = render::draw({K::Normal, {0.5, 0.1}}, random, 0.0, 1.0);
    const double logUniform = render::draw({K::LogUniform, {0.001, 1.0}}, random, 0.0, 1.0);
    const double uniform = render::draw({K::Uniform, {0.2, 0.8}}, random, 0.0, 1.0);
    // Hexadecimal literals spell the double exactly, and the comparison has no tolerance. The
    // three are about 0.4274, 0.1097 and 0.7548.
    EXPECT_EQ(normal, 0x1.b5a299dc9a8e8p-2);
    EXPECT_EQ(logUniform, 0x1.c1408e0b7092p-4);
    EXPECT_EQ(uniform, 0x1.8277365537a42p-1);
}

TEST(Random, PortableLogAndExpAgreeWithTheLibraryToTheLastPlaces) {
    for (double x : {1e-300, 1e-9, 0.001, 0.2, 0.5, 0.70710678, 0.9999999, 1.0, 1.0000001, 1.5, 2.0,
                     3.14159, 10.0, 12345.678, 1e9, 1e300}) {
        const double want = std::log(x);
        // The bound is absolute while the logarithm is below 1 in size, because near x = 1 the
        // result goes to 0 and a relative bound would vanish. Beyond that it is relative: for
        // 1e300 the logarithm is about 690.8 and the bound about 2.8e-13.
        EXPECT_NEAR(render::portableLog(x), want, 4e-16 * std::fmax(1.0, std::fabs(want))) << x;
    }
    EXPECT_EQ(render::portableLog(1.0), 0.0);
    // Zero gives NaN here, where std::log would give minus infinity.
    EXPECT_TRUE(std::isnan(render::portableLog(0.0)));
    EXPECT_TRUE(std::isnan(render::portableLog(-1.0)));
    for (double x :
         {-700.0, -20.0, -1.0, -0.3465, 0.0, 1e-12, 0.3466, 1.0, 2.302585, 50.0, 700.0}) {
        const double want = std::exp(x);
        // Purely relative, since exp(-700) is about 1e-304 and an absolute bound would accept
        // nearly anything there.
        EXPECT_NEAR(render::portableExp(x), want, 8e-16 * want) << x;
    }
    EXPECT_EQ(render::portableExp(0.0), 1.0);
}

TEST(Random, DerivedSeedsDifferAndRepeat) {
    std::set<uint64_t> seen;
    for (uint64_t i = 0; i < 1000; ++i) seen.insert(render::deriveSeed(7, i));
    // The set drops duplicates, so a full 1000 means that no two of the indexes share a seed.
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_EQ(render::deriveSeed(7, 3), render::deriveSeed(7, 3));
    EXPECT_NE(render::deriveSeed(7, 3), render::deriveSeed(8, 3));
}

TEST(Random, DistributionsStayInRangeAndSpreadAsExpected) {
    struct Case {
        Distribution d;
        double minimum, maximum;  // the parameter's range
        double mean, sd;          // of the draws
    };
    // The mean is (high - low) / ln(high / low), here 0.495 / 4.605, or about 0.1075.
    const double lnMean = (0.5 - 0.005) / std::log(100.0);  // of log-uniform on [0.005, 0.5]
    // The uniform's spread is its width over the root of 12, about 0.173. The choice has variance
    // (0.25 + 0 + 0.25) / 3 = 1/6. The log-uniform's is its mean square less its squared mean,
    // about 0.125. The normal's range ends five deviations from its mean, so clipping hardly moves
    // its figures.
    const Case cases[] = {
        {{K::Uniform, {0.2, 0.8}}, 0.0, 1.0, 0.5, 0.6 / std::sqrt(12.0)},
        {{K::Choice, {0.0, 0.5, 1.0}}, 0.0, 1.0, 0.5, std::sqrt(1.0 / 6.0)},
        {{K::Normal, {0.5, 0.1}}, 0.0, 1.0, 0.5, 0.1},
        {{K::LogUniform, {0.005, 0.5}},
         0.0,
         1.0,
         lnMean,
         std::sqrt((0.25 - 0.000025) / (2.0 * std::log(100.0)) - lnMean * lnMean)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(render::distributionName(c.d.kind));
        EXPECT_EQ(render::checkDistribution(c.d), "");
        // A fixed seed for each case makes these statistical bounds pass or fail the same way on
        // every run.
        Random random(2024);
        const int n = 4000;
        double sum = 0.0, squares = 0.0;
        for (int i = 0; i < n; ++i) {
            const double v = render::draw(c.d, random, c.minimum, c.maximum);
            // A normal's arguments are its mean and deviation, not ends, so its draws get no check
            // against them here.
            if (c.d.kind == K::Choice) {
                EXPECT_TRUE(v == 0.0 || v == 0.5 || v == 1.0) << v;
            } else if (c.d.kind != K::Normal) {
                EXPECT_TRUE(v >= c.d.args[0] && v <= c.d.args[1]) << v;
            }
            sum += v;
            squares += v * v;
        }
        const double mean = sum / n, sd = std::sqrt(squares / n - mean * mean);
        // Four standard errors of the mean; the spread within 5 %.
        EXPECT_NEAR(mean, c.mean, 4.0 * c.sd / std::sqrt(double(n)));
        EXPECT_NEAR(sd, c.sd, 0.05 * c.sd);
    }
}

TEST(Random, NormalDrawsAreClippedToTheRange) {
    Random random(1);
    const Distribution wide{K::Normal, {0.9, 0.5}};
    int atTop = 0;
    for (int i = 0; i < 1000; ++i) {
        const double v = render::draw(wide, random, 0.0, 1.0);
        ASSERT_TRUE(v >= 0.0 && v <= 1.0) << v;
        // A clipped draw lands exactly on 1.0, so equality counts the clipped ones; drawing again
        // until a value fits would almost never hit it.
        atTop += v == 1.0;
    }
    // About 420 are expected with a deviation near 16, so 300 leaves wide room while still proving
    // the clipping.
    EXPECT_GT(atTop, 300);  // P(z > 0.2) is about 0.42
}

TEST(Random, BadDistributionsAndRangesAreNamed) {
    const std::pair<Distribution, const char*> bad[] = {
        {{K::Uniform, {0.8, 0.2}}, "uniform: the low end must not be above the high end"},
        {{K::Uniform, {0.2}}, "uniform: expected [low, high]"},
        {{K::Normal, {0.5, -1.0}}, "normal: the standard deviation must not be negative"},
        {{K::LogUniform, {0.0, 1.0}}, "log_uniform: the low end must be above 0"},
        {{K::Choice, {}}, "choice: the list must not be empty"},
        {{K::Uniform, {0.0, INFINITY}}, "uniform: the values must be finite numbers"},
    };
    for (const auto& [d, message] : bad) EXPECT_EQ(render::checkDistribution(d), message);
    EXPECT_TRUE(render::fitsRange({K::Uniform, {0.2, 0.8}}, 0.0, 1.0));
    EXPECT_FALSE(render::fitsRange({K::Uniform, {0.2, 1.5}}, 0.0, 1.0));
    EXPECT_FALSE(render::fitsRange({K::Choice, {0.0, 2.0}}, 0.0, 1.0));
    // For a normal the mean must lie in the range, while the deviation may be any size, since
    // draws are clipped. A uniform's ends and a choice's values must lie inside themselves.
    EXPECT_TRUE(render::fitsRange({K::Normal, {0.5, 3.0}}, 0.0, 1.0));
    EXPECT_FALSE(render::fitsRange({K::Normal, {1.5, 0.1}}, 0.0, 1.0));
}

}  // namespace
