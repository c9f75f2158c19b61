// The batch's options, turned into the run's.
#include "BatchCommand.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "Batch.h"
#include "CommonOptions.h"
#include "CompareCommand.h"
#include "FileOutput.h"
#include "Recipe.h"

#ifndef CORVANE_VERSION
#define CORVANE_VERSION "0"
#endif

namespace cli {

using namespace render;

namespace {
constexpr int kUsageError = 2;
constexpr int kFailure = 1;

// The manifest a recipe makes, on stdout; nothing there unless all of it can be made.
int expandMain(const std::string& recipe) {
    std::string text, error;
    if (!readWholeFile(recipe, text, error, std::size_t(16) << 20)) {
        std::fprintf(stderr, "corvane-render: %s: %s\n", recipe.c_str(), error.c_str());
        return kUsageError;
    }
    const Expansion expansion = expandRecipe(text, folderOf(recipe));
    if (!expansion.error.empty()) {
        std::fprintf(stderr, "corvane-render: %s: %s\n", recipe.c_str(), expansion.error.c_str());
        return kUsageError;
    }
    std::string manifest;
    for (const std::string& line : expansion.lines) manifest += line + "\n";
    if (std::fwrite(manifest.data(), 1, manifest.size(), stdout) != manifest.size() ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "corvane-render: cannot write the manifest to standard output\n");
        return kFailure;
    }
    return 0;
}
}  // namespace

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
    std::string recipe;
    app.add_option("MANIFEST", o.manifest, "the jobs: a .jsonl or .csv file");
    app.add_option("--expand", recipe,
                   "write the manifest a recipe makes (songs, a count or a grid, parameters, a "
                   "seed, an output name pattern) to stdout and render nothing")
        ->type_name("RECIPE");
    app.add_option("--plugin", common.settings.plugin,
                   "instrument of jobs that name none: a VST 2.4 library, an LV2 plug-in's URI or "
                   "an LV2 bundle folder")
        ->type_name("PLUGIN")
        ->capture_default_str();
    CLI::Option* format = addCommonOptions(app, common);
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
    std::string isolate = "instance", minLevel = "-90";
    bool reuse = false, fresh = false;
    app.add_option("--isolate", isolate,
                   "instance: a new plug-in instance for every job, in a worker that keeps the "
                   "library loaded (checked on the first job of each plug-in; one that keeps "
                   "state beyond its instances gets process); process: a new worker process "
                   "for every job")
        ->capture_default_str()
        ->check(CLI::IsMember({"instance", "process"}));
    app.add_flag("--reuse", reuse,
                 "keep one instance from job to job and reset it between them (faster for "
                 "plug-ins that are slow to open; the bytes then depend on the jobs before)");
    app.add_flag("--fresh", fresh, "a new instance for every job: the default, kept for scripts");
    app.add_option("--min-level", minLevel,
                   "fail a job whose song has notes and whose output never rises above this "
                   "level in dBFS; off: never")
        ->capture_default_str();
    app.add_flag("--verify-outputs", o.verifyOutputs,
                 "on a resume, hash every finished output again instead of trusting its size, "
                 "modification time and inode");
    app.add_option("--shard", shard, "render only shard I of N (I from 1 to N), by line number")
        ->type_name("I/N");
    app.add_flag("--labels", o.labels,
                 "write a label beside each output (OUTPUT.json): its song, plug-in, settings, "
                 "the parameters applied and drawn, the seed and the job's digest");
    CLI::Option* references =
        app.add_option("--references", o.references.folder,
                       "compare each done output with its reference, DIR/OUTPUT (OUTPUT as the "
                       "manifest writes it), and fail the job when they differ")
            ->type_name("DIR");
    std::string tolerance = "-120";
    app.add_option("--tolerance", tolerance,
                   "with --references: the largest peak of the difference that passes, in dBFS "
                   "(at most 0); -inf: only identical audio")
        ->type_name("DB")
        ->capture_default_str()
        ->needs(references);
    CLI::Option* update =
        app.add_flag("--update-references", o.references.update,
                     "with --references: write each done output to its reference instead")
            ->needs(references);
    CLI::Option* junit =
        app.add_option("--junit", o.junit,
                       "write the jobs as JUnit XML to FILE: a testcase per manifest line, named "
                       "by its output")
            ->type_name("FILE");
    app.add_flag("--check", o.checkOnly, "check every line and the plug-ins, render nothing")
        ->excludes(update)
        ->excludes(junit);
    app.add_flag("--quiet", o.quiet, "no progress and no summary");
    app.add_flag("--verbose", o.verbose, "log the plug-ins' requests of the host to stderr");
    try {
        app.parse(argc, argv);
        if (!recipe.empty() && !o.manifest.empty())
            throw CLI::ValidationError("--expand writes a manifest; give no manifest");
        if (recipe.empty() && o.manifest.empty()) throw CLI::RequiredError("MANIFEST");
        std::string error;
        if (!takeParams(common, error)) throw CLI::ValidationError(error);
        if (reuse && isolate == "process")
            throw CLI::ValidationError("--reuse and --isolate process: choose one");
        o.mode = reuse                  ? InstanceMode::Reuse
                 : isolate == "process" ? InstanceMode::Process
                                        : InstanceMode::NewInstance;
        if (minLevel == "off") {
            o.minLevel = -INFINITY;
        } else {
            char* end = nullptr;
            o.minLevel = std::strtod(minLevel.c_str(), &end);
            if (minLevel.empty() || *end != 0 || !(o.minLevel <= 0.0 && o.minLevel >= -400.0))
                throw CLI::ValidationError("--min-level " + minLevel +
                                           ": expected a level in dBFS from -400 to 0, or off");
        }
        if (!parseToleranceDb(tolerance, o.references.toleranceDb))
            throw CLI::ValidationError("--tolerance " + tolerance +
                                       ": expected a level in dBFS at or below 0, or -inf");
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
    if (!recipe.empty()) return expandMain(recipe);
    // Without --format each job's format follows its output's name.
    if (format->count() == 0) common.settings.format.clear();
    o.defaults = common.settings;
    o.timeoutSeconds = common.timeout;
    o.toolVersion = CORVANE_VERSION;
    return runBatch(o);
}

}  // namespace cli
