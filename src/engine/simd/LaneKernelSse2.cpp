// The lane kernel for SSE2, which every x86-64 processor has: two doubles to a register.
// Built with the baseline flags only.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

#include "AdsrEnvelope.h"
#include "Constants.h"
#include "LaneKernels.h"

#define LANE_INLINE inline __attribute__((always_inline))

namespace corvane {
namespace {
namespace sse2 {

// Lanes 0 and 1 sit in lo, 2 and 3 in hi; loads, conversions and masks must all keep that order.
struct D4 {
    __m128d lo, hi;
};
LANE_INLINE D4 toDouble(__m128 x) {
    // The conversion reads only the low two floats, so lanes 2 and 3 are moved down first.
    return {_mm_cvtps_pd(x), _mm_cvtps_pd(_mm_movehl_ps(x, x))};
}
LANE_INLINE __m128 toFloat(D4 x) {
    return _mm_movelh_ps(_mm_cvtpd_ps(x.lo), _mm_cvtpd_ps(x.hi));
}
LANE_INLINE D4 set1(double x) {
    return {_mm_set1_pd(x), _mm_set1_pd(x)};
}
LANE_INLINE D4 loadD(const double* p) {
    return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)};
}
LANE_INLINE D4 add(D4 a, D4 b) {
    return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)};
}
LANE_INLINE D4 sub(D4 a, D4 b) {
    return {_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)};
}
LANE_INLINE D4 mul(D4 a, D4 b) {
    return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)};
}
// Rounds twice, so it matches a fused multiply-add for certain only when the product is exact, as
// it is for two floats widened to double.
LANE_INLINE D4 mulAdd(D4 a, D4 b, D4 c) {
    return add(mul(a, b), c);
}
using FilterMulAdd = SeparateMulAdd;
// Bit l is set when lane l is above upper, at or below atMost, or below below; a NaN sets none. A
// hit in lane 3 alone is 2 from hi, shifted to 8.
LANE_INLINE int changeBits(D4 v, D4 upper, D4 atMost, D4 below) {
    const __m128d lo =
        _mm_or_pd(_mm_or_pd(_mm_cmpgt_pd(v.lo, upper.lo), _mm_cmple_pd(v.lo, atMost.lo)),
                  _mm_cmplt_pd(v.lo, below.lo));
    const __m128d hi =
        _mm_or_pd(_mm_or_pd(_mm_cmpgt_pd(v.hi, upper.hi), _mm_cmple_pd(v.hi, atMost.hi)),
                  _mm_cmplt_pd(v.hi, below.hi));
    return _mm_movemask_pd(lo) | (_mm_movemask_pd(hi) << 2);
}
// Mixes bit by bit, so each lane of mask must be all ones or all zeros.
LANE_INLINE __m128 select(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
// Reads just p[0] and p[1], leaving the upper two lanes zero.
LANE_INLINE __m128 pair(const float* p) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

constexpr int kMixBlocks = 2;

#include "LaneKernel.inc"

}  // namespace sse2
}  // namespace

void renderPieceSse2(const PieceArgs& args) noexcept {
    sse2::runPiece(args);
}

}  // namespace corvane
