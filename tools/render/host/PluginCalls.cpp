// The names of plug-in and host calls, for messages and logs.
#include "PluginCalls.h"

namespace render {

using namespace vst;

// Translates numbers into text for people: opcodes a plug-in sends the host, codes of calls the
// host makes into a plug-in, and four-byte ids. The three functions are independent, keep no
// changing state and have a fallback for values they don't know, so a log line can be written for
// whatever number a plug-in comes up with. The strings returned here are literals, so the caller
// neither frees nor copies them. PluginHost's logging callback uses this one. A name here doesn't
// mean the host supports the call: PluginHost::answer() returns 0 for most of these opcodes.
const char* hostOpcodeName(VstInt32 opcode) {
    switch (opcode) {
        case audioMasterAutomate:
            return "audioMasterAutomate";
        case audioMasterVersion:
            return "audioMasterVersion";
        case audioMasterCurrentId:
            return "audioMasterCurrentId";
        case audioMasterIdle:
            return "audioMasterIdle";
        case audioMasterPinConnected:
            return "audioMasterPinConnected";
        case audioMasterWantMidi:
            return "audioMasterWantMidi";
        case audioMasterGetTime:
            return "audioMasterGetTime";
        case audioMasterProcessEvents:
            return "audioMasterProcessEvents";
        case audioMasterSetTime:
            return "audioMasterSetTime";
        case audioMasterTempoAt:
            return "audioMasterTempoAt";
        case audioMasterGetNumAutomatableParameters:
            return "audioMasterGetNumAutomatableParameters";
        case audioMasterGetParameterQuantization:
            return "audioMasterGetParameterQuantization";
        case audioMasterIOChanged:
            return "audioMasterIOChanged";
        case audioMasterNeedIdle:
            return "audioMasterNeedIdle";
        case audioMasterSizeWindow:
            return "audioMasterSizeWindow";
        case audioMasterGetSampleRate:
            return "audioMasterGetSampleRate";
        case audioMasterGetBlockSize:
            return "audioMasterGetBlockSize";
        case audioMasterGetInputLatency:
            return "audioMasterGetInputLatency";
        case audioMasterGetOutputLatency:
            return "audioMasterGetOutputLatency";
        case audioMasterGetPreviousPlug:
            return "audioMasterGetPreviousPlug";
        case audioMasterGetNextPlug:
            return "audioMasterGetNextPlug";
        case audioMasterWillReplaceOrAccumulate:
            return "audioMasterWillReplaceOrAccumulate";
        case audioMasterGetCurrentProcessLevel:
            return "audioMasterGetCurrentProcessLevel";
        case audioMasterGetAutomationState:
            return "audioMasterGetAutomationState";
        // The offline opcodes are named for the log alone; PluginHost::answer() has no case for
        // them, so a plug-in that sends one gets 0.
        case audioMasterOfflineStart:
            return "audioMasterOfflineStart";
        case audioMasterOfflineRead:
            return "audioMasterOfflineRead";
        case audioMasterOfflineWrite:
            return "audioMasterOfflineWrite";
        case audioMasterOfflineGetCurrentPass:
            return "audioMasterOfflineGetCurrentPass";
        case audioMasterOfflineGetCurrentMetaPass:
            return "audioMasterOfflineGetCurrentMetaPass";
        case audioMasterSetOutputSampleRate:
            return "audioMasterSetOutputSampleRate";
        case audioMasterGetOutputSpeakerArrangement:
            return "audioMasterGetOutputSpeakerArrangement";
        case audioMasterGetVendorString:
            return "audioMasterGetVendorString";
        case audioMasterGetProductString:
            return "audioMasterGetProductString";
        case audioMasterGetVendorVersion:
            return "audioMasterGetVendorVersion";
        case audioMasterVendorSpecific:
            return "audioMasterVendorSpecific";
        case audioMasterSetIcon:
            return "audioMasterSetIcon";
        // logCall() adds the text the plug-in asked about after this name, since the opcode by
        // itself wouldn't say which ability was meant.
        case audioMasterCanDo:
            return "audioMasterCanDo";
        case audioMasterGetLanguage:
            return "audioMasterGetLanguage";
        case audioMasterOpenWindow:
            return "audioMasterOpenWindow";
        case audioMasterCloseWindow:
            return "audioMasterCloseWindow";
        case audioMasterGetDirectory:
            return "audioMasterGetDirectory";
        case audioMasterUpdateDisplay:
            return "audioMasterUpdateDisplay";
        case audioMasterBeginEdit:
            return "audioMasterBeginEdit";
        case audioMasterEndEdit:
            return "audioMasterEndEdit";
        case audioMasterOpenFileSelector:
            return "audioMasterOpenFileSelector";
        case audioMasterCloseFileSelector:
            return "audioMasterCloseFileSelector";
        case audioMasterEditFile:
            return "audioMasterEditFile";
        case audioMasterGetChunkFile:
            return "audioMasterGetChunkFile";
        case audioMasterGetInputSpeakerArrangement:
            return "audioMasterGetInputSpeakerArrangement";
        // The text doesn't carry the number, so a caller that needs it prints the opcode as well,
        // as logCall() does.
        default:
            return "unknown opcode";
    }
}

// Looks first among the host's own codes, which are negative, then in a table of dispatcher
// opcodes, which the interface numbers from zero up; so one int32_t, such as CallWatch::call, can
// hold either kind without a clash. Returns a std::string because the last fallback is put
// together at run time. A code added to PluginCallCode needs a case here, or it is reported as a
// dispatcher opcode: -19 would give "dispatcher opcode -19".
std::string pluginCallName(int32_t code) {
    switch (code) {
        // PluginHost::load() stores this once dlopen() has returned, so a watcher that reads it
        // knows the host's own code is running.
        case kCallNone:
            return "no plug-in call (between calls)";
        case kCallLoad:
            return "loading the library";
        // The same code covers a library that exports only main, so the text names VSTPluginMain
        // in that case too.
        case kCallEntry:
            return "the entry (VSTPluginMain)";
        case kCallProcessReplacing:
            return "processReplacing";
        case kCallProcess:
            return "process";
        case kCallSetParameter:
            return "setParameter";
        case kCallGetParameter:
            return "getParameter";
        case kCallUnload:
            return "unloading the library";
        case kCallLv2Instantiate:
            return "instantiate";
        case kCallLv2ConnectPort:
            return "connect_port";
        case kCallLv2Activate:
            return "activate";
        case kCallLv2Run:
            return "run";
        case kCallLv2Deactivate:
            return "deactivate";
        case kCallLv2Cleanup:
            return "cleanup";
        case kCallLv2Work:
            return "the worker's work";
        // Lv2Worker::deliverResponses() enters this code around end_run() as well, so a message
        // with this text may mean either of the two calls.
        case kCallLv2WorkResponse:
            return "the worker's work_response";
        case kCallLv2Restore:
            return "the state's restore";
        case kCallLv2Save:
            return "the state's save";
        // Not one of the host's own codes; go on to the table below.
        default:
            break;
    }
    // The opcodes this host sends, by their interface names.
    static const struct {
        // The type of the interface's enumerators; the search below compares it with the int32_t
        // code directly, so the order of the rows doesn't matter.
        VstInt32 opcode;
        const char* name;
    } names[] = {{effOpen, "effOpen"},
                 {effClose, "effClose"},
                 {effSetProgram, "effSetProgram"},
                 {effGetProgram, "effGetProgram"},
                 {effSetProgramName, "effSetProgramName"},
                 {effGetProgramName, "effGetProgramName"},
                 {effGetParamLabel, "effGetParamLabel"},
                 {effGetParamDisplay, "effGetParamDisplay"},
                 {effGetParamName, "effGetParamName"},
                 {effSetSampleRate, "effSetSampleRate"},
                 {effSetBlockSize, "effSetBlockSize"},
                 {effMainsChanged, "effMainsChanged"},
                 {effGetChunk, "effGetChunk"},
                 {effSetChunk, "effSetChunk"},
                 {effProcessEvents, "effProcessEvents"},
                 {effGetProgramNameIndexed, "effGetProgramNameIndexed"},
                 {effGetInputProperties, "effGetInputProperties"},
                 {effGetOutputProperties, "effGetOutputProperties"},
                 {effGetPlugCategory, "effGetPlugCategory"},
                 {effGetEffectName, "effGetEffectName"},
                 {effGetVendorString, "effGetVendorString"},
                 {effGetProductString, "effGetProductString"},
                 {effGetVendorVersion, "effGetVendorVersion"},
                 {effCanDo, "effCanDo"},
                 {effGetVstVersion, "effGetVstVersion"},
                 {effBeginSetProgram, "effBeginSetProgram"},
                 {effEndSetProgram, "effEndSetProgram"},
                 {effStartProcess, "effStartProcess"},
                 {effStopProcess, "effStopProcess"},
                 {effBeginLoadBank, "effBeginLoadBank"},
                 {effBeginLoadProgram, "effBeginLoadProgram"},
                 {effGetNumMidiInputChannels, "effGetNumMidiInputChannels"},
                 {effGetNumMidiOutputChannels, "effGetNumMidiOutputChannels"}};
    // A linear search is enough for so short a table, and it lets a new opcode be added in
    // whatever row reads best.
    for (const auto& n : names)
        if (n.opcode == code) return n.name;
    // An opcode without a row still shows its number, so the message can be matched with the
    // interface's header.
    return "dispatcher opcode " + std::to_string(code);
}

// Reads the id from its highest byte down, so the text comes out in the order the characters are
// written in a multi-character id. Gives 0x4352564E as "CRVN" (0x43, 0x52, 0x56, 0x4E). An id of 1
// starts with a zero byte and comes back as "1".
std::string fourCharText(int32_t id) {
    char text[5];
    for (int i = 0; i < 4; ++i) {
        // The shifts are 24, 16, 8 and 0. The cast to unsigned first keeps the sign of a negative
        // id out of the shift.
        const unsigned char c = (uint32_t(id) >> (24 - 8 * i)) & 0xFF;
        // One byte outside space to tilde turns the whole id into its signed decimal number, so
        // control characters don't reach a terminal or log. A space counts as printable: an id
        // padded with spaces keeps them.
        if (c < 0x20 || c > 0x7E) return std::to_string(id);
        text[i] = char(c);
    }
    // The four characters fill text[0] to text[3]; the std::string made on return needs this
    // terminator to find the end.
    text[4] = 0;
    return text;
}

}  // namespace render
