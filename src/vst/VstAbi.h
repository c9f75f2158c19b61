// The VST 2.4 binary interface: plain records, function types, opcodes and constants.
// Header-only and free of any plug-in code, so a host can be built on it alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vst {

using VstInt16 = int16_t;
using VstInt32 = int32_t;
using VstInt64 = int64_t;
using VstIntPtr = intptr_t;  // pointer-sized: 4 bytes on 32-bit targets, 8 on 64-bit

// Fixes the memory layouts and numbers that a host and a plug-in, built separately, must agree on.
// The plug-in hands out an AEffect; the host calls the function pointers in it, with most requests
// going through dispatcher as an opcode, and the plug-in calls back through audioMasterCallback
// with opcodes of its own. What index, value, ptr and opt mean depends on the opcode, and the
// event, pin, name and speaker records travel as pointers in these calls. Field order, field types
// and enum values are therefore all part of the contract, and the assertions at the end stop the
// build when a checked layout moves.
constexpr VstInt32 fourCharCode(char a, char b, char c, char d) {
    // Going through uint8_t keeps a negative char from spreading its sign bits over the other
    // bytes, and shifting as uint32_t keeps the top byte out of a signed int's sign bit.
    return VstInt32((uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
                    (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d)));
}

// The first character lands in the highest byte, which makes this 0x56737450.
constexpr VstInt32 kEffectMagic = fourCharCode('V', 's', 't', 'P');
// Stands for 2.4; AudioEffectX::getVstVersion answers it by default.
constexpr VstInt32 kVstVersion = 2400;

// Declared ahead because the function types take a pointer to the record, while the record holds
// members of those types.
struct AEffect;

extern "C" {
using audioMasterCallback = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                          VstIntPtr value, void* ptr, float opt);
using AEffectDispatcherProc = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                            VstIntPtr value, void* ptr, float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs,
                                    VstInt32 sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                          VstInt32 sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, VstInt32 index, float parameter);
using AEffectGetParameterProc = float (*)(AEffect* effect, VstInt32 index);
// The exported entry: VSTPluginMain (and main) take the host callback, return the record.
using VstPluginMainProc = AEffect* (*)(audioMasterCallback audioMaster);
}

// The plug-in record: the only thing a host holds of an instance.
struct AEffect {
    // On 64-bit targets 4 bytes of padding follow, which puts dispatcher at offset 8.
    VstInt32 magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process;  // deprecated accumulating entry
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    // A combination of VstAEffectFlags bits.
    VstInt32 flags;
    // Pointer-sized, so on 64-bit targets it moves from 60 up to 64; on 32-bit targets it follows
    // flags directly at 40.
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    VstInt32 initialDelay;
    VstInt32 realQualities;
    VstInt32 offQualities;
    float ioRatio;
    // Belongs to the plug-in; AudioEffect keeps the address of its instance here.
    void* object;
    void* user;
    VstInt32 uniqueID;
    VstInt32 version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    // Fills the record up to 144 bytes on 32-bit targets (88 + 56) and 192 on 64-bit ones (136 +
    // 56).
    char future[56];
};

