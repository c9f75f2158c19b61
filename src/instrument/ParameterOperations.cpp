// The host's parameter calls: every value is stored unchecked in the live value and the
// current program, and shown by the conversions the host expects.
#include "CorvanePlugin.h"
#include "Parameters.h"
#include "VstText.h"

namespace corvane {

using namespace vst;

namespace {
bool isParameter(VstInt32 index) {
    return index >= 0 && index < kParameterCount;
}
}  // namespace

void CorvanePlugin::setParameter(VstInt32 index, float value) {
    if (!isParameter(index)) return;
    programs[std::size_t(curProgram.load(std::memory_order_relaxed))].values.set(index, value);
    live.set(index, value);
}

float CorvanePlugin::getParameter(VstInt32 index) {
    return isParameter(index) ? live.get(index) : 0.0f;
}

void CorvanePlugin::getParameterName(VstInt32 index, char* text) {
    if (isParameter(index)) vst_strncpy(text, kParameters[index].name, kVstMaxParamStrLen);
}

void CorvanePlugin::getParameterLabel(VstInt32 index, char* text) {
    if (isParameter(index)) vst_strncpy(text, kParameters[index].label, kVstMaxParamStrLen);
}

void CorvanePlugin::getParameterDisplay(VstInt32 index, char* text) {
    if (text == nullptr) return;
    text[0] = 0;
    if (!isParameter(index)) return;
    parameterDisplay(index, live.get(index), text, kVstMaxParamStrLen);
}

}  // namespace corvane
