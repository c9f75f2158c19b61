// The batch's options, turned into the run's.
#include "BatchCommand.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "Batch.h"

namespace cli {

using namespace render;

namespace {
constexpr int kUsageError = 2;
}

int batchMain(int argc, char** argv, const DefaultPlugin& plugin) {
    BatchOptions o;
    o.defaults.plugin = plugin.found;
    std::vector<std::string> params;
    std::string shard;
    CLI::App app{
        "Renders every job of a manifest (JSON Lines or CSV: input, output and any option of a "
        "single render per line) on worker processes that keep the plug-in loaded, and writes a "
        "report of every job. Options given here are the defaults of every job.",
        "corvane-render batch"};
    const CLI::Validator notNaN(
        [](std::string& t) {
            return std::isnan(std::strtod(t.c_str(), nullptr)) ? "Value " + t + " is not a number"
                                                               : std::string();
        },
        "");
    app.add_option("MANIFEST", o.manifest, "the jobs: a .jsonl or .csv file")->required();
    app.add_option("--plugin", o.defaults.plugin, "VST 2.4 instrument of jobs that name none")
        ->type_name("PATH")
        ->capture_default_str();
    app.add_option("--rate", o.defaults.rate, "sample rate in Hz")
        ->capture_default_str()
        ->check(CLI::Range(8000u, 384000u));
    app.add_option("--block", o.defaults.block, "block size in frames")
        ->capture_default_str()
        ->check(CLI::Range(1, 65536));
    app.add_option("--format", o.defaults.format,
                   "float, pcm24 or pcm16 for WAV; flac (24-bit) or flac16 for FLAC (default: "
                   "flac for an output named .flac, else float)")
        ->check(CLI::IsMember({"float", "pcm24", "pcm16", "flac", "flac16"}));
    app.add_option("--tail", o.defaults.tail, "seconds after the last event at most")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 3600.0))
        ->check(notNaN);
    app.add_option("--program", o.defaults.program, "program to select before rendering")
        ->check(CLI::Range(0, std::numeric_limits<int>::max()));
    app.add_option("--param", params, "NAME=VALUE, a parameter for every job (repeatable)")
        ->type_name("NAME=VALUE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--preset", o.defaults.preset, ".fxp or .fxb file to load first")
        ->type_name("FILE");
    app.add_option("--jobs", o.jobs, "worker processes (default: one per core)")
        ->check(CLI::Range(1, 1024));
    app.add_option("--verify-reset", o.verifyReset,
                   "render every K-th job again in a fresh instance and fail it if the bytes "
                   "differ")
        ->type_name("K")
        ->check(CLI::Range(1, std::numeric_limits<int>::max()));
    app.add_option("--report", o.report, "the report (default: MANIFEST.report.jsonl)")
        ->type_name("FILE");
    app.add_flag("--force", o.force, "render every job, also those an earlier run finished");
    app.add_flag("--fresh", o.fresh,
                 "a new plug-in instance for every job, for plug-ins that --verify-reset shows "
                 "do not come back to a clean state");
    app.add_option("--shard", shard, "render only shard I of N (I from 1 to N), by line number")
        ->type_name("I/N");
    app.add_option("--timeout", o.timeoutSeconds,
                   "a plug-in call without progress for this long is a hang")
        ->capture_default_str()
        ->check(CLI::Range(0.1, 86400.0))
        ->check(notNaN);
    app.add_flag("--check", o.checkOnly, "check every line and the plug-ins, render nothing");
    app.add_flag("--quiet", o.quiet, "no progress and no summary");
    app.add_flag("--verbose", o.verbose, "log the plug-ins' requests of the host to stderr");
    try {
        app.parse(argc, argv);
        for (const std::string& p : params) {
            const auto eq = p.rfind('=');
            char* end = nullptr;
            const std::string value = eq == std::string::npos ? "" : p.substr(eq + 1);
            const double v = std::strtod(value.c_str(), &end);
            if (eq == std::string::npos || eq == 0 || value.empty() || *end != 0 ||
                !(v >= 0.0 && v <= 1.0))
                throw CLI::ValidationError("--param " + p +
                                           ": expected NAME=VALUE with a value from 0 to 1");
            o.defaults.params.emplace_back(p.substr(0, eq), v);
        }
        if (!shard.empty()) {
            unsigned index = 0, count = 0;
            char rest = 0;
            if (std::sscanf(shard.c_str(), "%u/%u%c", &index, &count, &rest) != 2 || count == 0 ||
                index < 1 || index > count || count > 1000000)
                throw CLI::ValidationError("--shard " + shard +
                                           ": expected I/N with I from 1 to N");
            o.shardIndex = int(index);
            o.shardCount = int(count);
        }
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "corvane-render batch: %s (see --help)\n", e.what());
        return kUsageError;
    }
    return runBatch(o);
}

}  // namespace cli
