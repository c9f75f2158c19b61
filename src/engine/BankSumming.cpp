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

#include "Constants.h"
#include "CpuFeatures.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define CORVANE_BANK_SSE2 1
#endif
#if defined(CORVANE_BANK_SSE2) && CORVANE_AVX2_PATHS
#include <immintrin.h>
#define CORVANE_BANK_AVX2 1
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

#if defined(CORVANE_BANK_SSE2)

// Points summed together per pass over the harmonics: enough independent chains to hide the
// latency of convert, add and convert back.
constexpr int kPointsPerPass = 8;
static_assert(kTableSize % kPointsPerPass == 0, "passes cover the table exactly");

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

// Lane l of sums[i] is point m0 + i of table first + l.
void storeGroup(const float (&sums)[kPointsPerPass][4], int32_t first, int32_t tableCount,
                int lanes, int m0, float* tables) {
    for (int l = 0; l < lanes && first + l < tableCount; ++l) {
        float* points = tables + std::size_t(first + l) * kBankTableStride + std::size_t(m0);
        for (int i = 0; i < kPointsPerPass; ++i) points[i] = sums[i][l];
    }
}

void sumGroupSse2(const double* weights, int32_t top, const double* sine, int32_t first,
                  int32_t tableCount, float* tables) {
    constexpr uint32_t kMask = uint32_t(kTableMask);
    for (int m0 = 0; m0 < kTableSize; m0 += kPointsPerPass) {
        __m128 sum[kPointsPerPass];
        for (int i = 0; i < kPointsPerPass; ++i) sum[i] = _mm_setzero_ps();
        uint32_t base = 0;  // (m0 * h) & mask
        for (int32_t h = 1; h <= top; ++h) {
            base = (base + uint32_t(m0)) & kMask;
            const __m128d w = _mm_load_pd(weights + std::size_t(h - 1) * 2);
            uint32_t index = base;  // ((m0 + i) * h) & mask
#pragma GCC unroll 8
            for (int i = 0; i < kPointsPerPass; ++i) {
                const __m128d s = _mm_load1_pd(sine + index);
                sum[i] = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(w, s), _mm_cvtps_pd(sum[i])));
                index = (index + uint32_t(h)) & kMask;
            }
        }
        alignas(16) float out[kPointsPerPass][4];
        for (int i = 0; i < kPointsPerPass; ++i) _mm_store_ps(out[i], sum[i]);
        storeGroup(out, first, tableCount, 2, m0, tables);
    }
}

#endif

#if defined(CORVANE_BANK_AVX2)

__attribute__((target("avx2"))) void sumGroupAvx2(const double* weights, int32_t top,
                                                  const double* sine, int32_t first,
                                                  int32_t tableCount, float* tables) {
    constexpr uint32_t kMask = uint32_t(kTableMask);
    for (int m0 = 0; m0 < kTableSize; m0 += kPointsPerPass) {
        __m128 sum[kPointsPerPass];
        for (int i = 0; i < kPointsPerPass; ++i) sum[i] = _mm_setzero_ps();
        uint32_t base = 0;
        for (int32_t h = 1; h <= top; ++h) {
            base = (base + uint32_t(m0)) & kMask;
            const __m256d w = _mm256_load_pd(weights + std::size_t(h - 1) * 4);
            uint32_t index = base;
#pragma GCC unroll 8
            for (int i = 0; i < kPointsPerPass; ++i) {
                const __m256d s = _mm256_broadcast_sd(sine + index);
                sum[i] =
                    _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(w, s), _mm256_cvtps_pd(sum[i])));
                index = (index + uint32_t(h)) & kMask;
            }
        }
        alignas(16) float out[kPointsPerPass][4];
        for (int i = 0; i < kPointsPerPass; ++i) _mm_store_ps(out[i], sum[i]);
        storeGroup(out, first, tableCount, 4, m0, tables);
    }
}

// The AVX2 sums again, with fused multiply-add and without converting each running sum to
// single precision and back at every harmonic; two conversions per step were what bound the
// loop above.
//
// Multiply-add: w and s are floats, so double(w) * double(s) has at most 48 significant bits
// and is exact in double (no product of two nonzero floats is below the smallest normal
// double). fma(w, s, p) rounds w * s + p once, which is then the very rounding of the separate
// add; it equals the multiply and add bit for bit, in any rounding mode.
//
// Single precision without conversions: let y != 0 be the double sum and 2^e <= |y| < 2^(e+1).
// With c = 1.5 * 2^(e+29), y + c stays within [2^(e+29), 2^(e+30)), where doubles lie
// 2^(e-23) apart: exactly the spacing of floats of exponent e. So the addition rounds y to the
// nearest float (ties to the even one, c being an even multiple of that spacing), and
// subtracting c again is exact. The result is float(y) in a double, provided rounding is to
// nearest and |y| is at least the smallest normal float (see offsetRoundingExact). Here 2^e comes
// from y's exponent bits and both steps are multiply-adds by 1.5 * 2^29: y + 2^e * k, then minus
// 2^e * k, the products exact. y = +0 gives 2^e = +0 and stays +0.
constexpr int kFmaPointsPerPass = 12;

