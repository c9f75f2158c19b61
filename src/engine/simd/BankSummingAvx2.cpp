// The bank's group sums in AVX2: four tables to a register. This source alone is built with
// -mavx2; BankSumming calls it only where the processor has AVX2.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "BankKernels.h"
#include "Constants.h"

namespace corvane {

void sumGroupAvx2(const double* weights, int32_t top, const double* sine, int32_t first,
                  int32_t tableCount, float* tables) noexcept {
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

}  // namespace corvane
