// What a render is asked for besides its input and output, as the single render's command
// line, the batch's command line and a manifest line give it; and NAME=VALUE, read in one place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Random.h"
#include "SongLength.h"

namespace render {

// A parameter to set before the render: by the name the plug-in reports (or its index, or an LV2
// port's symbol), with a value from 0 to 1 for a VST 2.4 plug-in, in the port's own range for an
// LV2 one.
// The value may be drawn instead: from `dist` (Kind::None: `value` as given), when the job is
// set up, with the job's seed.
struct ParamAssignment {
    std::string name;
    double value = 0.0;
    std::string source;  // what the user wrote, for messages ("--param Cutoff=0.5")
    Distribution dist;
};

enum class ParamProblem { None, NotNameValue, BadValue, NotUnit, BadDistribution, DistNotUnit };
// "NAME=VALUE" (the name may hold '=': the value follows the last one). The value must be a
// finite number, or a distribution as JSON ({"uniform": [0.2, 0.8]}); from 0 to 1 when `unit`
// (a VST 2.4 plug-in's parameters). A bad distribution's problem in words goes to `detail`.
ParamProblem parseParam(const std::string& text, ParamAssignment& out, bool unit,
                        std::string* detail = nullptr);
// The problem in words, for a --param: "expected NAME=VALUE", "the value must be a number", or
// "the value must be a number from 0 to 1".
std::string describe(ParamProblem problem);
// {"uniform": [low, high]}, {"choice": [values]}, {"normal": [mean, sd]} or {"log_uniform":
// [low, high]} as JSON text into `d`; the problem in words, or empty.
std::string readDistribution(const std::string& json, Distribution& d);
// The distribution as that JSON text, compact.
std::string distributionText(const Distribution& d);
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
    // What sampled parameters are drawn with: the job's own seed when seedGiven; else, once the
    // job is read, one made from this (--seed) and the job's content.
    uint64_t seed = 0;
    bool seedGiven = false;
    std::string automation;  // a file of parameter changes during the render; empty: none
};

// Whether any parameter is drawn rather than given.
bool drawsParams(const std::vector<ParamAssignment>& params);
// The seed of a job without one of its own: the first 8 bytes of SHA-256 over the run's seed
// and the job's content (a manifest line's fields as canonical JSON; a song's digest).
uint64_t contentSeed(uint64_t runSeed, const std::string& content);

}  // namespace render
