// The lane kernel for AVX-512 (F and VL) with FMA: eight lanes to a group, their doubles in one
// register. This source alone is built with -mavx512f -mavx512vl -mavx2 -mfma; LaneRenderer
// calls it only where the processor has all of them. Everything here stays in its own namespace
// or is inlined, so nothing built for AVX-512 stands in for a function the rest of the plug-in
// calls.
//
// Per lane and sample it computes what LaneKernel.inc computes, in the same order and with the
// same roundings: the double expressions of the plain stages, each rounded where they round.
// The only fused multiply-adds are those whose product is exact (both factors floats), as in
// the AVX2 kernel. Table points are read in pairs (point i and its neighbour, one 64-bit load
// per lane), as there: a gather of the eight pairs measured slower on Ice Lake.
// GCC 12 warns of its own AVX-512 headers, whose intrinsics start from an undefined register
// (its bug 105593); nothing here reads one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "AdsrEnvelope.h"
#include "Constants.h"
#include "LaneKernels.h"

#define LANE_INLINE inline __attribute__((always_inline))

namespace corvane {
namespace {
namespace avx512 {

constexpr int kWidth = 8;
using Contribution = float (*)[LaneRenderer::kChunkFrames][kWidth];

struct FusedMulAdd {
    static LANE_INLINE double apply(double a, double b, double c) noexcept {
        return __builtin_fma(a, b, c);
    }
};

LANE_INLINE __m512d toDouble(__m256 x) {
    return _mm512_cvtps_pd(x);
}
LANE_INLINE __m256 toFloat(__m512d x) {
    return _mm512_cvtpd_ps(x);
}

// Points i_l and i_l + 1 of four tables with guard points, one 64-bit load per lane:
// a[l] = t_l[i_l], b[l] = t_l[i_l + 1].
LANE_INLINE void quad(const float* t0, const float* t1, const float* t2, const float* t3, __m128i i,
                      __m128& a, __m128& b) {
    const uint64_t i01 = uint64_t(_mm_cvtsi128_si64(i));
    const uint64_t i23 = uint64_t(_mm_extract_epi64(i, 1));
    const __m128 q0 =
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t0 + uint32_t(i01))));
    const __m128 q1 =
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t1 + (i01 >> 32))));
    const __m128 q2 =
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t2 + uint32_t(i23))));
    const __m128 q3 =
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t3 + (i23 >> 32))));
    const __m128 x = _mm_movelh_ps(q0, q1);
    const __m128 y = _mm_movelh_ps(q2, q3);
    a = _mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
    b = _mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1));
}
// The same for eight tables.
LANE_INLINE void neighbours(const float* const* t, __m256i i, __m256& a, __m256& b) {
    __m128 a0, b0, a1, b1;
    quad(t[0], t[1], t[2], t[3], _mm256_castsi256_si128(i), a0, b0);
    quad(t[4], t[5], t[6], t[7], _mm256_extracti128_si256(i, 1), a1, b1);
    a = _mm256_set_m128(a1, a0);
    b = _mm256_set_m128(b1, b0);
}

