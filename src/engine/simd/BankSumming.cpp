// Summing the bank's tables: the straightforward loop, and the same sums a register of tables
// at a time.
//
// Every point of every table is a chain of roundings over h that must run in rising h, but
// points and tables are independent of each other, and harmonic h of point m reads the same
// sine value for every table that has it. So the fast paths put a few tables side by side in
// one register (their weights for h as the lanes), keep several points' running sums in
// registers for the whole chain over h, and broadcast each sine value to all lanes. A table
// with fewer harmonics than its neighbours gets weight 0 for the rest: adding w * s = +-0 to a
// point leaves it unchanged, as no point is ever -0 (a sum starts at +0 and x + y is -0 only
// when both are).
//
// Point 4096 - m reads sine[4096 - j] wherever point m reads sine[j], but it is not simply the
// negated point m: with each phase rounded to single precision before its sine, the table has
// sine[4096 - j] == -sine[j] at under a fifth of its indexes, too few for any chain to keep to.
#include "BankSumming.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

#include "BankKernels.h"
#include "Constants.h"
#include "CpuFeatures.h"

#if CORVANE_X86_KERNELS
#include <xmmintrin.h>
#endif

namespace corvane {

float harmonicWeight(int32_t h, int32_t count) noexcept {
    // pi/2 rounded to single precision.
    const float angle = float(double(h - 1) * 1.5707963705062866 / double(count));
    float w = float(std::cos(double(angle)));
    w = float(double(w) * double(w));
    return float(double(w) / double(h));
}

namespace {

void sumStraightforward(const int32_t* counts, int32_t tableCount, const float* sine,
                        float* tables) {
    for (int32_t t = 0; t < tableCount; ++t) {
        const int32_t count = counts[t];
        float* points = tables + std::size_t(t) * kBankTableStride;
        std::fill(points, points + kTableSize, 0.0f);
        for (int32_t h = 1; h <= count; ++h) {
            const float w = harmonicWeight(h, count);
            // Harmonics above 2048 fold back through the index wrap; that is part of the sound.
            for (uint32_t m = 0; m < uint32_t(kTableSize); ++m) {
                const float s = sine[(m * uint32_t(h)) & uint32_t(kTableMask)];
                points[m] = float(double(w) * double(s) + double(points[m]));
            }
        }
    }
}

#if CORVANE_X86_KERNELS

// The weights of a group of lanes tables, harmonic-major: weights[(h - 1) * lanes + l] is
// table l's weight for h, 0 beyond its count. Returns the group's largest count.
int32_t groupWeights(const int32_t* counts, int32_t first, int32_t tableCount, int lanes,
                     double* weights) {
    int32_t top = 0;
    for (int l = 0; l < lanes; ++l)
        if (first + l < tableCount) top = std::max(top, counts[first + l]);
    for (int l = 0; l < lanes; ++l) {
        const int32_t count = first + l < tableCount ? counts[first + l] : 0;
        for (int32_t h = 1; h <= top; ++h)
            weights[std::size_t(h - 1) * std::size_t(lanes) + std::size_t(l)] =
                h <= count ? double(harmonicWeight(h, count)) : 0.0;
    }
    return top;
}

// 32-byte aligned doubles, for the sine table and the weights.
struct AlignedDoubles {
    explicit AlignedDoubles(std::size_t count) : storage(new double[count + 4]) {
        const auto address = reinterpret_cast<std::uintptr_t>(storage.get());
        data = storage.get() + ((32 - address % 32) % 32) / sizeof(double);
    }
    std::unique_ptr<double[]> storage;
    double* data;
};

// Whether the offset rounding of sumGroupAvx2Fma gives float(y) for every sum of a group whose
// nonzero weights are at least 2^weightExponent, with nonzero sine values of at least
// 2^sineExponent, all within +-1. Rounding to nearest is checked by the caller. What remains is
// that no sum may be nonzero yet below 2^-126, where floats lie closer than 24 bits allow. A
// normal float of exponent k is a whole multiple of 2^(k - 23), so every product w * s is a
// whole multiple of g = 2^(weightExponent + sineExponent - 46), and so is every sum of such
// multiples, rounded to double or float or not (either exact, or onto a coarser power-of-two
// grid). A nonzero sum is therefore at least g, and g >= 2^-126 is enough.
// (Both exponents being at most 0, that leaves out subnormal weights and sine values, for which
// the multiple would be different; and no sum comes near overflow, weights being at most 1/h.)
bool offsetRoundingExact(int weightExponent, int sineExponent) noexcept {
    return weightExponent + sineExponent - 46 >= -126;
}

// Whether every sine value lies within +-1 (none is NaN); exponent becomes that of the smallest
// nonzero magnitude (0 if there is none).
bool sineWithinOne(const float* sine, int& exponent) noexcept {
    exponent = 0;
    for (int i = 0; i < kTableSize; ++i) {
        const float magnitude = std::fabs(sine[i]);
        if (!(magnitude <= 1.0f)) return false;
        if (magnitude > 0.0f) exponent = std::min(exponent, std::ilogb(magnitude));
    }
    return true;
}

// The exponent of the smallest nonzero weight of a group (0 if there is none).
int smallestWeightExponent(const double* weights, std::size_t count) noexcept {
    int exponent = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (weights[i] != 0.0) exponent = std::min(exponent, std::ilogb(weights[i]));
    return exponent;
}

void sumInGroups(BankSumming summing, const int32_t* counts, int32_t tableCount, const float* sine,
                 float* tables) {
    const int lanes = summing == BankSumming::Sse2 ? 2 : 4;
    int32_t top = 0;
    for (int32_t t = 0; t < tableCount; ++t) top = std::max(top, counts[t]);
    AlignedDoubles sineWide(kTableSize);
    for (int i = 0; i < kTableSize; ++i) sineWide.data[i] = double(sine[i]);
    AlignedDoubles weights(std::size_t(std::max(top, 1)) * std::size_t(lanes));
    int sineExponent = 0;
    const bool offsetRounding = summing == BankSumming::Avx2Fma &&
                                _MM_GET_ROUNDING_MODE() == _MM_ROUND_NEAREST &&
                                sineWithinOne(sine, sineExponent);

    for (int32_t first = 0; first < tableCount; first += lanes) {
        const int32_t groupTop = groupWeights(counts, first, tableCount, lanes, weights.data);
        if (lanes == 4) {
            if (offsetRounding && offsetRoundingExact(smallestWeightExponent(
                                                          weights.data, std::size_t(groupTop) * 4u),
                                                      sineExponent)) {
                sumGroupAvx2Fma(weights.data, groupTop, sineWide.data, first, tableCount, tables);
            } else {
                sumGroupAvx2(weights.data, groupTop, sineWide.data, first, tableCount, tables);
            }
            continue;
        }
        sumGroupSse2(weights.data, groupTop, sineWide.data, first, tableCount, tables);
    }
}

#endif

}  // namespace

bool bankSummingAvailable(BankSumming summing) noexcept {
    switch (summing) {
        case BankSumming::Straightforward:
        case BankSumming::Best:
            return true;
        case BankSumming::Sse2:
            return CORVANE_X86_KERNELS != 0;
        case BankSumming::Avx2:
            return CORVANE_X86_KERNELS && avx2Available();
        case BankSumming::Avx2Fma:
            return CORVANE_X86_KERNELS && avx2Available() && fmaAvailable();
    }
    return false;
}

BankSumming resolveBankSumming(BankSumming summing) noexcept {
    if (summing == BankSumming::Best) {
        if (bankSummingAvailable(BankSumming::Avx2Fma)) return BankSumming::Avx2Fma;
        if (bankSummingAvailable(BankSumming::Avx2)) return BankSumming::Avx2;
        if (bankSummingAvailable(BankSumming::Sse2)) return BankSumming::Sse2;
        return BankSumming::Straightforward;
    }
    return bankSummingAvailable(summing) ? summing : BankSumming::Straightforward;
}

void sumBankTables(BankSumming summing, const int32_t* counts, int32_t tableCount,
                   const float* sine, float* tables) {
    summing = resolveBankSumming(summing);
#if CORVANE_X86_KERNELS
    if (summing != BankSumming::Straightforward) {
        sumInGroups(summing, counts, tableCount, sine, tables);
        return;
    }
#endif
    sumStraightforward(counts, tableCount, sine, tables);
}

}  // namespace corvane
