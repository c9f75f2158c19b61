// Construction, set-up, identity and capabilities of the instrument.
#include "CorvanePlugin.h"

#include <cstring>
#include <utility>

#include "VstText.h"

namespace corvane {

using namespace vst;

CorvanePlugin::CorvanePlugin(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, kProgramCount, kParameterCount) {
    programs.reset(new SynthProgram[kProgramCount]);
    for (int c = 0; c < kMidiChannelCount; ++c) channelPrograms[std::size_t(c)] = c;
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

std::atomic<float>& CorvanePlugin::live(int index) noexcept {
    static constexpr std::atomic<float> CorvanePlugin::*kLive[kParameterCount] = {
        &CorvanePlugin::wave1,  &CorvanePlugin::detune,    &CorvanePlugin::level1,
        &CorvanePlugin::level2, &CorvanePlugin::volume,    &CorvanePlugin::attack,
        &CorvanePlugin::decay,  &CorvanePlugin::sustain,   &CorvanePlugin::release,
        &CorvanePlugin::cutoff, &CorvanePlugin::resonance,
    };
    return this->*kLive[index];
}

void CorvanePlugin::setSampleRate(float newSampleRate) {
    AudioEffectX::setSampleRate(newSampleRate);
    for (SynthVoice& v : voices) v.setSampleRate(newSampleRate);
    setEngineSampleRate(newSampleRate);
}

void CorvanePlugin::setEngineSampleRate(float rate) noexcept {
    std::shared_ptr<const BandLimitedBank> next;
    try {
        next = BandLimitedBank::shared(rate);
    } catch (...) {
        return;
    }
    for (SynthVoice& v : voices) v.setBank(*next);
    bank = std::move(next);  // the old bank goes once no voice reads it
}

void CorvanePlugin::setBlockSize(VstInt32 newBlockSize) {
    AudioEffectX::setBlockSize(newBlockSize);
    // A voice that cannot get the new size keeps its old buffer and renders in chunks of it.
    for (SynthVoice& v : voices) v.setBlockSize(newBlockSize);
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
    for (const char* yes : {"receiveVstEvents", "receiveVstMidiEvent", "midiProgramNames"})
        if (std::strcmp(text, yes) == 0) return 1;
    return -1;
}

bool CorvanePlugin::getOutputProperties(VstInt32 index, VstPinProperties* properties) {
    if (index >= kOutputCount || properties == nullptr) return false;
    vst_strncpy(properties->label, "Corv ", kVstMaxLabelLen - 1);
    char number[11] = {};
    int2string(index + 1, number, 10);
    vst_strncat(properties->label, number, kVstMaxLabelLen - 1);
    properties->flags = kVstPinIsActive;
    if (index < 2) properties->flags |= kVstPinIsStereo;  // the two outputs are one stereo pair
    return true;
}

}  // namespace corvane
