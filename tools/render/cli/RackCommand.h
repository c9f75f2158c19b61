// The single render of a rack: `--rack FILE` and `--stems DIR`, and `--info --rack FILE`.
#pragma once

#include <string>

#include "CommonOptions.h"

namespace cli {

struct RackCommand {
    explicit RackCommand(const CommonOptions& common) : common(common) {}
    const CommonOptions& common;  // the render's settings; settings.plugin for --stems alone
    std::string input, output, rack, stems;
    bool quiet = false, verbose = false;
    bool paramsGiven = false, presetGiven = false, programGiven = false, audioGiven = false;
    bool automationGiven = false;
};

// Renders the mix (and the stems); the exit status.
int renderRack(const RackCommand& c);
// What each part of the rack takes and plays; the exit status.
int printRackInfo(const RackCommand& c);

}  // namespace cli
