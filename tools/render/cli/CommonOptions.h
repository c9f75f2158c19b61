// The options a single render and a batch share, in one table: each with one help text, one
// range and one validator, so the two commands cannot drift apart.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "JobSettings.h"

namespace cli {

// What the shared options fill in.
struct CommonOptions {
    render::JobSettings settings;     // rate, block, format, tail, program, preset, max length
    std::vector<std::string> params;  // --param texts, read by takeParams
    std::string end = "eot";          // --end
    double timeout = 60.0;            // --timeout, 0: never
    CLI::Option* seed = nullptr;      // --seed, to tell whether it was given
};

// --rate, --block, --format, --end, --max-length, --tail, --program, --param, --seed,
// --automation, --preset, --timeout, --allow-nonfinite. Returns the --format option, to tell
// whether it was given.
CLI::Option* addCommonOptions(CLI::App& app, CommonOptions& o);

// The --param texts into o.settings.params (a later one of a name replaces an earlier one) and
// --end into o.settings.end. False with the message of the first bad one.
bool takeParams(CommonOptions& o, std::string& error);

}  // namespace cli
