// The bank's table counts, its map, its scale and its sharing between sample rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "BandLimitedBank.h"
#include "WaveTables.h"

namespace corvane {
namespace {

// A note's frequency as the band-limited oscillator computes it.
float frequency(int note) {
    const float e = float(double(note - 69) / 12.0);
    const float p = float(std::pow(2.0, double(e)));
    return float(double(p) * 440.0);
}

// The map index the note starts with: twice its frequency, truncated.
int32_t startIndex(int note) {
    return int32_t(double(frequency(note)) * 2.0);
}

int tableForNote(const BandLimitedBank& bank, int note) {
    return bank.lookup(startIndex(note));
}

struct RateCase {
    float rate;
    int tables;
};

class BankAtRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(BankAtRate, InvariantsHold) {
    const auto bank = BandLimitedBank::shared(GetParam().rate);
    ASSERT_EQ(bank->tableCount(), GetParam().tables);

    float peak = 0.0f;
    for (int m = 0; m < 4096; ++m) peak = std::fmax(peak, std::fabs(bank->table(0)[m]));
    EXPECT_EQ(peak, 1.0f);
    for (int j = 0; j < bank->tableCount(); ++j) {
        ASSERT_EQ(bank->table(j)[0], 0.0f) << j;
        ASSERT_EQ(bank->table(j)[4096], bank->table(j)[0]) << "guard point of table " << j;
    }

