// Lane rendering: the voices' stages fused into one pass over four voices at a time, compiled
// once for SSE2 and once for AVX2, chosen at run time.
#include "LaneRenderer.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "BandLimitedBank.h"
#include "CpuFeatures.h"
#include "Numeric.h"
#include "StateVariableFilter.h"
#include "SynthVoice.h"
#include "WaveTables.h"

#define CORVANE_WIDE_LANES CORVANE_AVX2_PATHS

namespace corvane {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The envelope's bounds, as AdsrEnvelope compares with them.
constexpr float kAttackEnd = 0.99f;
constexpr float kThreshold = 0.001f;
// Below this many frames a piece is not split to shorten the filter's tail.
constexpr int kTailFrames = 16;

struct PieceArgs {
    LaneRenderer::Lanes* lanes;
    int groups;
    int frames;
    float (*contribution)[LaneRenderer::kChunkFrames][4];
    uint32_t mixing;  // bit l: lane l runs in this piece and is added into the mix
    const float* gain;
    float* out;
    // When filter is set, pendingCount samples at pending, already mixed, to filter in place.
    StateVariableFilter::Run* filter;
    float* pending;
    int pendingCount;
};

#define LANE_INLINE inline __attribute__((always_inline))

// SSE2: two doubles to a register.
namespace baseline {

struct D4 {
    __m128d lo, hi;
};
LANE_INLINE D4 toDouble(__m128 x) {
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
LANE_INLINE D4 mulAdd(D4 a, D4 b, D4 c) {
    return add(mul(a, b), c);
}
using FilterMulAdd = SeparateMulAdd;
LANE_INLINE int changeBits(D4 v, D4 upper, D4 atMost, D4 below) {
    const __m128d lo =
        _mm_or_pd(_mm_or_pd(_mm_cmpgt_pd(v.lo, upper.lo), _mm_cmple_pd(v.lo, atMost.lo)),
                  _mm_cmplt_pd(v.lo, below.lo));
    const __m128d hi =
        _mm_or_pd(_mm_or_pd(_mm_cmpgt_pd(v.hi, upper.hi), _mm_cmple_pd(v.hi, atMost.hi)),
                  _mm_cmplt_pd(v.hi, below.hi));
    return _mm_movemask_pd(lo) | (_mm_movemask_pd(hi) << 2);
}
LANE_INLINE __m128 select(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
LANE_INLINE __m128 pair(const float* p) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

constexpr int kMixBlocks = 2;

#include "LaneKernel.inc"

void run(const PieceArgs& a) {
    runPiece(a);
}

}  // namespace baseline

#if CORVANE_WIDE_LANES
// A fused multiply-add for the filter's step, whose template is compiled for the processor at
// large: inlined into the AVX2 kernels it becomes their FMA instruction.
struct FusedMulAdd {
    static LANE_INLINE double apply(double a, double b, double c) noexcept {
        return __builtin_fma(a, b, c);
    }
};

// Everything up to the matching pop is compiled for AVX2; clang spells it its own way.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
// AVX2 and FMA: four doubles to a register.
namespace wide {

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

void run(const PieceArgs& a) {
    runPiece(a);
}

}  // namespace wide
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

}  // namespace

void setEnvelopeLane(LaneRenderer::Lanes& s, int lane) noexcept {
    const AdsrEnvelope& e = s.envelope[lane];
    double coef = 0.0, target = 0.0, upper = kInfinity, atMost = -kInfinity, below = -kInfinity;
    switch (e.state) {
        case Attack:
            coef = double(e.attackCoef);
            target = 1.0;
            upper = double(kAttackEnd);
            break;
        case Decay:
            coef = double(e.decayCoef);
            atMost = double(e.sustainLevel) + double(kThreshold);
            break;
        case Sustain:
            // A sustain level of 0 ends the note at the next sample.
            if (e.sustainLevel == 0.0f) below = kInfinity;
            break;
        case Release:
            coef = double(e.releaseCoef);
            below = double(kThreshold);
            break;
        case Idle:
        default:
            break;
    }
    s.coef[lane] = coef;
    s.target[lane] = target;
    s.upper[lane] = upper;
    s.atMost[lane] = atMost;
    s.below[lane] = below;
}

LaneRenderer::LaneRenderer() noexcept : path_(bestPath()) {}

bool LaneRenderer::wideSupported() noexcept {
    return avx2Available() && fmaAvailable();
}

LaneRenderer::Path LaneRenderer::bestPath() noexcept {
    return wideSupported() ? Path::Wide : Path::Baseline;
}

void LaneRenderer::setPath(Path newPath) noexcept {
    path_ = newPath == Path::Wide && !wideSupported() ? Path::Baseline : newPath;
}

bool LaneRenderer::lanesHold(const SynthVoice& voice) const noexcept {
    const auto within = [](double x, double low, double high) { return x >= low && x <= high; };
    const AdsrEnvelope& e = voice.envelope;
    return within(voice.osc1.level, 0.0, 0.5) && within(voice.osc2.level, 0.0, 0.5) &&
           within(voice.gain(), 0.0, 1.0) && within(e.attackCoef, 0.0, 1.0) &&
           within(e.decayCoef, 0.0, 1.0) && within(e.releaseCoef, 0.0, 1.0) &&
           within(e.sustainLevel, 0.0, 1.0) && within(e.value, 0.0, 1.0) &&
           within(voice.osc1.phase, 0.0, 2.0 * kTableSize) &&
           within(voice.osc1.increment, 0.0, kTableSize) &&
           within(voice.osc2.phase, 0.0, kTableSize) &&
           within(voice.osc2.increment, 0.0, kTableSize);
}

void LaneRenderer::load(int l, const SynthVoice& voice) noexcept {
    const TableOscillator& o1 = voice.osc1;
    const BandLimitedOscillator& o2 = voice.osc2;
    lanes.phase1[l] = o1.phase;
    lanes.step1[l] = o1.increment;
    lanes.level1[l] = double(o1.level);
    lanes.shape[l] = o1.shape;
    lanes.phase2[l] = o2.phase;
    lanes.step2[l] = o2.increment;
    lanes.level2[l] = double(o2.level);
    lanes.table[l] = o2.table;
    lanes.tableIndex[l] = o2.tableIndex;
    // Every wrap in a block takes the same table: the one for the oscillator's increment.
    const BandLimitedBank& bank = o2.currentBank();
    lanes.wrapIndex[l] = bank.lookup(truncToInt(double(o2.mapScale) * double(o2.increment)));
    lanes.wrapTable[l] = bank.table(lanes.wrapIndex[l]);
    lanes.envelope[l] = voice.envelope;
    lanes.value[l] = voice.envelope.value;
    setEnvelopeLane(lanes, l);
    gain[l] = voice.gain();
}

void LaneRenderer::store(int l, SynthVoice& voice) const noexcept {
    voice.osc1.phase = lanes.phase1[l];
    voice.osc2.phase = lanes.phase2[l];
    voice.osc2.table = lanes.table[l];
    voice.osc2.tableIndex = lanes.tableIndex[l];
    voice.envelope.state = lanes.envelope[l].state;
    voice.envelope.value = lanes.value[l];
}

void LaneRenderer::restore(int l) noexcept {
    lanes.phase1[l] = saved.phase1[l];
    lanes.phase2[l] = saved.phase2[l];
    lanes.value[l] = saved.value[l];
    lanes.table[l] = saved.table[l];
    lanes.tableIndex[l] = saved.tableIndex[l];
    lanes.envelope[l] = saved.envelope[l];
    setEnvelopeLane(lanes, l);
}

void LaneRenderer::render(SynthVoice* const* voices, int count, float* out, int frames,
                          StateVariableFilter* filter) noexcept {
    if (frames <= 0) return;
    count = std::clamp(count, 0, kVoiceCount);
    bool plain = path_ == Path::Reference ||
                 count < (path_ == Path::Wide ? kMinWideVoices : kMinBaselineVoices);
    for (int i = 0; i < count && !plain; ++i) plain = !lanesHold(*voices[i]);
    if (plain) {
        for (int i = 0; i < count; ++i) voices[i]->render(out, frames);
        if (filter != nullptr) filter->process(out, frames);
        return;
    }

    // Voices still waiting past this block only count down; the others take lanes in order.
    SynthVoice* laneVoice[kVoiceCount];
    int laneCount = 0;
    for (int i = 0; i < count; ++i) {
        SynthVoice& voice = *voices[i];
        if (voice.startDelay >= frames) {
            voice.startDelay -= frames;
            continue;
        }
        begin[laneCount] = std::max(voice.startDelay, 0);
        load(laneCount, voice);
        laneVoice[laneCount++] = &voice;
    }
    if (laneCount == 0) {
        if (filter != nullptr) filter->process(out, frames);
        return;
    }
    // Unused lanes of the last group play silence from a valid table; nothing reads them.
    const int groups = (laneCount + 3) / 4;
    for (int l = laneCount; l < 4 * groups; ++l) {
        lanes.phase1[l] = lanes.step1[l] = lanes.phase2[l] = lanes.step2[l] = 0.0f;
        lanes.level1[l] = lanes.level2[l] = 0.0;
        lanes.shape[l] = WaveTables::get().sawtooth;
        lanes.table[l] = lanes.wrapTable[l] = lanes.table[0];
        lanes.envelope[l] = AdsrEnvelope();
        lanes.value[l] = 0.0f;
        setEnvelopeLane(lanes, l);
    }

    void (*const renderPiece)(const PieceArgs&) =
#if CORVANE_WIDE_LANES
        path_ == Path::Wide ? wide::run :
#endif
                            baseline::run;

    // Each piece is filtered while the next one renders; the last one after the loop.
    StateVariableFilter::Run filtering =
        filter != nullptr ? StateVariableFilter::Run(*filter) : StateVariableFilter::Run();
    float* pending = out;
    int pendingCount = 0;
    int from = 0;
    while (from < frames) {
        // A piece ends where the next voice starts, so every lane in it runs from its start.
        int to = std::min(frames, from + kChunkFrames);
        // What the last piece leaves is filtered with nothing beside it, so the block ends in
        // ever shorter pieces, each long enough to hide the filter of the one before.
        if (filter != nullptr && to == frames && to - from > kTailFrames)
            to = from + std::max(kTailFrames, (to - from) / 2);
        uint32_t mixing = 0;
        bool waiting = false;
        for (int l = 0; l < laneCount; ++l) {
            if (begin[l] > from) {
                to = std::min(to, int(begin[l]));
                waiting = true;
            } else {
                mixing |= 1u << l;
            }
        }
        if (waiting) saved = lanes;
        const PieceArgs args{
            &lanes,  groups,      to - from,  contribution,
            mixing,  gain,        out + from, filter != nullptr ? &filtering : nullptr,
            pending, pendingCount};
        renderPiece(args);
        pending = out + from;
        pendingCount = to - from;
        if (waiting)
            for (int l = 0; l < laneCount; ++l)
                if (begin[l] > from) restore(l);
        from = to;
    }

    if (filter != nullptr) {
        filtering.steps(pending, pendingCount);
        filtering.save(*filter);
    }

    for (int l = 0; l < laneCount; ++l) {
        store(l, *laneVoice[l]);
        if (begin[l] > 0) laneVoice[l]->startDelay = 0;
    }
}

}  // namespace corvane
