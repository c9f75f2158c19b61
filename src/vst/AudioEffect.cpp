// Record set-up and opcode routing of the plug-in base classes.
#include "AudioEffect.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "VstText.h"

namespace vst {

// Connects a host that knows only the AEffect record to a C++ object. The constructor fills the
// record with static entries and stores the object's own address in it; the working entries
// recover the instance from there and call a virtual method inside a try block. For an
// AudioEffectX, opcodes reach its dispatcher first, which answers 25 to 79 and hands the others to
// AudioEffect. The record's flags are shared state: they tell the host what the plug-in can do and
// also steer resume and getPlugCategory.
AudioEffect::AudioEffect(audioMasterCallback master, VstInt32 programs, VstInt32 params)
    : numPrograms(programs), numParams(params), audioMaster(master) {
    // Zeroing has to come first: flags, the reserved fields and initialDelay are not set below and
    // must start at 0.
    std::memset(&cEffect, 0, sizeof cEffect);
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEntry;
    // This entry and the one for processDoubleReplacing have empty bodies, so a host that calls
    // them finds a valid function that leaves the outputs untouched.
    cEffect.process = processEntry;
    cEffect.setParameter = setParameterEntry;
    cEffect.getParameter = getParameterEntry;
    cEffect.numPrograms = programs;
    cEffect.numParams = params;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    // The way back from record to instance, read by instanceOf in each working entry.
    cEffect.object = this;
    // A default that stays until a derived class calls setUniqueID.
    cEffect.uniqueID = fourCharCode('N', 'o', 'E', 'f');
    cEffect.version = 1;
    cEffect.processReplacing = processReplacingEntry;
    cEffect.processDoubleReplacing = processDoubleEntry;
}

// The record is a member, so the pointer given out by getAeffect ends with the instance.
AudioEffect::~AudioEffect() = default;

// Changes one bit and keeps the other flags, so the capability calls can come in any order.
void AudioEffect::canProcessReplacing(bool state) noexcept {
    if (state)
        cEffect.flags |= effFlagsCanReplacing;
    else
        cEffect.flags &= ~effFlagsCanReplacing;
}

void AudioEffect::isSynth(bool state) noexcept {
    if (state)
        cEffect.flags |= effFlagsIsSynth;
    else
        cEffect.flags &= ~effFlagsIsSynth;
}

VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt) noexcept {
    if (audioMaster == nullptr) return 0;
    // The record's address goes along so that the host can tell which instance is calling.
    return audioMaster(&cEffect, opcode, index, value, ptr, opt);
}

// Writes an empty string, so the host's buffer does not keep old text when a plug-in has no names.
void AudioEffect::getProgramName(char* name) {
    if (name != nullptr) *name = 0;
}

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt) {
    // What ptr points to depends on the opcode; this view serves the ones that exchange text.
    char* const text = static_cast<char*>(ptr);
    switch (opcode) {
        case effOpen:
            open();
            break;
        case effClose:
            close();
            break;
        // value is pointer-sized: it is compared whole, never cut to 32 bits on the way, so
        // no value beyond them can pass for a program number or a block size.
        case effSetProgram:
            // Every negative value arrives as -1, so an override of setProgram has to cope with
            // that one number. Values from numPrograms up are dropped: with 128 programs, 127
            // passes and 128 does not.
            if (value < numPrograms) setProgram(value < 0 ? -1 : VstInt32(value));
            break;
        case effGetProgram:
            return getProgram();
        case effSetProgramName:
            setProgramName(text);
            break;
        case effGetProgramName:
            getProgramName(text);
            break;
        case effGetParamLabel:
            getParameterLabel(index, text);
            break;
        case effGetParamDisplay:
            getParameterDisplay(index, text);
            break;
        case effGetParamName:
            getParameterName(index, text);
            break;
        case effSetSampleRate:
            setSampleRate(opt);
            break;
        case effSetBlockSize:
            if (value >= INT32_MIN && value <= INT32_MAX) setBlockSize(VstInt32(value));
            break;
        case effMainsChanged:
            if (value == 0)
                suspend();
            else
                resume();
            break;
        case effIdentify:
            return fourCharCode('N', 'v', 'E', 'f');
        case effGetChunk:
            // A null ptr is answered here, because an override would write the data's address
            // through it.
            return ptr != nullptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
        case effSetChunk:
            return setChunk(ptr, VstInt32(value), index != 0);
        default:
            break;  // the editor opcodes find no editor; the rest are obsolete
    }
    // Cases that break also end here, so 0 is the plain answer of an opcode with no result to
    // report.
    return 0;
}

