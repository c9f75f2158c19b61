// Lane rendering: which voices take lanes, the pieces a block is cut into, and the kernel
// that runs them, chosen at run time among those built for this processor family.
#include "LaneRenderer.h"

#include <algorithm>
#include <cstring>

#include "BandLimitedBank.h"
#include "CpuFeatures.h"
#include "LaneKernels.h"
#include "Numeric.h"
#include "StateVariableFilter.h"
#include "SynthVoice.h"
#include "WaveTables.h"

namespace corvane {

namespace {
// Below this many frames a piece is not split to shorten the filter's tail.
constexpr int kTailFrames = 16;
}  // namespace

void setEnvelopeLane(LaneRenderer::Lanes& s, int lane) noexcept {
    const AdsrEnvelope::Segment segment = s.envelope[lane].segment();
    s.coef[lane] = segment.coef;
    s.target[lane] = segment.target;
    s.upper[lane] = segment.upper;
    s.atMost[lane] = segment.atMost;
    s.below[lane] = segment.below;
}

LaneRenderer::LaneRenderer() noexcept : path_(bestPath()) {}

bool LaneRenderer::baselineSupported() noexcept {
    return CORVANE_X86_KERNELS != 0;
}

bool LaneRenderer::wideSupported() noexcept {
    return baselineSupported() && avx2Available() && fmaAvailable();
}

bool LaneRenderer::widestSupported() noexcept {
    return wideSupported() && avx512Available();
}

LaneRenderer::Path LaneRenderer::bestPath() noexcept {
    if (widestSupported()) return Path::Widest;
    if (wideSupported()) return Path::Wide;
    return baselineSupported() ? Path::Baseline : Path::Reference;
}

void LaneRenderer::setPath(Path newPath) noexcept {
    if (newPath == Path::Widest && !widestSupported()) newPath = Path::Wide;
    if (newPath == Path::Wide && !wideSupported()) newPath = Path::Baseline;
    if (newPath == Path::Baseline && !baselineSupported()) newPath = Path::Reference;
    path_ = newPath;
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
                 count < (path_ == Path::Baseline ? kMinBaselineVoices : kMinWideVoices);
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
    const bool eights = path_ == Path::Widest && laneCount >= kMinWidestLanes;
    const int groups = eights ? 2 * ((laneCount + 7) / 8) : (laneCount + 3) / 4;
    for (int l = laneCount; l < 4 * groups; ++l) {
        lanes.phase1[l] = lanes.step1[l] = lanes.phase2[l] = lanes.step2[l] = 0.0f;
        lanes.level1[l] = lanes.level2[l] = 0.0;
        lanes.shape[l] = WaveTables::get().sawtooth;
        lanes.table[l] = lanes.wrapTable[l] = lanes.table[0];
        lanes.envelope[l] = AdsrEnvelope();
        lanes.value[l] = 0.0f;
        setEnvelopeLane(lanes, l);
    }

#if CORVANE_X86_KERNELS
    void (*const renderPiece)(const PieceArgs&) noexcept = eights ? renderPieceAvx512
                                                           : path_ == Path::Baseline
                                                               ? renderPieceSse2
                                                               : renderPieceAvx2Fma;
#else
    // Not reached: without kernels every path is the plain one.
    void (*const renderPiece)(const PieceArgs&) noexcept = nullptr;
#endif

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