// Independent bits, combined with | in AEffect::flags. The interface fixes their positions, gaps
// included.
enum VstAEffectFlags : VstInt32 {
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Host to plug-in, through AEffect::dispatcher.
enum AEffectOpcodes : VstInt32 {
    // Only this value is written out; each later one is one more than the line above, so adding,
    // removing or moving a line renumbers what follows.
    effOpen = 0,
    effClose,
    effSetProgram,
    effGetProgram,
    effSetProgramName,
    effGetProgramName,
    effGetParamLabel,
    effGetParamDisplay,
    effGetParamName,
    // Deprecated entries must stay to hold their numbers: without this one, effSetSampleRate would
    // turn from 10 into 9.
    effGetVu,  // deprecated
    effSetSampleRate,
    effSetBlockSize,
    effMainsChanged,
    effEditGetRect,
    effEditOpen,
    effEditClose,
    effEditDraw,   // deprecated
    effEditMouse,  // deprecated
    effEditKey,    // deprecated
    effEditIdle,
    effEditTop,    // deprecated
    effEditSleep,  // deprecated
    effIdentify,   // deprecated
    effGetChunk,
    effSetChunk,
    // Opcode 25, the lower bound of the range that AudioEffectX::dispatcher keeps for itself.
    effProcessEvents,
    effCanBeAutomated,
    effString2Parameter,
    effGetNumProgramCategories,  // deprecated
    effGetProgramNameIndexed,
    effCopyProgram,    // deprecated
    effConnectInput,   // deprecated
    effConnectOutput,  // deprecated
    effGetInputProperties,
    effGetOutputProperties,
    effGetPlugCategory,
    effGetCurrentPosition,    // deprecated
    effGetDestinationBuffer,  // deprecated
    effOfflineNotify,
    effOfflinePrepare,
    effOfflineRun,
    effProcessVarIo,
    effSetSpeakerArrangement,
    effSetBlockSizeAndSampleRate,  // deprecated
    effSetBypass,
    effGetEffectName,
    effGetErrorText,  // deprecated
    effGetVendorString,
    effGetProductString,
    effGetVendorVersion,
    effVendorSpecific,
    effCanDo,
    effGetTailSize,
    effIdle,             // deprecated
    effGetIcon,          // deprecated
    effSetViewPosition,  // deprecated
    effGetParameterProperties,
    effKeysRequired,  // deprecated
    effGetVstVersion,
    effEditKeyDown,
    effEditKeyUp,
    effSetEditKnobMode,
    effGetMidiProgramName,
    effGetCurrentMidiProgram,
    effGetMidiProgramCategory,
    effHasMidiProgramsChanged,
    effGetMidiKeyName,
    effBeginSetProgram,
    effEndSetProgram,
    effGetSpeakerArrangement,
    effShellGetNextPlugin,
    effStartProcess,
    effStopProcess,
    effSetTotalSampleToProcess,
    effSetPanLaw,
    effBeginLoadBank,
    effBeginLoadProgram,
    effSetProcessPrecision,
    effGetNumMidiInputChannels,
    effGetNumMidiOutputChannels,
};
// Checks the count only; the order of the lines has to be kept by hand.
static_assert(effGetNumMidiOutputChannels == 79, "dispatcher opcodes are numbered 0 to 79");

// Plug-in to host, through audioMasterCallback.
enum AudioMasterOpcodes : VstInt32 {
    // The values are written out because the numbering has gaps: 5, for one, is not listed.
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterPinConnected = 4,  // deprecated
    // AudioEffectX::resume sends this with a value of 1.
    audioMasterWantMidi = 6,      // deprecated
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterSetTime = 9,                       // deprecated
    audioMasterTempoAt = 10,                      // deprecated
    audioMasterGetNumAutomatableParameters = 11,  // deprecated
    audioMasterGetParameterQuantization = 12,     // deprecated
    audioMasterIOChanged = 13,
    audioMasterNeedIdle = 14,  // deprecated
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetInputLatency = 18,
    audioMasterGetOutputLatency = 19,
    audioMasterGetPreviousPlug = 20,          // deprecated
    audioMasterGetNextPlug = 21,              // deprecated
    audioMasterWillReplaceOrAccumulate = 22,  // deprecated
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetAutomationState = 24,
    audioMasterOfflineStart = 25,
    audioMasterOfflineRead = 26,
    audioMasterOfflineWrite = 27,
    audioMasterOfflineGetCurrentPass = 28,
    audioMasterOfflineGetCurrentMetaPass = 29,
    audioMasterSetOutputSampleRate = 30,          // deprecated
    audioMasterGetOutputSpeakerArrangement = 31,  // deprecated
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterSetIcon = 36,  // deprecated
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
    audioMasterOpenWindow = 39,   // deprecated
    audioMasterCloseWindow = 40,  // deprecated
    audioMasterGetDirectory = 41,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
    audioMasterOpenFileSelector = 45,
    audioMasterCloseFileSelector = 46,
    audioMasterEditFile = 47,                    // deprecated
    audioMasterGetChunkFile = 48,                // deprecated
    audioMasterGetInputSpeakerArrangement = 49,  // deprecated
};

// Counts up from 0 in a fixed order, so kPlugCategSynth is 2.
enum VstPlugCategory : VstInt32 {
    kPlugCategUnknown = 0,
    kPlugCategEffect,
    kPlugCategSynth,
    kPlugCategAnalysis,
    kPlugCategMastering,
    kPlugCategSpacializer,
    kPlugCategRoomFx,
    kPlugSurroundFx,
    kPlugCategRestoration,
    kPlugCategOfflineProcess,
    kPlugCategShell,
    kPlugCategGenerator,
};

// Text sizes, in characters without the terminator.
enum VstStringLimits : VstInt32 {
    kVstMaxParamStrLen = 8,
    kVstMaxProgNameLen = 24,
    kVstMaxEffectNameLen = 32,
    // The records below use this as the whole size of their name arrays, so a terminated name
    // there has at most 63 characters.
    kVstMaxNameLen = 64,
    kVstMaxLabelLen = 64,
    kVstMaxShortLabelLen = 8,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
};

// Events.
enum VstEventTypes : VstInt32 { kVstMidiType = 1, kVstSysExType = 6 };
enum VstMidiEventFlags : VstInt32 { kVstMidiEventIsRealtime = 1 << 0 };

// The general form of an event. The MIDI and sysex records open with the same four fields, so a
// reader looks at type first and then casts the pointer to the matching record.
struct VstEvent {
    VstInt32 type;
    VstInt32 byteSize;     // of the whole event, less type and byteSize
    VstInt32 deltaFrames;  // position in the block
    VstInt32 flags;
    char data[16];
};

struct VstMidiEvent {
    VstInt32 type;
    // For this record 24: its 32 bytes less the 8 of type and byteSize.
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 noteLength;
    VstInt32 noteOffset;
    // Plain char may be signed, so a status byte such as 0x90 can read as negative; convert it to
    // uint8_t before comparing or shifting.
    char midiData[4];  // status, data 1, data 2, 0
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

struct VstMidiSysexEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    // The length of the data at sysexDump, which lies outside the record.
    VstInt32 dumpBytes;
    // On 64-bit targets this starts at 24, after 4 bytes of padding, and so puts sysexDump at 32.
    VstIntPtr resvd1;
    char* sysexDump;
    VstIntPtr resvd2;
};

// A host allocates room for numEvents pointers; the declared two are the minimum.
struct VstEvents {
    VstInt32 numEvents;
    VstIntPtr reserved;
    // Loop up to numEvents, not to 2. As sizeof(VstEvents) covers two pointers, a host sending 10
    // events needs room for 8 more.
    VstEvent* events[2];
};

// Pins.
enum VstPinPropertiesFlags : VstInt32 {
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2,
};

// The fields add up to 64 + 4 + 4 + 8 + 48 = 128 bytes, with no padding.
struct VstPinProperties {
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    VstInt32 arrangementType;
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

// MIDI program names.
struct MidiProgramName {
    VstInt32 thisProgramIndex;
    char name[kVstMaxNameLen];
    char midiProgram;
    char midiBankMsb;
    char midiBankLsb;
    // The fourth single byte in a row, which brings parentCategoryIndex to offset 72 without
    // padding.
    char reserved;
    VstInt32 parentCategoryIndex;
    VstInt32 flags;
};

struct MidiProgramCategory {
    VstInt32 thisCategoryIndex;
    char name[kVstMaxNameLen];
    VstInt32 parentCategoryIndex;
    VstInt32 flags;
};

struct MidiKeyName {
    VstInt32 thisProgramIndex;
    VstInt32 thisKeyNumber;
    char keyName[kVstMaxNameLen];
    VstInt32 reserved;
    VstInt32 flags;
};

// Speakers; the plug-in only ever sees pointers to pointers of these.
struct VstSpeakerProperties {
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[kVstMaxNameLen];
    VstInt32 type;
    // Brings each speaker to 16 + 64 + 4 + 28 = 112 bytes.
    char future[28];
};

struct VstSpeakerArrangement {
    VstInt32 type;
    VstInt32 numChannels;
    // Declared for eight, which makes the record 8 + 8 * 112 = 904 bytes long.
    VstSpeakerProperties speakers[8];
};

// Transport, answered by the host to audioMasterGetTime.
enum VstTimeInfoFlags : VstInt32 {
    kVstTransportChanged = 1,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    // From here on the bits say which fields of VstTimeInfo hold usable data: tempo, for example,
    // counts only when kVstTempoValid is set.
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    // The eight doubles before it take 64 bytes on both targets, and the six integers from here
    // end the record at 88.
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;
    VstInt32 flags;
};

// The layouts hosts and plug-ins agree on, for 32- and 64-bit targets.
constexpr std::size_t kPtr = sizeof(void*);
static_assert(sizeof(VstIntPtr) == kPtr, "VstIntPtr is pointer-sized");
static_assert(offsetof(AEffect, dispatcher) == kPtr, "");
// Five pointer-wide slots come first: magic with its padding, then four function pointers.
static_assert(offsetof(AEffect, numPrograms) == 5 * kPtr, "");
// The 16 bytes are the four counts from numPrograms to numOutputs.
static_assert(offsetof(AEffect, flags) == 5 * kPtr + 16, "");
static_assert(offsetof(AEffect, resvd1) == (kPtr == 8 ? 64 : 40), "");
static_assert(offsetof(AEffect, initialDelay) == (kPtr == 8 ? 80 : 48), "");
// Three 4-byte fields after initialDelay: 80 + 12 = 92, or 48 + 12 = 60.
static_assert(offsetof(AEffect, ioRatio) == (kPtr == 8 ? 92 : 60), "");
static_assert(offsetof(AEffect, object) == (kPtr == 8 ? 96 : 64), "");
// Two pointers after object: 96 + 16 = 112, or 64 + 8 = 72.
static_assert(offsetof(AEffect, uniqueID) == (kPtr == 8 ? 112 : 72), "");
static_assert(offsetof(AEffect, processReplacing) == (kPtr == 8 ? 120 : 80), "");
static_assert(offsetof(AEffect, future) == (kPtr == 8 ? 136 : 88), "");
static_assert(sizeof(AEffect) == (kPtr == 8 ? 192 : 144), "");
static_assert(sizeof(VstEvent) == 32, "");
static_assert(sizeof(VstMidiEvent) == 32 && offsetof(VstMidiEvent, midiData) == 24, "");
static_assert(offsetof(VstMidiSysexEvent, sysexDump) == (kPtr == 8 ? 32 : 24), "");
static_assert(sizeof(VstMidiSysexEvent) == (kPtr == 8 ? 48 : 32), "");
// numEvents takes a full pointer-wide slot, padded on 64-bit targets, and reserved takes the
// second.
static_assert(offsetof(VstEvents, events) == 2 * kPtr, "");
static_assert(sizeof(VstEvents) == 4 * kPtr, "");
static_assert(sizeof(VstPinProperties) == 128 && offsetof(VstPinProperties, flags) == 64, "");
static_assert(sizeof(MidiProgramName) == 80 && offsetof(MidiProgramName, midiProgram) == 68, "");
static_assert(offsetof(MidiProgramName, parentCategoryIndex) == 72, "");
static_assert(sizeof(MidiProgramCategory) == 76, "");
static_assert(sizeof(MidiKeyName) == 80 && offsetof(MidiKeyName, keyName) == 8, "");
static_assert(sizeof(VstSpeakerProperties) == 112, "");
static_assert(sizeof(VstSpeakerArrangement) == 8 + 8 * 112, "");
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64 && sizeof(VstTimeInfo) == 88, "");

}  // namespace vst
