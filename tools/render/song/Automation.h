// Automation from a file: parameter values at times of the song, as steps or linear ramps; read
// from CSV (time,parameter,value[,shape]) or JSON, placed on frames through the song's tempo
// map, and made into the list of changes the render loop applies between sub-blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MidiFile.h"

namespace render {

struct AutomationPoint {
    double time = 0.0;      // seconds, or quarter notes from the song's start when `beats`
    bool beats = false;     // written with a "b" suffix
    std::string parameter;  // as --param names it: name, index or LV2 symbol
    double value = 0.0;     // finite; the plug-in's range is checked where it is known
    bool linear = false;    // ramps from the parameter's previous point; else a step
    std::string source;     // where it was written, for messages: "FILE:LINE" or "FILE: item N"
    uint64_t frame = 0;     // set by placeAutomation()
};

// A problem of an automation file: where (as a point's source) and what.
struct AutomationProblem {
    std::string where, message;
};

// The text of the file named `name`: JSON when the name ends in .json (an array of objects
// {"time": 1.5 or "4b", "parameter": "Cutoff", "value": 0.5, "shape": "linear"}), else CSV
// with an optional header row, blank lines and lines starting with '#' skipped, fields quoted
// as CSV quotes them. Points in the file's order; false with the first problem.
bool parseAutomation(const std::string& text, const std::string& name,
                     std::vector<AutomationPoint>& points, AutomationProblem& problem);

// Sets each point's frame at `rate` (seconds: the nearest frame, halves up; beats: through the
// song's tempo map) and sorts the points by frame, stably, so that of two on one frame the later
// line wins. A linear point needs an earlier point of its parameter (by the name written);
// beats need a song whose ticks are quarter notes (not an SMPTE division).
bool placeAutomation(std::vector<AutomationPoint>& points, const MidiSong& song, uint32_t rate,
                     AutomationProblem& problem);

// One parameter change of a render: a value (already checked) for the instrument's slot at a
// frame.
struct ParameterChange {
    uint64_t frame;
    int32_t index;
    float value;
};

// The changes of placed points whose parameters the plug-in keeps at `indices` (one for each
// point), sorted by frame, those at or after frame `end` left out. A step is one change; a
// linear point ramps from its parameter's previous point (that point's value on its frame) to
// its own value on its own frame, set every `spacing` frames from the previous point's frame:
// v0 + (v1 - v0) * (f - f0) / (f1 - f0), in double, stored as float.
std::vector<ParameterChange> automationChanges(const std::vector<AutomationPoint>& points,
                                               const std::vector<int32_t>& indices, uint64_t end,
                                               uint64_t spacing = 32);

}  // namespace render
