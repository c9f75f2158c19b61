// One stored program: the eleven parameter values and a name. The values are atomics:
// parameter changes write them and program changes read them, from any host thread.
#pragma once

#include <atomic>

#include "VstText.h"

namespace corvane {

struct SynthProgram {
    static constexpr int kNameLength = 24;

    SynthProgram() noexcept { vst::vst_strncpy(name, "Basic", kNameLength); }

    std::atomic<float> wave1{0.0f};
    std::atomic<float> detune{0.0f};
    std::atomic<float> level1{0.5f};
    std::atomic<float> level2{0.5f};
    std::atomic<float> attack{0.5f};
    std::atomic<float> decay{0.5f};
    std::atomic<float> sustain{0.0f};
    std::atomic<float> release{0.1f};
    std::atomic<float> cutoff{0.4f};
    std::atomic<float> resonance{0.1f};
    std::atomic<float> volume{0.9f};
    char name[kNameLength + 1];
};

}  // namespace corvane
