// Selecting, naming and listing the 128 programs.
#include "CorvanePlugin.h"
#include "VstText.h"

namespace corvane {

using namespace vst;

void CorvanePlugin::setProgram(VstInt32 program) {
    if (program < 0 || program >= kProgramCount) return;
    curProgram.store(program, std::memory_order_relaxed);
    const SynthProgram& selected = programs[std::size_t(program)];
    // One value after another: a block rendered meanwhile may see some old, some new.
    for (int i = 0; i < kParameterCount; ++i) live.set(i, selected.values.get(i));
}

void CorvanePlugin::setProgramName(char* name) {
    if (name == nullptr) return;
    vst_strncpy(programs[std::size_t(getProgram())].name, name, SynthProgram::kNameLength);
}

void CorvanePlugin::getProgramName(char* name) {
    vst_strncpy(name, programs[std::size_t(getProgram())].name, SynthProgram::kNameLength);
}

bool CorvanePlugin::getProgramNameIndexed(VstInt32 /*category*/, VstInt32 index, char* text) {
    if (index < 0 || index >= kProgramCount || text == nullptr) return false;
    vst_strncpy(text, programs[std::size_t(index)].name, SynthProgram::kNameLength);
    return true;
}

}  // namespace corvane
