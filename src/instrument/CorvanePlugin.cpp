// Construction, set-up, identity and capabilities of the instrument.
#include "CorvanePlugin.h"

#include <cstring>

#include "VstText.h"

namespace corvane {

using namespace vst;

// The class declares live before synth, so live already exists when the Synth is handed it and is
// destroyed after it; keep that member order.
CorvanePlugin::CorvanePlugin(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, kProgramCount, kParameterCount), synth(live) {
    programs.reset(new SynthProgram[kProgramCount]);
    // Channel 3 gets program 3, for instance, and getCurrentMidiProgram later answers with it.
    for (int c = 0; c < kMidiChannelCount; ++c) channelPrograms[std::size_t(c)] = c;
    // Copies the values of program 0 into live, so the programs must be allocated first.
    setProgram(0);
    setNumInputs(0);
    setNumOutputs(kOutputCount);
    canProcessReplacing(true);
    isSynth(true);
    setUniqueID(kUniqueId);
}

CorvanePlugin::~CorvanePlugin() {
    programs.reset();
}

void CorvanePlugin::setSampleRate(float newSampleRate) {
    AudioEffectX::setSampleRate(newSampleRate);
    // No lock guards synth here; the call relies on processing being suspended.
    synth.setSampleRate(newSampleRate);
}

void CorvanePlugin::setBlockSize(VstInt32 newBlockSize) {
    AudioEffectX::setBlockSize(newBlockSize);
    synth.setBlockSize(newBlockSize);
}

bool CorvanePlugin::getEffectName(char* name) {
    if (name == nullptr) return false;
    vst_strncpy(name, "Corvane", kVstMaxEffectNameLen);
    return true;
}

bool CorvanePlugin::getVendorString(char* text) {
    if (text == nullptr) return false;
    vst_strncpy(text, "Ostreva", kVstMaxVendorStrLen);
    return true;
}

bool CorvanePlugin::getProductString(char* text) {
    if (text == nullptr) return false;
    vst_strncpy(text, "Corvane Instrument", kVstMaxProductStrLen);
    return true;
}

VstInt32 CorvanePlugin::canDo(char* text) {
    if (text == nullptr) return -1;
    // The match is exact and case-sensitive. An unlisted string gets -1, which in VST 2.4 is a
    // definite no, where 0 would mean "don't know".
    for (const char* yes : {"receiveVstEvents", "receiveVstMidiEvent", "midiProgramNames"})
        if (std::strcmp(text, yes) == 0) return 1;
    return -1;
}

bool CorvanePlugin::getOutputProperties(VstInt32 index, VstPinProperties* properties) {
    if (index >= kOutputCount || properties == nullptr) return false;
    vst_strncpy(properties->label, "Corv ", kVstMaxLabelLen - 1);
    // Room for the ten digits of the largest 32-bit number and the terminator.
    char number[11] = {};
    // Labels count from 1: index 0 gives "Corv 1", index 1 "Corv 2".
    int2string(index + 1, number, 10);
    vst_strncat(properties->label, number, kVstMaxLabelLen - 1);
    properties->flags = kVstPinIsActive;
    if (index < 2) properties->flags |= kVstPinIsStereo;  // the two outputs are one stereo pair
    return true;
}

}  // namespace corvane
