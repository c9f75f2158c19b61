// The batch's options, turned into the run's.
#include "BatchCommand.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <limits>
#include <string>

#include "Batch.h"
#include "CommonOptions.h"

namespace cli {

using namespace render;

namespace {
constexpr int kUsageError = 2;
}

int batchMain(int argc, char** argv, const DefaultPlugin& plugin) {
    BatchOptions o;
    CommonOptions common;
    common.settings.plugin = plugin.found;
    std::string shard;
    CLI::App app{
        "Renders every job of a manifest (JSON Lines or CSV: input, output and any option of a "
        "single render per line) on worker processes that keep the plug-in loaded, and writes a "
        "report of every job. Options given here are the defaults of every job.",
        "corvane-render batch"};
    app.add_option("MANIFEST", o.manifest, "the jobs: a .jsonl or .csv file")->required();
    app.add_option("--plugin", common.settings.plugin, "VST 2.4 instrument of jobs that name none")
        ->type_name("PATH")
        ->capture_default_str();
    CLI::Option* format = addCommonOptions(app, common, false);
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
    app.add_flag("--check", o.checkOnly, "check every line and the plug-ins, render nothing");
    app.add_flag("--quiet", o.quiet, "no progress and no summary");
    app.add_flag("--verbose", o.verbose, "log the plug-ins' requests of the host to stderr");
    try {
        app.parse(argc, argv);
        std::string error;
        if (!takeParams(common, error)) throw CLI::ValidationError(error);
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
    // Without --format each job's format follows its output's name.
    if (format->count() == 0) common.settings.format.clear();
    o.defaults = common.settings;
    o.timeoutSeconds = common.timeout;
    return runBatch(o);
}

}  // namespace cli