    for (int i = 0; i <= 16; ++i) EXPECT_EQ(bank->tableMap()[i], 0) << i;
    for (int i = 1; i < 32768; ++i) {
        ASSERT_GE(bank->tableMap()[i], bank->tableMap()[i - 1]);
        ASSERT_LT(bank->tableMap()[i], bank->tableCount());
    }
    // Every note plays a table whose harmonics all fit below half the rate: table j was
    // made by the j-th note whose harmonic count differs from the note below it.
    const float rate = GetParam().rate;
    std::vector<int32_t> countOfTable;
    for (int k = 0; k < 128; ++k)
        if (k == 0 ||
            BandLimitedBank::harmonicCount(rate, k) != BandLimitedBank::harmonicCount(rate, k - 1))
            countOfTable.push_back(BandLimitedBank::harmonicCount(rate, k));
    ASSERT_EQ(int(countOfTable.size()), bank->tableCount());
    for (int note = 0; note < 128; ++note) {
        const double top = double(countOfTable[tableForNote(*bank, note)]) * frequency(note);
        EXPECT_LE(top, rate * 0.5) << note;
    }
}

INSTANTIATE_TEST_SUITE_P(CommonRates, BankAtRate,
                         ::testing::Values(RateCase{22050.0f, 93}, RateCase{44100.0f, 104},
                                           RateCase{48000.0f, 106}),
                         [](const auto& info) {
                             return std::to_string(int(info.param.rate)) + "Hz";
                         });

// Every way of summing gives the straightforward build's bits, tables and map, at rates whose
// table counts fill the wide registers evenly (44.1 kHz: 104) and unevenly (22.05 kHz: 93,
// 48 kHz: 106).
class BankSummingAtRate : public ::testing::TestWithParam<float> {};

TEST_P(BankSummingAtRate, EveryPathMatchesTheStraightforwardBuild) {
    const float rate = GetParam();
    // Every path this processor runs is compared, asked of the processor here, not of the code
    // under test: SSE2 on every x86-64, AVX2 and AVX2 with FMA where it has them.
    int expected = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    expected = 1 + int(avx2) + int(avx2 && __builtin_cpu_supports("fma") != 0);
#endif
    std::vector<BankSumming> paths;
    for (BankSumming summing : {BankSumming::Sse2, BankSumming::Avx2, BankSumming::Avx2Fma})
        if (bankSummingAvailable(summing)) paths.push_back(summing);
    EXPECT_EQ(int(paths.size()), expected);
    if (paths.empty()) GTEST_SKIP() << "no fast path in this build";
    paths.push_back(BankSumming::Best);

    const BandLimitedBank reference(rate, BankSumming::Straightforward);
    for (BankSumming summing : paths) {
        const BandLimitedBank bank(rate, summing);
        ASSERT_EQ(bank.tableCount(), reference.tableCount());
        for (int j = 0; j < bank.tableCount(); ++j)
            ASSERT_EQ(0, std::memcmp(bank.table(j), reference.table(j), 4096 * sizeof(float)))
                << "path " << int(summing) << " table " << j;
        ASSERT_EQ(0, std::memcmp(bank.tableMap(), reference.tableMap(), 32768 * sizeof(int32_t)))
            << "path " << int(summing);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, BankSummingAtRate,
                         ::testing::Values(22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f),
                         [](const auto& info) { return std::to_string(int(info.param)) + "Hz"; });

// The fast paths rest on properties of their inputs: Avx2Fma rounds to single precision by an
// offset, which needs rounding to nearest and no sum nonzero yet below the normal floats. Where
// those fail, every path must still give the straightforward sums. A few tables, filling the
// wide registers unevenly; a sine table scaled down until sums near point 2048 (where sine[2048]
// is all that is added) are subnormal; and rounding modes other than to nearest.
struct SummingInputCase {
    const char* name;
    float sineScale;
    int rounding;
};

class BankSummingInputs : public ::testing::TestWithParam<SummingInputCase> {};

// Sets the rounding mode for the life of the object.
struct RoundingMode {
    explicit RoundingMode(int mode) { std::fesetround(mode); }
    ~RoundingMode() { std::fesetround(FE_TONEAREST); }
};

TEST_P(BankSummingInputs, EveryPathGivesTheStraightforwardSums) {
    const SummingInputCase& input = GetParam();
    std::vector<float> sine(WaveTables::get().sineTable, WaveTables::get().sineTable + 4096);
    for (float& s : sine) s = float(double(s) * double(input.sineScale));
    const int32_t counts[] = {300, 283, 267, 252, 1};
    const std::size_t size = std::size(counts) * kBankTableStride;
    std::vector<float> reference(size), sums(size);

    const RoundingMode mode(input.rounding);
    sumBankTables(BankSumming::Straightforward, counts, int32_t(std::size(counts)), sine.data(),
                  reference.data());
    for (BankSumming summing :
         {BankSumming::Sse2, BankSumming::Avx2, BankSumming::Avx2Fma, BankSumming::Best}) {
        std::fill(sums.begin(), sums.end(), -1.0f);
        sumBankTables(summing, counts, int32_t(std::size(counts)), sine.data(), sums.data());
        for (std::size_t t = 0; t < std::size(counts); ++t)
            ASSERT_EQ(0, std::memcmp(&sums[t * kBankTableStride], &reference[t * kBankTableStride],
                                     4096 * sizeof(float)))
                << "path " << int(summing) << " table " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, BankSummingInputs,
                         ::testing::Values(SummingInputCase{"Nearest", 1.0f, FE_TONEAREST},
                                           SummingInputCase{"SubnormalSums", 0x1p-110f,
                                                            FE_TONEAREST},
                                           SummingInputCase{"TowardZero", 1.0f, FE_TOWARDZERO},
                                           SummingInputCase{"Upward", 1.0f, FE_UPWARD}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BankSumming, BestIsTheWidestAvailable) {
    const BankSumming best = resolveBankSumming(BankSumming::Best);
    if (bankSummingAvailable(BankSumming::Avx2Fma)) {
        EXPECT_EQ(best, BankSumming::Avx2Fma);
    } else if (bankSummingAvailable(BankSumming::Avx2)) {
        EXPECT_EQ(best, BankSumming::Avx2);
    } else if (bankSummingAvailable(BankSumming::Sse2)) {
        EXPECT_EQ(best, BankSumming::Sse2);
    }
    EXPECT_TRUE(bankSummingAvailable(BankSumming::Straightforward));
}

TEST(BandLimitedBank, TopTablesAt44100) {
    const auto bank = BandLimitedBank::shared(44100.0f);
    EXPECT_GT(BandLimitedBank::harmonicCount(44100.0f, 0), 2000);
    const int last = bank->tableCount() - 1;
    for (int note = 119; note <= 127; ++note) EXPECT_EQ(tableForNote(*bank, note), last) << note;
    for (int note = 114; note <= 118; ++note)
        EXPECT_EQ(tableForNote(*bank, note), last - 1) << note;
    EXPECT_NE(tableForNote(*bank, 113), last - 1);
    // The last table is one harmonic: a pure sine.
    const float* sine = WaveTables::get().sineTable;
    const float* top = bank->table(last);
    for (int m = 0; m < 4096; ++m) ASSERT_NEAR(top[m], top[1024] * sine[m], 1e-6) << m;
}

TEST(BandLimitedBank, AtRate48000TheTopNoteMakesTheLastTable) {
    const auto bank = BandLimitedBank::shared(48000.0f);
    EXPECT_NE(BandLimitedBank::harmonicCount(48000.0f, 127),
              BandLimitedBank::harmonicCount(48000.0f, 126));
    EXPECT_EQ(tableForNote(*bank, 127), bank->tableCount() - 1);
    // At 44.1 kHz, by contrast, note 127 shares the one-harmonic table with notes below it.
    EXPECT_EQ(BandLimitedBank::harmonicCount(44100.0f, 127),
              BandLimitedBank::harmonicCount(44100.0f, 126));
}

TEST(BandLimitedBank, At22050TheTopNotesAreSilent) {
    const auto bank = BandLimitedBank::shared(22050.0f);
    for (int note = 114; note <= 127; ++note) {
        const float* t = bank->table(tableForNote(*bank, note));
        for (int m = 0; m < 4096; ++m) ASSERT_EQ(t[m], 0.0f) << note;
    }
    const float* below = bank->table(tableForNote(*bank, 113));
    EXPECT_NE(below[1024], 0.0f);
}

// Bins above a table's harmonic count hold nothing: the table is band-limited.
TEST(BandLimitedBank, SpectrumStopsAtTheHarmonicCount) {
    const auto bank = BandLimitedBank::shared(44100.0f);
    for (int note : {60, 96}) {
        const float* t = bank->table(tableForNote(*bank, note));
        int count = 0;
        for (int k = 0; k < 128; ++k)
            if (tableForNote(*bank, k) == tableForNote(*bank, note))
                count = BandLimitedBank::harmonicCount(44100.0f, k);
        ASSERT_LT(count, 600);
        auto magnitude = [&](int bin) {
            double re = 0.0, im = 0.0;
            for (int m = 0; m < 4096; ++m) {
                re += t[m] * std::cos(2.0 * M_PI * bin * m / 4096.0);
                im += t[m] * std::sin(2.0 * M_PI * bin * m / 4096.0);
            }
            return std::hypot(re, im);
        };
        const double fundamental = magnitude(1);
        EXPECT_GT(magnitude(count / 2), 1e-3 * fundamental) << note;
        for (int bin : {count + 1, count + 2, count * 2, 2000})
            EXPECT_LT(magnitude(bin), 1e-5 * fundamental) << "note " << note << " bin " << bin;
    }
}

TEST(BandLimitedBank, SameRateSharesOneBankAndRebuildsIdentically) {
    const auto first = BandLimitedBank::shared(44100.0f);
    EXPECT_EQ(BandLimitedBank::shared(44100.0f), first);

    const BandLimitedBank fresh(44100.0f);
    ASSERT_EQ(fresh.tableCount(), first->tableCount());
    for (int j = 0; j < fresh.tableCount(); ++j)
        ASSERT_EQ(0, std::memcmp(fresh.table(j), first->table(j), 4096 * sizeof(float))) << j;
    EXPECT_EQ(0, std::memcmp(fresh.tableMap(), first->tableMap(), 32768 * sizeof(int32_t)));
}

TEST(BandLimitedBank, ABankIsNeverRewrittenByAnotherRate) {
    const auto at44 = BandLimitedBank::shared(44100.0f);
    const std::vector<float> before(at44->table(50), at44->table(50) + 4096);
    const auto at22 = BandLimitedBank::shared(22050.0f);
    const auto at48 = BandLimitedBank::shared(48000.0f);
    EXPECT_NE(at22, at44);
    EXPECT_NE(at48, at44);
    EXPECT_EQ(0, std::memcmp(before.data(), at44->table(50), 4096 * sizeof(float)));
    EXPECT_EQ(at44->tableCount(), 104);
}

TEST(BandLimitedBank, CacheKeepsRecentRatesAndHeldBanks) {
    std::weak_ptr<const BandLimitedBank> dropped = BandLimitedBank::shared(1000.0f);
    const auto held = BandLimitedBank::shared(1100.0f);
    std::weak_ptr<const BandLimitedBank> heldWeak = held;
    EXPECT_FALSE(dropped.expired());  // kept as recently used
    for (int i = 0; i < BandLimitedBank::kCachedBanks; ++i)
        BandLimitedBank::shared(2000.0f + 100.0f * float(i));
    EXPECT_TRUE(dropped.expired());
    EXPECT_FALSE(heldWeak.expired());
    EXPECT_EQ(held->sampleRate(), 1100.0f);
}

TEST(BandLimitedBank, ConcurrentRequestsForOneRateGetOneBank) {
    std::vector<std::shared_ptr<const BandLimitedBank>> got(6);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] { got[t] = BandLimitedBank::shared(8000.0f); });
    for (auto& th : threads) th.join();
    for (const auto& bank : got) EXPECT_EQ(bank, got[0]);
}

TEST(BandLimitedBank, DegenerateRatesGiveOneSilentTable) {
    for (float rate :
         {0.0f, -0.0f, -44100.0f, 10.0f, 16.0f, std::numeric_limits<float>::quiet_NaN(),
          -std::numeric_limits<float>::infinity()}) {
        const BandLimitedBank bank(rate);
        ASSERT_EQ(bank.tableCount(), 1) << rate;
        for (int m = 0; m < 4096; ++m) ASSERT_EQ(bank.table(0)[m], 0.0f) << rate;
        for (int i = 0; i < 32768; ++i) ASSERT_EQ(bank.tableMap()[i], 0) << rate;
    }
    // Just above 2 * f(note 0) the lowest note gets one harmonic.
    EXPECT_EQ(BandLimitedBank::harmonicCount(16.4f, 0), 1);
}

TEST(BandLimitedBank, HugeRatesBuildWithBoundedHarmonics) {
    const float cap = BandLimitedBank::kMaxHarmonicRate;
    for (int note : {0, 60, 127}) {
        EXPECT_EQ(BandLimitedBank::harmonicCount(1e30f, note),
                  BandLimitedBank::harmonicCount(cap, note));
        EXPECT_EQ(BandLimitedBank::harmonicCount(std::numeric_limits<float>::infinity(), note),
                  BandLimitedBank::harmonicCount(cap, note));
    }
    EXPECT_EQ(BandLimitedBank::harmonicCount(192000.0f, 0), int32_t((192000.0 * 0.5) / 8.175798f));
    const BandLimitedBank bank(1e30f);
    float peak = 0.0f;
    for (int m = 0; m < 4096; ++m) peak = std::fmax(peak, std::fabs(bank.table(0)[m]));
    EXPECT_EQ(peak, 1.0f);
    EXPECT_EQ(bank.sampleRate(), 1e30f);
}

TEST(BandLimitedBank, EmptyBankIsSilentAt44100AndOutOfRangeTablesAreSilent) {
    const BandLimitedBank& empty = BandLimitedBank::empty();
    EXPECT_EQ(empty.sampleRate(), 44100.0f);
    for (int m = 0; m < 4096; ++m) ASSERT_EQ(empty.table(0)[m], 0.0f);
    const auto bank = BandLimitedBank::shared(44100.0f);
    for (int j : {-1, 104, 127, 1 << 30})
        for (int m : {0, 1000, 4095}) EXPECT_EQ(bank->table(j)[m], 0.0f);
    EXPECT_EQ(bank->lookup(-5), bank->tableMap()[0]);
    EXPECT_EQ(bank->lookup(1 << 30), bank->tableMap()[32767]);
}

}  // namespace
}  // namespace corvane
