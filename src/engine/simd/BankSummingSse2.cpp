// The bank's group sums in SSE2: two tables to a register. Built with the baseline flags.
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "BankKernels.h"
#include "Constants.h"

namespace corvane {

// Carries eight points through the whole chain over h in registers before storing them, so memory
// is written once per pass. The aligned loads hold because each harmonic's two weights fill 16
// bytes.
void sumGroupSse2(const double* weights, int32_t top, const double* sine, int32_t first,
                  int32_t tableCount, float* tables) noexcept {
    constexpr uint32_t kMask = uint32_t(kTableMask);
    for (int m0 = 0; m0 < kTableSize; m0 += kPointsPerPass) {
        __m128 sum[kPointsPerPass];
        for (int i = 0; i < kPointsPerPass; ++i) sum[i] = _mm_setzero_ps();
        uint32_t base = 0;  // (m0 * h) & mask
        for (int32_t h = 1; h <= top; ++h) {
            // Adding m0 once per harmonic gives m0 * h without a multiply: at m0 = 8, h = 3 base
            // is 24, and the points read 24, 27, up to 45.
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
        // The conversion zeroes the upper two floats, so a lane count of 2 keeps those zeros out
        // of the next group's tables.
        storeGroup(out, first, tableCount, 2, m0, tables);
    }
}

}  // namespace corvane