// An amplitude in decibels, 20 log10(value); "-oo" at or below 0.
void AudioEffect::dB2string(float value, char* text, VstInt32 maxLen) {
    if (value <= 0.0f) {
        vst_strncpy(text, "-oo", maxLen);
        return;
    }
    // An amplitude of 1 gives 0, and 0.5 gives about -6.02.
    float2string(decibels(value), text, maxLen);
}

// Takes samples as the length of one period: at a rate of 44100, 100 samples give 441. A length of
// 0 gives 0 instead of a division by zero.
void AudioEffect::Hz2string(float samples, char* text, VstInt32 maxLen) {
    float2string(samples == 0.0f ? 0.0f : float(double(sampleRate) / double(samples)), text,
                 maxLen);
}

// At a rate of 44100, 441 samples give 10.
void AudioEffect::ms2string(float samples, char* text, VstInt32 maxLen) {
    float2string(float(double(samples) * 1000.0 / double(sampleRate)), text, maxLen);
}

void AudioEffect::float2string(float value, char* text, VstInt32 maxLen) {
    // The vst:: qualifier selects the free function; without it the name would resolve to this
    // member, which would call itself without end.
    vst::float2string(value, text, maxLen);
}

void AudioEffect::int2string(VstInt32 value, char* text, VstInt32 maxLen) {
    vst::int2string(value, text, maxLen);
}

// Record entries: the host calls these with the record; anything thrown stops here.

AudioEffect* AudioEffect::instanceOf(AEffect* effect) noexcept {
    // The constructor stored an AudioEffect pointer as void*, so the cast must go back to exactly
    // that type and not to a derived class.
    return effect != nullptr ? static_cast<AudioEffect*>(effect->object) : nullptr;
}

