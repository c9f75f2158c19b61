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

void sumInGroups(BankSumming summing, const int32_t* counts, int32_t tableCount, const float* sine,
                 float* tables) {
    const int lanes = summing == BankSumming::Avx2 ? 4 : 2;
    int32_t top = 0;
    for (int32_t t = 0; t < tableCount; ++t) top = std::max(top, counts[t]);
    AlignedDoubles sineWide(kTableSize);
    for (int i = 0; i < kTableSize; ++i) sineWide.data[i] = double(sine[i]);
    AlignedDoubles weights(std::size_t(std::max(top, 1)) * std::size_t(lanes));

    for (int32_t first = 0; first < tableCount; first += lanes) {
        const int32_t groupTop = groupWeights(counts, first, tableCount, lanes, weights.data);
#if defined(CORVANE_BANK_AVX2)
        if (lanes == 4) {
            sumGroupAvx2(weights.data, groupTop, sineWide.data, first, tableCount, tables);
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
    }
    return false;
}

BankSumming resolveBankSumming(BankSumming summing) noexcept {
    if (summing == BankSumming::Best) {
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
