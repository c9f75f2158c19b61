// The check's command line: the checks chosen, each run in a fresh worker so that a crash, an
// exit or a hang fails that check and the run goes on, and the results as a table, JSON and
// JUnit XML.
#include "CheckCommand.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FileOutput.h"
#include "TestResults.h"
#include "Worker.h"

namespace cli {

using namespace render;

namespace {

constexpr int kUsageError = 2;
constexpr int kFailure = 1;

bool known(const std::string& name) {
    for (const CheckInfo& c : checkCatalogue())
        if (c.name == name) return true;
    return false;
}

// One check in a worker of its own.
TestOutcome runOne(const CheckInfo& check, const WorkerSettings& settings, double timeout,
                   PluginFacts& facts, bool& loaded, WorkerFailure& setupFailure) {
    TestOutcome outcome;
    outcome.name = check.name;
    outcome.status = TestOutcome::Status::Fail;
    WorkerFailure failure;
    std::string step;
    std::unique_ptr<Worker> worker = Worker::spawn(settings, failure);
    if (!worker) {
        if (failure.kind == WorkerFailure::Kind::Setup) setupFailure = failure;
        outcome.finding = "while loading: " + failure.message;
        return outcome;
    }
    if (!loaded) facts = worker->facts();
    loaded = true;
    if (worker->check(
            check.name, timeout, [&](const std::string& s) { step = s; }, outcome, failure)) {
        WorkerFailure closing;
        if (!worker->close(closing) && closing.kind != WorkerFailure::Kind::None) {
            outcome.status = TestOutcome::Status::Fail;
            outcome.finding = "while closing: " + closing.message;
        }
        return outcome;
    }
    outcome.status = TestOutcome::Status::Fail;
    outcome.finding = (step.empty() ? "" : step + ": ") + failure.message;
    return outcome;
}

bool writeResults(const std::string& path, const std::string& text) {
    std::string error;
    if (writeWholeFile(path, text.data(), text.size(), error)) return true;
    std::fprintf(stderr, "corvane-render check: %s: %s\n", path.c_str(), error.c_str());
    return false;
}

}  // namespace

int checkMain(int argc, char** argv) {
    std::string plugin, json, junit;
    std::vector<std::string> only, skip;
    double timeout = 60.0;
    bool list = false;
    std::string names;
    for (const CheckInfo& c : checkCatalogue()) names += (names.empty() ? "" : ", ") + c.name;
    CLI::App app{
        "Runs a plug-in through a suite of checks, each in a fresh worker process, so that "
        "a crash or a hang fails that check and the run goes on. The results are a "
        "table on stderr. The checks: " +
            names + ".",
        "corvane-render check"};
    app.add_option("PLUGIN", plugin,
                   "a VST 2.4 library, an LV2 plug-in's URI or an LV2 bundle folder");
    app.add_option("--only", only, "run only these checks (names, or a comma-separated list)")
        ->type_name("NAME...")
        ->delimiter(',');
    app.add_option("--skip", skip, "leave these checks out")->type_name("NAME...")->delimiter(',');
    app.add_option("--json", json, "write the results as JSON to FILE")->type_name("FILE");
    app.add_option("--junit", junit, "write the results as JUnit XML to FILE")->type_name("FILE");
    app.add_option("--timeout", timeout,
                   "a check that runs longer than this fails and its worker is stopped; 0: no "
                   "limit")
        ->type_name("SECONDS")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1e6));
    app.add_flag("--list", list, "print every check's name and what it checks, and run nothing");
    try {
        app.parse(argc, argv);
        for (const auto* given : {&only, &skip})
            for (const std::string& name : *given)
                if (!known(name))
                    throw CLI::ValidationError(std::string(given == &only ? "--only" : "--skip") +
                                               ": no check is named " + name + " (see --list)");
        if (!list && plugin.empty()) throw CLI::RequiredError("PLUGIN");
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "corvane-render check: %s (see --help)\n", e.what());
        return kUsageError;
    }
    if (list) {
        for (const CheckInfo& c : checkCatalogue())
            std::printf("%-18s %s\n", c.name.c_str(), c.what.c_str());
        return 0;
    }

    const std::set<std::string> onlySet(only.begin(), only.end()),
        skipSet(skip.begin(), skip.end());
    std::vector<const CheckInfo*> chosen;
    for (const CheckInfo& c : checkCatalogue())
        if ((onlySet.empty() || onlySet.count(c.name) > 0) && skipSet.count(c.name) == 0)
            chosen.push_back(&c);

    WorkerSettings settings;
    settings.plugin = plugin;
    settings.instances = WorkerSettings::Instances::OneJob;
    settings.timeoutSeconds = timeout;
    settings.pluginStdoutToStderr = true;
    PluginFacts facts;
    bool loaded = false;
    std::vector<TestOutcome> results;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        std::fprintf(stderr, "corvane-render check: %zu/%zu %s\n", i + 1, chosen.size(),
                     chosen[i]->name.c_str());
        WorkerFailure setup;
        const auto began = std::chrono::steady_clock::now();
        results.push_back(runOne(*chosen[i], settings, timeout, facts, loaded, setup));
        // The time of the whole check, its worker's start and end included.
        results.back().seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // A plug-in that does not load at all (no such file, not a plug-in) is no run.
        if (!loaded && setup.kind == WorkerFailure::Kind::Setup) {
            std::fprintf(stderr, "corvane-render check: %s: %s\n", plugin.c_str(),
                         setup.message.c_str());
            return kFailure;
        }
    }
    const std::string title =
        "corvane-render check: " + (loaded && !facts.name.empty() ? facts.name : plugin) +
        (loaded ? " (" + facts.format + ")" : std::string());
    printResults(stderr, title, results);
    bool written = true;
    if (!json.empty()) written = writeResults(json, resultsJson(plugin, results)) && written;
    if (!junit.empty())
        written = writeResults(junit, resultsJunit("corvane-render check", results)) && written;
    bool failed = !written;
    for (const TestOutcome& t : results) failed = failed || t.status == TestOutcome::Status::Fail;
    return failed ? kFailure : 0;
}

}  // namespace cli
