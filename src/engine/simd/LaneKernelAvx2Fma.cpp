// The lane kernel for AVX2 with FMA: four doubles to a register. This source alone is built
// with -mavx2 -mfma; LaneRenderer calls it only where the processor has both. Everything here
// stays in its own namespace or is inlined, so nothing built for AVX2 stands in for a function
// the rest of the plug-in calls.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "AdsrEnvelope.h"
#include "Constants.h"
#include "LaneKernels.h"

#define LANE_INLINE inline __attribute__((always_inline))

namespace corvane {
namespace {
namespace avx2fma {

// A fused multiply-add for the filter's step: the product of two floats is exact in double,
// so one rounding gives the bits of two.
struct FusedMulAdd {
    static LANE_INLINE double apply(double a, double b, double c) noexcept {
        return __builtin_fma(a, b, c);
    }
};

using D4 = __m256d;
LANE_INLINE D4 toDouble(__m128 x) {
    return _mm256_cvtps_pd(x);
}
LANE_INLINE __m128 toFloat(D4 x) {
    return _mm256_cvtpd_ps(x);
}
LANE_INLINE D4 set1(double x) {
    return _mm256_set1_pd(x);
}
LANE_INLINE D4 loadD(const double* p) {
    return _mm256_loadu_pd(p);
}
LANE_INLINE D4 add(D4 a, D4 b) {
    return _mm256_add_pd(a, b);
}
LANE_INLINE D4 sub(D4 a, D4 b) {
    return _mm256_sub_pd(a, b);
}
LANE_INLINE D4 mul(D4 a, D4 b) {
    return _mm256_mul_pd(a, b);
}
LANE_INLINE D4 mulAdd(D4 a, D4 b, D4 c) {
    return _mm256_fmadd_pd(a, b, c);
}
using FilterMulAdd = FusedMulAdd;
LANE_INLINE int changeBits(D4 v, D4 upper, D4 atMost, D4 below) {
    return _mm256_movemask_pd(_mm256_or_pd(
        _mm256_or_pd(_mm256_cmp_pd(v, upper, _CMP_GT_OQ), _mm256_cmp_pd(v, atMost, _CMP_LE_OQ)),
        _mm256_cmp_pd(v, below, _CMP_LT_OQ)));
}
LANE_INLINE __m128 select(__m128 mask, __m128 a, __m128 b) {
    return _mm_blendv_ps(b, a, mask);
}
LANE_INLINE __m128 pair(const float* p) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

constexpr int kMixBlocks = 4;

#include "LaneKernel.inc"

}  // namespace avx2fma
}  // namespace

void renderPieceAvx2Fma(const PieceArgs& args) noexcept {
    avx2fma::runPiece(args);
}

}  // namespace corvane
