// Outputs that two jobs write, or that are another job's input.
#pragma once

#include <string>
#include <vector>

#include "Manifest.h"

namespace render {

// The files a run reads and writes besides the jobs' own.
struct RunFiles {
    std::string manifest, report, lock;
    std::string junit;  // --junit, when given
};

// Adds each job's problem for an output that is, or reaches through links, another job's output,
// any job's input, preset, input audio, plug-in or rack, the manifest, the report or its lock,
// or the --junit file, and for two jobs whose stems share a folder; both jobs of a clash are
// marked. Returns the report's own problem ("is the input of line 3"), or "" when it is none of
// those files.
std::string markOutputClashes(std::vector<BatchJob>& jobs, const RunFiles& run = {});

}  // namespace render
