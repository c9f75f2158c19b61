// The voices of one block rendered side by side, four to a vector, with the plain voice render
// as the reference it reproduces bit for bit.
#pragma once

#include <cstdint>

#include "AdsrEnvelope.h"
#include "Constants.h"

namespace corvane {

class StateVariableFilter;
class SynthVoice;

// render() adds voices into a mix exactly as calling SynthVoice::render on each of them in turn
// would: the same samples, the same voice state afterwards. Each voice's oscillators, envelope
// and gain run in one pass, in vector lanes of four voices; every sample keeps the double
// expressions and float roundings of the plain stages, and the voices are added into each
// mix sample one after the other in the order given.
//
// The lanes hold for voices whose levels, envelope coefficients, sustain level and envelope
// value lie in their nominal ranges (what parameters in 0..1 give). A block with any voice
// outside them is rendered by the plain voices, which define the results there.
class LaneRenderer {
  public:
    enum class Path : int32_t {
        Reference,  // SynthVoice::render, voice after voice
        Baseline,   // lanes in SSE2, which every x86-64 has
        Wide,       // lanes in AVX2 with FMA, where the processor has both
        Widest,     // lanes eight to a group in AVX-512 (F, VL), where the processor has it too;
                    // a block with four voices or fewer in lanes runs the Wide kernel
    };

    // Frames each lane pass covers; longer blocks are rendered in pieces of this size.
    static constexpr int kChunkFrames = 128;
    // Fewer sounding voices than this leave so much of a vector idle that the plain voices are
    // faster: the lanes win from two voices on in AVX2, from three in SSE2.
    static constexpr int kMinWideVoices = 2;
    static constexpr int kMinBaselineVoices = 3;
    // Lanes the Widest path needs before it takes groups of eight rather than of four.
    static constexpr int kMinWidestLanes = 5;

    LaneRenderer() noexcept;
    LaneRenderer(const LaneRenderer&) = delete;
    LaneRenderer& operator=(const LaneRenderer&) = delete;

    // Whether this build has the Baseline kernel (x86-64 only), and whether this processor also
    // runs the Wide one, and the Widest one.
    static bool baselineSupported() noexcept;
    static bool wideSupported() noexcept;
    static bool widestSupported() noexcept;
    // Widest where supported, else Wide where supported, else Baseline where built, else
    // Reference.
    static Path bestPath() noexcept;

    // Widest asked for where it is not supported gives Wide; Wide where it is not supported
    // gives Baseline; Baseline where it is not built gives Reference.
    void setPath(Path newPath) noexcept;
    Path path() const noexcept { return path_; }

    // Adds voices[0], voices[1], ... voices[count - 1], in that order, into out[0..frames),
    // as voices[i]->render(out, frames) one after the other would, and then, given a filter,
    // filters out[0..frames) as filter->process(out, frames) would. Allocates nothing.
    void render(SynthVoice* const* voices, int count, float* out, int frames,
                StateVariableFilter* filter = nullptr) noexcept;

    // Per voice, what the lanes carry; public for the kernels (LaneKernels.h).
    struct Lanes {
        float phase1[kVoiceCount];
        float step1[kVoiceCount];
        float phase2[kVoiceCount];
        float step2[kVoiceCount];
        double level1[kVoiceCount];
        double level2[kVoiceCount];
        float value[kVoiceCount];
        // v' = v + (target - v) * coef for the segment the envelope is in, and the bounds
        // that make a sample a possible state change: v' > upper, v' <= atMost, v' < below.
        double coef[kVoiceCount];
        double target[kVoiceCount];
        double upper[kVoiceCount];
        double atMost[kVoiceCount];
        double below[kVoiceCount];
        const float* shape[kVoiceCount];
        const float* table[kVoiceCount];
        const float* wrapTable[kVoiceCount];
        int32_t tableIndex[kVoiceCount];
        int32_t wrapIndex[kVoiceCount];
        AdsrEnvelope envelope[kVoiceCount];  // state, coefficients and sustain of each voice
    };

  private:
    bool lanesHold(const SynthVoice& voice) const noexcept;
    void load(int lane, const SynthVoice& voice) noexcept;
    void store(int lane, SynthVoice& voice) const noexcept;
    void restore(int lane) noexcept;
    void renderLanes(int laneCount, int frames) noexcept;

    Path path_;
    Lanes lanes{};
    Lanes saved{};  // lanes whose voices have not started yet, while a piece runs
    int32_t begin[kVoiceCount] = {};
    float gain[kVoiceCount] = {};
    float contribution[kVoiceCount / 4][kChunkFrames][4] = {};
};

// Sets the envelope terms of lanes.{coef, target, upper, atMost, below}[lane] for the state of
// lanes.envelope[lane].
void setEnvelopeLane(LaneRenderer::Lanes& lanes, int lane) noexcept;

}  // namespace corvane