__attribute__((target("avx2,fma"))) void sumGroupAvx2Fma(const double* weights, int32_t top,
                                                         const double* sine, int32_t first,
                                                         int32_t tableCount, float* tables) {
    constexpr uint32_t kMask = uint32_t(kTableMask);
    const __m256d exponentBits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FF0000000000000));
    const __m256d offset = _mm256_set1_pd(1.5 * 536870912.0);  // 1.5 * 2^29
    const int32_t lanes = std::min(4, tableCount - first);
    for (int m0 = 0; m0 < kTableSize; m0 += kFmaPointsPerPass) {
        __m256d sum[kFmaPointsPerPass];
        for (int i = 0; i < kFmaPointsPerPass; ++i) sum[i] = _mm256_setzero_pd();
        uint32_t base = 0;  // (m0 * h) & mask
        const double* w4 = weights;
        for (int32_t h = 1; h <= top; ++h, w4 += 4) {
            base = (base + uint32_t(m0)) & kMask;
            const __m256d w = _mm256_load_pd(w4);
            // Each point's index on its own, so that no chain of adds links the points.
#pragma GCC unroll 16
            for (int i = 0; i < kFmaPointsPerPass; ++i) {
                const uint32_t index = (base + uint32_t(i) * uint32_t(h)) & kMask;
                const __m256d s = _mm256_broadcast_sd(sine + index);
                const __m256d y = _mm256_fmadd_pd(w, s, sum[i]);
                const __m256d scale = _mm256_and_pd(y, exponentBits);  // 2^e
                sum[i] = _mm256_fnmadd_pd(scale, offset, _mm256_fmadd_pd(scale, offset, y));
            }
        }
        // A last pass may run past the table; those points are not kept. Unrolled, so that the
        // sums stay in registers rather than in an array kept up to date in memory.
#pragma GCC unroll 16
        for (int i = 0; i < kFmaPointsPerPass; ++i) {
            if (m0 + i >= kTableSize) break;
            alignas(16) float out[4];
            _mm_store_ps(out, _mm256_cvtpd_ps(sum[i]));  // exact: the sums are floats
            float* points = tables + std::size_t(first) * kBankTableStride + std::size_t(m0 + i);
            for (int32_t l = 0; l < lanes; ++l) points[std::size_t(l) * kBankTableStride] = out[l];
        }
    }
}

#endif

#if defined(CORVANE_BANK_SSE2)

// 32-byte aligned doubles, for the sine table and the weights.
struct AlignedDoubles {
    explicit AlignedDoubles(std::size_t count) : storage(new double[count + 4]) {
        const auto address = reinterpret_cast<std::uintptr_t>(storage.get());
        data = storage.get() + ((32 - address % 32) % 32) / sizeof(double);
    }
    std::unique_ptr<double[]> storage;
    double* data;
};

#if defined(CORVANE_BANK_AVX2)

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

#endif

void sumInGroups(BankSumming summing, const int32_t* counts, int32_t tableCount, const float* sine,
                 float* tables) {
    const int lanes = summing == BankSumming::Sse2 ? 2 : 4;
    int32_t top = 0;
    for (int32_t t = 0; t < tableCount; ++t) top = std::max(top, counts[t]);
    AlignedDoubles sineWide(kTableSize);
    for (int i = 0; i < kTableSize; ++i) sineWide.data[i] = double(sine[i]);
    AlignedDoubles weights(std::size_t(std::max(top, 1)) * std::size_t(lanes));
#if defined(CORVANE_BANK_AVX2)
    int sineExponent = 0;
    const bool offsetRounding = summing == BankSumming::Avx2Fma &&
                                _MM_GET_ROUNDING_MODE() == _MM_ROUND_NEAREST &&
                                sineWithinOne(sine, sineExponent);
#endif

    for (int32_t first = 0; first < tableCount; first += lanes) {
        const int32_t groupTop = groupWeights(counts, first, tableCount, lanes, weights.data);
#if defined(CORVANE_BANK_AVX2)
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
#endif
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
#if defined(CORVANE_BANK_SSE2)
            return true;
#else
            return false;
#endif
        case BankSumming::Avx2:
#if defined(CORVANE_BANK_AVX2)
            return avx2Available();
#else
            return false;
#endif
        case BankSumming::Avx2Fma:
#if defined(CORVANE_BANK_AVX2)
            return avx2Available() && fmaAvailable();
#else
            return false;
#endif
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
#if defined(CORVANE_BANK_SSE2)
    if (summing != BankSumming::Straightforward) {
        sumInGroups(summing, counts, tableCount, sine, tables);
        return;
    }
#endif
    sumStraightforward(counts, tableCount, sine, tables);
}

}  // namespace corvane
