// The --info report.
#include "Info.h"

#include <string>

#include "PluginHost.h"

namespace render {

using namespace vst;

namespace {

// The category number indexes the table directly, so the names must stay in the numeric order of
// the VST 2.4 categories. The twelve names cover 0 to 11; a category of 12 or of -1 gives "other".
const char* categoryName(VstIntPtr category) {
    static const char* const names[] = {"unknown",     "effect",      "synth",   "analysis",
                                        "mastering",   "spatializer", "room fx", "surround fx",
                                        "restoration", "offline",     "shell",   "generator"};
    return category >= 0 && category < VstIntPtr(sizeof names / sizeof *names) ? names[category]
                                                                               : "other";
}

// Joins the names of the set bits in table order, whatever their numeric order: an editor bit and
// a synth bit give "editor, synth". Bits the table lacks add nothing, so flags made only of those
// read "none"; printInfo() prints the raw number beside the text for that reason.
std::string flagNames(VstInt32 flags) {
    static const struct {
        VstInt32 bit;
        const char* name;
    } known[] = {{effFlagsHasEditor, "editor"},
                 {effFlagsCanReplacing, "replacing"},
                 {effFlagsProgramChunks, "program chunks"},
                 {effFlagsIsSynth, "synth"},
                 {effFlagsNoSoundInStop, "no sound in stop"},
                 {effFlagsCanDoubleReplacing, "double replacing"}};
    std::string text;
    for (const auto& k : known)
        if (flags & k.bit) text += (text.empty() ? "" : ", ") + std::string(k.name);
    return text.empty() ? "none" : text;
}

// Only the sign counts: 1 is "yes", -1 is "no", and 0 means the plug-in gave no answer either way.
const char* canDoAnswer(VstIntPtr answer) {
    return answer > 0 ? "yes" : answer < 0 ? "no" : "don't know";
}

}  // namespace

// The parameters are printed before the programs because naming the programs may have to select
// them, which would change the values and displays shown.
void printInfo(PluginHost& host, std::FILE* out) {
    AEffect* e = host.effect();
    std::fprintf(out, "effect name:     %s\n", host.text(effGetEffectName).c_str());
    std::fprintf(out, "vendor:          %s\n", host.text(effGetVendorString).c_str());
    std::fprintf(out, "product:         %s\n", host.text(effGetProductString).c_str());
    std::fprintf(out, "vendor version:  %ld\n", long(host.dispatch(effGetVendorVersion)));
    std::fprintf(out, "unique id:       %s\n", fourCharText(e->uniqueID).c_str());
    std::fprintf(out, "VST version:     %ld\n", long(host.dispatch(effGetVstVersion)));
    std::fprintf(out, "category:        %s\n", categoryName(host.dispatch(effGetPlugCategory)));
    std::fprintf(out, "flags:           %d (%s)\n", int(e->flags), flagNames(e->flags).c_str());
    std::fprintf(out, "audio in/out:    %d / %d\n", int(e->numInputs), int(e->numOutputs));
    std::fprintf(out, "MIDI in/out:     %ld / %ld\n",
                 long(host.dispatch(effGetNumMidiInputChannels)),
                 long(host.dispatch(effGetNumMidiOutputChannels)));
    std::fprintf(out, "latency:         %d frames\n", int(e->initialDelay));

    std::fprintf(out, "can do:\n");
    for (const char* what :
         {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo", "sendVstEvents",
          "sendVstMidiEvent", "midiProgramNames", "offline", "bypass"}) {
        // The plug-in gets a writable copy rather than a pointer to the string literal. The
        // longest question here has 19 characters, so 64 bytes hold each of them whole.
        char text[64];
        std::snprintf(text, sizeof text, "%s", what);
        std::fprintf(out, "  %-20s %s\n", what, canDoAnswer(host.dispatch(effCanDo, 0, 0, text)));
    }

    std::fprintf(out, "outputs:\n");
    for (int i = 0; i < e->numOutputs; ++i) {
        // Zeroed for each output, so a field the plug-in leaves unset prints as an empty label or
        // no flag, not as the previous pin's.
        VstPinProperties pin{};
        if (host.dispatch(effGetOutputProperties, i, 0, &pin) == 0) {
            std::fprintf(out, "  %d  (no properties)\n", i);
            continue;
        }
        // A plug-in may fill the whole label and leave no end in it; %s would then read on into
        // the fields behind it.
        pin.label[sizeof pin.label - 1] = 0;
        std::fprintf(out, "  %d  %-16s%s%s\n", i, pin.label,
                     pin.flags & kVstPinIsActive ? " active" : "",
                     pin.flags & kVstPinIsStereo ? " stereo" : "");
    }

    std::fprintf(out, "parameters (%d):\n", int(e->numParams));
    for (int i = 0; i < e->numParams; ++i)
        std::fprintf(out, "  %3d  %-24s %-10s %.6f  %s\n", i, host.parameterName(i).c_str(),
                     host.text(effGetParamLabel, i).c_str(), double(host.getParameter(i)),
                     host.text(effGetParamDisplay, i).c_str());

    std::fprintf(out, "programs (%d):\n", int(e->numPrograms));
    // Read before the loop, because the fallback in it selects other programs.
    const VstIntPtr current = host.dispatch(effGetProgram);
    for (int p = 0; p < e->numPrograms; ++p) {
        char name[256] = {};
        if (host.dispatch(effGetProgramNameIndexed, p, -1, name) == 0) {
            // Older plug-ins only name the current program.
            host.dispatch(effSetProgram, 0, p);
            // This call has no program index and names whatever is selected, so it must follow the
            // effSetProgram.
            host.dispatch(effGetProgramName, 0, 0, name);
        }
        // Ends the text even if the plug-in wrote all 256 bytes.
        name[sizeof name - 1] = 0;
        std::fprintf(out, "  %3d  %s\n", p, name);
    }
    // Sent whether or not the fallback ran; after a fallback the last program named that way would
    // otherwise stay selected.
    host.dispatch(effSetProgram, 0, current);
}

}  // namespace render
