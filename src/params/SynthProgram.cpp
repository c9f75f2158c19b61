// A new program.
#include "SynthProgram.h"

#include "Parameters.h"
#include "VstText.h"

namespace corvane {

// Fills every value from the parameter table, then writes the name, bounded by kNameLength.
SynthProgram::SynthProgram() noexcept {
    for (int i = 0; i < kParameterCount; ++i) values.set(i, kParameters[i].defaultValue);
    vst::vst_strncpy(name, "Basic", kNameLength);
}

}  // namespace corvane
