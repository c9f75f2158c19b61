// One stored program: the eleven parameter values and a name. The values are atomics:
// parameter changes write them and program changes read them, from any host thread.
#pragma once

#include "LiveValues.h"

namespace corvane {

constexpr int kProgramCount = 128;

struct SynthProgram {
    static constexpr int kNameLength = 24;

    // The table's defaults, named "Basic".
    SynthProgram() noexcept;

    LiveValues values;  // indexed by ParameterIndex
    char name[kNameLength + 1];
};

}  // namespace corvane
