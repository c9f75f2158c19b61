// What LaneRenderer hands its kernels, and the kernels built for each instruction set. Only
// LaneRenderer.cpp and the kernel sources include this.
#pragma once

#include <cstdint>

#include "LaneRenderer.h"
#include "StateVariableFilter.h"

namespace corvane {

// One piece of a block: every group of four lanes over frames samples, the filter's share of
// the previous piece alongside, then the mix.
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

#if CORVANE_X86_KERNELS
// LaneKernelSse2.cpp: two doubles to a register, for every x86-64.
void renderPieceSse2(const PieceArgs& args) noexcept;
// LaneKernelAvx2Fma.cpp: four doubles to a register; only where the processor has both.
void renderPieceAvx2Fma(const PieceArgs& args) noexcept;
// LaneKernelAvx512.cpp: eight lanes to a group, eight doubles to a register; only where the
// processor has AVX-512 F and VL besides AVX2 and FMA. Every lane of each group of eight must
// be set up (groups counts groups of four, as for the others, rounded up to a whole eight).
void renderPieceAvx512(const PieceArgs& args) noexcept;
#endif

}  // namespace corvane
