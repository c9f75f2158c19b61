// One stored program: the eleven parameter values and a name.
#pragma once

#include "VstText.h"

namespace corvane {

struct SynthProgram {
    static constexpr int kNameLength = 24;

    SynthProgram() noexcept { vst::vst_strncpy(name, "Basic", kNameLength); }

    float wave1 = 0.0f;
    float detune = 0.0f;
    float level1 = 0.5f;
    float level2 = 0.5f;
    float attack = 0.5f;
    float decay = 0.5f;
    float sustain = 0.0f;
    float release = 0.1f;
    float cutoff = 0.4f;
    float resonance = 0.1f;
    float volume = 0.9f;
    char name[kNameLength + 1];
};

}  // namespace corvane