VstIntPtr AudioEffect::dispatchEntry(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                     VstIntPtr value, void* ptr, float opt) {
    AudioEffect* instance = instanceOf(effect);
    if (instance == nullptr) return 0;
    try {
        // The dispatcher runs close() while the object is still whole, and only then is it
        // deleted. The record lies inside the object, so the host must not use it after this call.
        if (opcode == effClose) {
            instance->dispatcher(opcode, index, value, ptr, opt);
            delete instance;
            return 1;
        }
        return instance->dispatcher(opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

void AudioEffect::setParameterEntry(AEffect* effect, VstInt32 index, float value) {
    // The try block is the whole body of the if. The host's function type has no result, so a null
    // instance and an exception both end without a report.
    if (AudioEffect* instance = instanceOf(effect)) try {
            instance->setParameter(index, value);
        } catch (...) {
        }
}

float AudioEffect::getParameterEntry(AEffect* effect, VstInt32 index) {
    if (AudioEffect* instance = instanceOf(effect)) try {
            return instance->getParameter(index);
        } catch (...) {
        }
    // Reached when there is no instance or when getParameter threw.
    return 0.0f;
}

void AudioEffect::processReplacingEntry(AEffect* effect, float** inputs, float** outputs,
                                        VstInt32 sampleFrames) {
    if (AudioEffect* instance = instanceOf(effect)) try {
            // If this throws, the outputs keep whatever had been written up to then.
            instance->processReplacing(inputs, outputs, sampleFrames);
        } catch (...) {
        }
}

// AudioEffectX

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt) {
    char* const text = static_cast<char*>(ptr);
    switch (opcode) {
        case effProcessEvents:
            return processEvents(static_cast<VstEvents*>(ptr));
        case effCanBeAutomated:
            return canParameterBeAutomated(index) ? 1 : 0;
        case effString2Parameter:
            return string2parameter(index, text) ? 1 : 0;
        case effGetProgramNameIndexed:
            // The category travels in value and the program in index, so the two change places on
            // the way to the method.
            return getProgramNameIndexed(VstInt32(value), index, text) ? 1 : 0;
        case effGetInputProperties:
            return getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
        case effGetOutputProperties:
            return getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
        case effGetPlugCategory:
            return getPlugCategory();
        case effSetSpeakerArrangement:
            // Here value carries an address, the input arrangement's, while ptr carries the
            // output's; this is one reason value must be pointer-sized.
            return setSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                                         static_cast<VstSpeakerArrangement*>(ptr))
                       ? 1
                       : 0;
        case effSetBypass:
            return setBypass(value != 0) ? 1 : 0;
        case effGetEffectName:
            return getEffectName(text) ? 1 : 0;
        case effGetVendorString:
            return getVendorString(text) ? 1 : 0;
        case effGetProductString:
            return getProductString(text) ? 1 : 0;
        case effGetVendorVersion:
            return getVendorVersion();
        case effVendorSpecific:
            return vendorSpecific(index, value, ptr, opt);
        case effCanDo:
            return canDo(text);
        case effGetTailSize:
            return getGetTailSize();
        case effGetParameterProperties:
            return getParameterProperties(index, ptr) ? 1 : 0;
        case effGetVstVersion:
            return getVstVersion();
        case effGetMidiProgramName:
            return getMidiProgramName(index, static_cast<MidiProgramName*>(ptr));
        case effGetCurrentMidiProgram:
            return getCurrentMidiProgram(index, static_cast<MidiProgramName*>(ptr));
        case effGetMidiProgramCategory:
            return getMidiProgramCategory(index, static_cast<MidiProgramCategory*>(ptr));
        case effHasMidiProgramsChanged:
            return hasMidiProgramsChanged(index) ? 1 : 0;
        case effGetMidiKeyName:
            return getMidiKeyName(index, static_cast<MidiKeyName*>(ptr)) ? 1 : 0;
        case effBeginSetProgram:
            return beginSetProgram() ? 1 : 0;
        case effEndSetProgram:
            return endSetProgram() ? 1 : 0;
        case effGetSpeakerArrangement:
            return getSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement**>(value),
                                         static_cast<VstSpeakerArrangement**>(ptr))
                       ? 1
                       : 0;
        case effShellGetNextPlugin:
            return getNextShellPlugin(text);
        case effStartProcess:
            return startProcess();
        case effStopProcess:
            return stopProcess();
        case effSetTotalSampleToProcess:
            return setTotalSampleToProcess(value);
        case effSetPanLaw:
            return setPanLaw(VstInt32(value), opt) ? 1 : 0;
        case effBeginLoadBank:
            return beginLoadBank(ptr);
        case effBeginLoadProgram:
            return beginLoadProgram(ptr);
        case effSetProcessPrecision:
            return setProcessPrecision(VstInt32(value)) ? 1 : 0;
        case effGetNumMidiInputChannels:
            return getNumMidiInputChannels();
        case effGetNumMidiOutputChannels:
            return getNumMidiOutputChannels();
        default:
            break;
    }
    // Opcodes 25 to 79 without a case (offline work, editor keys, obsolete ones) answer 0;
    // everything else is the first generation's.
    if (opcode >= effProcessEvents && opcode <= effGetNumMidiOutputChannels) return 0;
    // Takes opcodes below 25, and also those above 79, which the base switch answers with 0.
    return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
}

// Only an answer of exactly 1 from canDo counts as yes. The cast is needed because canDo takes a
// non-const pointer; an override must not write through it, as it points to a string literal. A
// plug-in that overrides resume has to call this one to keep the request for MIDI.
void AudioEffectX::resume() {
    if ((cEffect.flags & effFlagsIsSynth) != 0 ||
        canDo(const_cast<char*>("receiveVstMidiEvent")) == 1)
        callHost(audioMasterWantMidi, 0, 1);
}

// Follows the bit set by isSynth, so an instrument need not override it.
VstPlugCategory AudioEffectX::getPlugCategory() {
    return (cEffect.flags & effFlagsIsSynth) != 0 ? kPlugCategSynth : kPlugCategUnknown;
}

// Clearing the cells keeps a host that overlooks the false answer from following an old pointer.
bool AudioEffectX::getSpeakerArrangement(VstSpeakerArrangement** input,
                                         VstSpeakerArrangement** output) {
    if (input != nullptr) *input = nullptr;
    if (output != nullptr) *output = nullptr;
    return false;
}

}  // namespace vst
