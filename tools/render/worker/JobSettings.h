// What a render is asked for besides its input and output, as the single render's command
// line, the batch's command line and a manifest line give it; and NAME=VALUE, read in one place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SongLength.h"

namespace render {

// A parameter to set before the render: by the name the plug-in reports (or its index, or an LV2
// port's symbol), with a value from 0 to 1 for a VST 2.4 plug-in, in the port's own range for an
// LV2 one.
struct ParamAssignment {
    std::string name;
    double value = 0.0;
    std::string source;  // what the user wrote, for messages ("--param Cutoff=0.5")
};

enum class ParamProblem { None, NotNameValue, BadValue, NotUnit };
// "NAME=VALUE" (the name may hold '=': the value follows the last one). The value must be a
// finite number; from 0 to 1 when `unit` (a VST 2.4 plug-in's parameters).
ParamProblem parseParam(const std::string& text, ParamAssignment& out, bool unit);
// The problem in words, for a --param: "expected NAME=VALUE", "the value must be a number", or
// "the value must be a number from 0 to 1".
std::string describe(ParamProblem problem);
// Whether the plug-in's parameters take values from 0 to 1 (VST 2.4) rather than ranges of
// their own (LV2 control ports, checked by the plug-in's host).
bool takesUnitValues(const std::string& plugin);
// Adds the assignment; one of the same name given earlier is replaced in its place.
void assignParam(std::vector<ParamAssignment>& params, const ParamAssignment& p);

struct JobSettings {
    std::string plugin, preset, inputAudio;
    std::string format;  // empty: flac for an output named .flac, else float
    uint32_t rate = 44100;
    int32_t block = 512;
    double tail = 5.0;
    int program = -1;                     // none
    std::vector<ParamAssignment> params;  // in the order given
    SongEnd end = SongEnd::EndOfTrack;
    double maxLength = 24 * 3600.0;  // a render that could last longer is refused
    bool allowNonFinite = false;     // write NaN and infinity instead of failing on them
    double timeout = -1.0;           // seconds without progress that are a hang; < 0: the run's
    std::string automation;          // a file of parameter changes during the render; empty: none
};

}  // namespace render
