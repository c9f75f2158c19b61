// The label beside an output: a JSON file saying what the audio was made from (song, plug-in,
// settings, the parameters applied and drawn, the seed, the automation and the job's digest),
// for datasets that train on the pairs. The batch's report stays the index of a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Automation.h"
#include "Manifest.h"
#include "Report.h"
#include "Worker.h"

namespace render {

struct LabelFacts {
    std::string output, outputSha256;  // the output as named, and its digest
    std::string song, songSha256;      // the MIDI file as named
    std::string pluginId, pluginVersion, pluginSha256;
    uint32_t rate = 0;
    int32_t block = 0;
    int program = -1;
    std::string preset, presetSha256;
    double length = 0.0;                 // seconds of audio
    std::vector<HeldParameter> applied;  // every parameter as the plug-in held it
    bool seeded = false;                 // parameters were drawn, with this seed
    uint64_t seed = 0;
    std::vector<DrawnValue> drawn;
    std::string automation, automationSha256;  // the automation file as named; empty: none
    std::vector<AutomationPoint> points;       // its points
    std::string job;                           // the batch job's digest; empty for a single render
};

// OUTPUT.json: beside the output, named after it whole, so no two outputs share one.
inline std::string labelPath(const std::string& output) {
    return output + ".json";
}

// The label as JSON text, keys in a fixed order, ending in a line end.
std::string labelText(const LabelFacts& facts);
// Writes the label beside `output` (whole, or not at all); false with `error` naming it.
bool writeLabel(const std::string& output, const LabelFacts& facts, std::string& error);
// The label of a batch job whose output is done, from its report record (the automation's
// points read again from the file its digest names); the problem in words, or empty.
std::string writeJobLabel(const BatchJob& job, const ReportRecord& record);

}  // namespace render
