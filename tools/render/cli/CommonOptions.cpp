// The shared option table.
#include "CommonOptions.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "AudioWriter.h"
#include "Duration.h"

namespace cli {

using namespace render;

namespace {

// CLI::Range only compares, and every comparison with NaN is false.
const CLI::Validator& notNaN() {
    static const CLI::Validator validator(
        [](std::string& text) {
            return std::isnan(std::strtod(text.c_str(), nullptr))
                       ? "Value " + text + " is not a number"
                       : std::string();
        },
        "");
    return validator;
}

}  // namespace

CLI::Option* addCommonOptions(CLI::App& app, CommonOptions& o) {
    JobSettings& s = o.settings;
    app.add_option("--rate", s.rate, "sample rate in Hz")
        ->capture_default_str()
        ->check(CLI::Range(8000u, 384000u));
    app.add_option("--block", s.block, "block size in frames")
        ->capture_default_str()
        ->check(CLI::Range(1, 65536));
    if (s.format.empty()) s.format = "float";
    CLI::Option* format =
        app.add_option("--format", s.format,
                       "float, pcm24 or pcm16 for WAV; flac (24-bit) or flac16 for FLAC (default: "
                       "flac for an output named .flac, else float)")
            ->capture_default_str()
            ->check(CLI::IsMember(formatNames()));
    app.add_option("--end", o.end,
                   "where the song ends: eot, its last End of Track, or last-event, its last "
                   "channel message; the tail follows")
        ->capture_default_str()
        ->check(CLI::IsMember({"eot", "last-event"}));
    app.add_option_function<std::string>(
           "--max-length",
           [&s](const std::string& text) {
               if (!parseDuration(text, s.maxLength))
                   throw CLI::ValidationError("--max-length",
                                              text +
                                                  " is not a duration (90, 90s, 1.5m, 24h, "
                                                  "1:30:00)");
           },
           "refuse before rendering a song that, with its tail, could last longer (default "
           "24h)")
        ->type_name("DURATION");
    app.add_option("--tail", s.tail,
                   "seconds to render after the song's end at most; stops earlier, on the very "
                   "frame, once the output has been below -96 dBFS for half a second")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 3600.0))
        ->check(notNaN());
    app.add_option("--program", s.program, "program to select before rendering")
        ->check(CLI::Range(0, std::numeric_limits<int>::max()));
    app.add_option("--param", o.params,
                   "set a parameter before rendering: NAME=VALUE, the name as the plug-in reports "
                   "it or its index (or an LV2 port's symbol), the value from 0 to 1 (an LV2 "
                   "port: in its own range), or drawn at random: NAME={\"uniform\": [LOW, HIGH]}, "
                   "{\"choice\": [VALUES]}, {\"normal\": [MEAN, SD]} (clipped to the range) or "
                   "{\"log_uniform\": [LOW, HIGH]} (repeatable)")
        ->type_name("NAME=VALUE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    o.seed = app.add_option("--seed", s.seed,
                            "seed of the parameters drawn at random (a batch: mixed with each "
                            "line's content, for a line without a seed of its own; a single "
                            "render without it: from its song's content)")
                 ->capture_default_str();
    app.add_option("--automation", s.automation,
                   "change parameters during the render, each on its exact frame: a CSV file of "
                   "time,parameter,value[,shape] lines (time in seconds, or in beats with a b "
                   "suffix; shape step or linear), or the same as a .json array (see the README)")
        ->type_name("FILE");
    app.add_option("--preset", s.preset,
                   "program (.fxp) or bank (.fxb) file to load before --program and --param; "
                   "for an LV2 plug-in a preset's URI or label, or a preset bundle folder")
        ->type_name("FILE");
    app.add_option("--timeout", o.timeout,
                   "stop the plug-in when it makes no progress for this many seconds (0: never)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1e6))
        ->check(notNaN());
    app.add_flag("--allow-nonfinite", s.allowNonFinite,
                 "write NaN and infinite samples instead of failing on them");
    return format;
}

bool takeParams(CommonOptions& o, std::string& error) {
    o.settings.end = o.end == "last-event" ? SongEnd::LastEvent : SongEnd::EndOfTrack;
    for (const std::string& text : o.params) {
        ParamAssignment p;
        std::string detail;
        const ParamProblem problem =
            parseParam(text, p, takesUnitValues(o.settings.plugin), &detail);
        if (problem != ParamProblem::None) {
            error = "--param " + text + ": " +
                    (problem == ParamProblem::BadDistribution ? detail : describe(problem));
            return false;
        }
        p.source = "--param " + text;
        assignParam(o.settings.params, p);
    }
    return true;
}

}  // namespace cli
