// Answers to the hosts' MIDI program-name queries: General MIDI on every channel, one drum
// kit on the tenth. Descriptive only; program changes do not change the sound.
#include "CorvanePlugin.h"
#include "GeneralMidi.h"
#include "VstText.h"

namespace corvane {

using namespace vst;

namespace {

// Leaves the last character of a name field for the terminating zero.
constexpr VstInt32 kNameLimit = kVstMaxNameLen - 1;

// Outside the drum channel, program indexes the name table unchecked, so callers must pass 0..127.
// thisProgramIndex is left to them as well.
void fillMidiProgramName(VstInt32 channel, VstInt32 program, MidiProgramName* record) {
    // In VST 2.4, -1 in the bank bytes means that no bank is given.
    record->midiBankMsb = char(-1);
    record->midiBankLsb = char(-1);
    record->reserved = 0;
    record->flags = 0;
    // The drum channel ignores program: each index describes the same kit, as program 0.
    if (channel == kDrumChannel) {
        vst_strncpy(record->name, "Standard", kNameLimit);
        record->midiProgram = 0;
        record->parentCategoryIndex = 0;
    } else {
        vst_strncpy(record->name, kGmProgramNames[program], kNameLimit);
        record->midiProgram = char(int8_t(program));
        record->parentCategoryIndex = gmCategoryOf(program);
    }
}

}  // namespace

// The host puts the wanted program in thisProgramIndex; the result is the number of programs on
// the channel, or 0 when nothing was filled in.
VstInt32 CorvanePlugin::getMidiProgramName(VstInt32 channel, MidiProgramName* record) {
    if (record == nullptr) return 0;
    const VstInt32 program = record->thisProgramIndex;
    if (program < 0 || program >= 128) return 0;
    fillMidiProgramName(channel, program, record);
    return channel == kDrumChannel ? 1 : 128;
}

VstInt32 CorvanePlugin::getCurrentMidiProgram(VstInt32 channel, MidiProgramName* record) {
    // The channel is checked before it indexes channelPrograms; -1 reports failure because 0 is a
    // valid program.
    if (channel < 0 || channel >= kMidiChannelCount || record == nullptr) return -1;
    const VstInt32 program = channelPrograms[std::size_t(channel)];
    record->thisProgramIndex = program;
    fillMidiProgramName(channel, program, record);
    return program;
}

VstInt32 CorvanePlugin::getMidiProgramCategory(VstInt32 channel, MidiProgramCategory* record) {
    if (record == nullptr) return 0;
    // -1 marks a top-level category, one without a parent.
    record->parentCategoryIndex = -1;
    record->flags = 0;
    if (channel == kDrumChannel) {
        vst_strncpy(record->name, "Drums", kNameLimit);
        return 1;
    }
    const VstInt32 category = record->thisCategoryIndex;
    if (category >= 0 && category < kGmCategoryCount)
        vst_strncpy(record->name, kGmCategoryNames[category], kNameLimit);
    else
        record->name[0] = 0;
    // The count is returned even for an index out of range, which only gets an empty name.
    return kGmCategoryCount;
}

bool CorvanePlugin::hasMidiProgramsChanged(VstInt32 /*channel*/) {
    // The names are constants and channelPrograms is set only in the constructor, so there is no
    // change to report.
    return false;
}

bool CorvanePlugin::getMidiKeyName(VstInt32 /*channel*/, MidiKeyName* record) {
    if (record == nullptr) return false;
    record->keyName[0] = 0;  // no key has a name of its own
    record->reserved = 0;
    record->flags = 0;
    return false;
}

}  // namespace corvane