// One group of eight lanes over frames samples; sample n of lane l goes to out[n][l]. The same
// per-lane computation as renderGroup in LaneKernel.inc, eight lanes at once, with the same
// share of the pending filter samples spread over the frames.
template <bool kHeld>
LANE_INLINE void renderGroup(LaneRenderer::Lanes& s, int first, int frames, float (*out)[kWidth],
                             StateVariableFilter::Run* filter, float* pending, int count) {
    const int share = std::min(count, frames);
    int spread = 0;
    const __m256 points = _mm256_set1_ps(float(kTableSize));
    const __m256i mask = _mm256_set1_epi32(kTableMask);
    const __m512d oneD = _mm512_set1_pd(1.0);
    __m256 p1 = _mm256_loadu_ps(s.phase1 + first);
    const __m256 step1 = _mm256_loadu_ps(s.step1 + first);
    __m256 p2 = _mm256_loadu_ps(s.phase2 + first);
    const __m256 step2 = _mm256_loadu_ps(s.step2 + first);
    const __m512d gain1 = _mm512_loadu_pd(s.level1 + first);
    const __m512d gain2 = _mm512_loadu_pd(s.level2 + first);
    __m256 e = _mm256_loadu_ps(s.value + first);
    __m512d ed = toDouble(e);
    __m512d coef = _mm512_loadu_pd(s.coef + first);
    __m512d target = _mm512_loadu_pd(s.target + first);
    __m512d upper = _mm512_loadu_pd(s.upper + first);
    __m512d atMost = _mm512_loadu_pd(s.atMost + first);
    __m512d below = _mm512_loadu_pd(s.below + first);
    const float* tables[kWidth];
    for (int l = 0; l < kWidth; ++l) tables[l] = s.table[first + l];

    for (int n = 0; n < frames; ++n) {
        // Oscillator 2 reads, then advances and wraps, taking its next table at a wrap.
        const __m256i w2 = _mm256_cvttps_epi32(p2);
        const __m512d f2 = toDouble(_mm256_sub_ps(p2, _mm256_cvtepi32_ps(w2)));
        __m256 ta, tb;
        neighbours(tables, _mm256_and_si256(w2, mask), ta, tb);
        const __m512d y2 = _mm512_mul_pd(
            _mm512_fmadd_pd(f2, toDouble(tb), _mm512_mul_pd(_mm512_sub_pd(oneD, f2), toDouble(ta))),
            gain2);
        p2 = _mm256_add_ps(p2, step2);
        const __mmask8 wraps = _mm256_cmp_ps_mask(p2, points, _CMP_GT_OQ);
        if (__builtin_expect(wraps != 0, 0)) {
            p2 = _mm256_mask_sub_ps(p2, wraps, p2, points);
            for (int l = 0; l < kWidth; ++l)
                if ((wraps & (1 << l)) != 0) {
                    s.tableIndex[first + l] = s.wrapIndex[first + l];
                    tables[l] = s.wrapTable[first + l];
                }
        }

        // Oscillator 1 wraps, reads and advances, and adds to oscillator 2's float sample.
        p1 = _mm256_mask_sub_ps(p1, _mm256_cmp_ps_mask(p1, points, _CMP_GT_OQ), p1, points);
        const __m256 read = p1;
        p1 = _mm256_add_ps(read, step1);
        const __m256i w1 = _mm256_cvttps_epi32(read);
        const __m512d f1 = toDouble(_mm256_sub_ps(read, _mm256_cvtepi32_ps(w1)));
        __m256 a1, b1;
        neighbours(s.shape + first, _mm256_and_si256(w1, mask), a1, b1);
        const __m512d sa = toDouble(a1);
        const __m512d sb = toDouble(b1);
        const __m512d v1 = _mm512_add_pd(sa, _mm512_mul_pd(f1, _mm512_sub_pd(sb, sa)));
        const __m256 y = toFloat(_mm512_add_pd(_mm512_mul_pd(v1, gain1), toDouble(toFloat(y2))));

        // The envelope steps; a lane that may change state steps again the plain way.
        if constexpr (!kHeld) {
            __m256 next =
                toFloat(_mm512_add_pd(ed, _mm512_mul_pd(_mm512_sub_pd(target, ed), coef)));
            __m512d nextD = toDouble(next);
            const __mmask8 change = _mm512_cmp_pd_mask(nextD, upper, _CMP_GT_OQ) |
                                    _mm512_cmp_pd_mask(nextD, atMost, _CMP_LE_OQ) |
                                    _mm512_cmp_pd_mask(nextD, below, _CMP_LT_OQ);
            if (__builtin_expect(change != 0, 0)) {
                alignas(32) float before[kWidth];
                alignas(32) float after[kWidth];
                _mm256_storeu_ps(before, e);
                _mm256_storeu_ps(after, next);
                for (int l = 0; l < kWidth; ++l) {
                    if ((change & (1 << l)) == 0) continue;
                    AdsrEnvelope& envelope = s.envelope[first + l];
                    envelope.value = before[l];
                    float unit = 1.0f;
                    envelope.process(&unit, 1);
                    after[l] = envelope.value;
                    setEnvelopeLane(s, first + l);
                }
                next = _mm256_loadu_ps(after);
                nextD = toDouble(next);
                coef = _mm512_loadu_pd(s.coef + first);
                target = _mm512_loadu_pd(s.target + first);
                upper = _mm512_loadu_pd(s.upper + first);
                atMost = _mm512_loadu_pd(s.atMost + first);
                below = _mm512_loadu_pd(s.below + first);
            }
            e = next;
            ed = nextD;
        }

        _mm256_storeu_ps(out[n], _mm256_mul_ps(y, e));

        spread += share;
        if (spread >= frames) {
            spread -= frames;
            *pending = filter->step<FusedMulAdd>(*pending);
            ++pending;
            --count;
        }
    }
    if (count > 0) filter->steps<FusedMulAdd>(pending, count);

    _mm256_storeu_ps(s.phase1 + first, p1);
    _mm256_storeu_ps(s.phase2 + first, p2);
    _mm256_storeu_ps(s.value + first, e);
    for (int l = 0; l < kWidth; ++l) s.table[first + l] = tables[l];
}

