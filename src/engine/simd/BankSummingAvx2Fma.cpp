// The bank's group sums in AVX2 with FMA. This source alone is built with -mavx2 -mfma;
// BankSumming calls it only where the processor has both.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "BankKernels.h"
#include "Constants.h"

namespace corvane {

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

void sumGroupAvx2Fma(const double* weights, int32_t top, const double* sine, int32_t first,
                     int32_t tableCount, float* tables) noexcept {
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

}  // namespace corvane