// o = float(o + c * gain) in double, for one lane's four samples.
LANE_INLINE __m256d mixOne(__m256d o, __m128 c, double gain) {
    return _mm256_cvtps_pd(
        _mm256_cvtpd_ps(_mm256_fmadd_pd(_mm256_cvtps_pd(c), _mm256_set1_pd(gain), o)));
}

// Frames k..k + 4 * kBlocks of the mix: out[k] = float(out[k] + c_l[k] * gain_l) for every
// lane l set in mixing, lanes in ascending order, which is the order of the voices; as in
// LaneKernel.inc, with each group's eight lanes taken as two halves of four.
template <int kBlocks>
LANE_INLINE void mixFrames(uint32_t mixing, int groups, const float* gain,
                           Contribution contribution, int k, float* out) {
    __m256d o[kBlocks];
#pragma GCC unroll 4
    for (int b = 0; b < kBlocks; ++b) o[b] = _mm256_cvtps_pd(_mm_loadu_ps(out + k + 4 * b));
    for (int g = 0; g < groups; ++g) {
        for (int half = 0; half < 2; ++half) {
            const int first = kWidth * g + 4 * half;
            const uint32_t lanes = (mixing >> first) & 15u;
            if (lanes == 0) continue;
            __m128 c[kBlocks][4];
#pragma GCC unroll 4
            for (int b = 0; b < kBlocks; ++b) {
                for (int i = 0; i < 4; ++i)
                    c[b][i] = _mm_loadu_ps(&contribution[g][k + 4 * b + i][4 * half]);
                _MM_TRANSPOSE4_PS(c[b][0], c[b][1], c[b][2], c[b][3]);
            }
#pragma GCC unroll 4
            for (int l = 0; l < 4; ++l) {
                if ((lanes & (1u << l)) == 0) continue;
                const double g1 = double(gain[first + l]);
#pragma GCC unroll 4
                for (int b = 0; b < kBlocks; ++b) o[b] = mixOne(o[b], c[b][l], g1);
            }
        }
    }
#pragma GCC unroll 4
    for (int b = 0; b < kBlocks; ++b) _mm_storeu_ps(out + k + 4 * b, _mm256_cvtpd_ps(o[b]));
}

LANE_INLINE void mixLanes(uint32_t mixing, int groups, const float* gain, Contribution contribution,
                          int frames, float* out) {
    constexpr int kMixBlocks = 4;
    int k = 0;
    for (; k + 4 * kMixBlocks <= frames; k += 4 * kMixBlocks)
        mixFrames<kMixBlocks>(mixing, groups, gain, contribution, k, out);
    for (; k + 4 <= frames; k += 4) mixFrames<1>(mixing, groups, gain, contribution, k, out);
    for (; k < frames; ++k) {
        float o = out[k];
        for (int l = 0; l < kWidth * groups; ++l)
            if (mixing & (1u << l))
                o = float(double(o) +
                          double(contribution[l / kWidth][k][l % kWidth]) * double(gain[l]));
        out[k] = o;
    }
}

// Whether the envelopes of lanes first..first + 7 all hold their values.
LANE_INLINE bool held(const LaneRenderer::Lanes& s, int first) {
    for (int l = first; l < first + kWidth; ++l)
        if (!s.envelope[l].holdsValue()) return false;
    return true;
}

// As runPiece in LaneKernel.inc, in groups of eight lanes: the caller has set up every lane of
// each group of eight (unused ones silent, out of mixing).
LANE_INLINE void runPiece(const PieceArgs& a) {
    const int groups = (a.groups + 1) / 2;
    const Contribution contribution = reinterpret_cast<Contribution>(a.contribution);
    int rendering = 0;
    for (int g = 0; g < groups; ++g) rendering += ((a.mixing >> (kWidth * g)) & 255u) != 0;
    float* pending = a.pending;
    int left = a.filter != nullptr ? a.pendingCount : 0;
    for (int g = 0; g < groups; ++g) {
        if (((a.mixing >> (kWidth * g)) & 255u) == 0) continue;
        const int share = (left + rendering - 1) / rendering;
        if (held(*a.lanes, kWidth * g))
            renderGroup<true>(*a.lanes, kWidth * g, a.frames, contribution[g], a.filter, pending,
                              share);
        else
            renderGroup<false>(*a.lanes, kWidth * g, a.frames, contribution[g], a.filter, pending,
                               share);
        pending += share;
        left -= share;
        --rendering;
    }
    if (left > 0) a.filter->steps<FusedMulAdd>(pending, left);
    mixLanes(a.mixing, groups, a.gain, contribution, a.frames, a.out);
}

}  // namespace avx512
}  // namespace

void renderPieceAvx512(const PieceArgs& args) noexcept {
    avx512::runPiece(args);
}

}  // namespace corvane
