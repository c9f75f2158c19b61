// Running batch jobs on worker processes: one plug-in kept loaded from job to job, the audio
// written here into the job's output file.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Manifest.h"
#include "Render.h"
#include "Worker.h"

namespace render {

struct RunnerSettings {
    std::string executable;  // the corvane-render that becomes the worker; empty: this program
    double timeoutSeconds = 60.0;
    bool verbose = false;
    bool fresh = false;  // every job gets a new instance, from the library its worker keeps loaded
};

struct JobOutcome {
    bool ok = false;
    std::string reason;  // why it failed
    RenderResult render;
    uint32_t rate = 0;
    std::string sha256;  // of the written file
    std::string pluginId, pluginVersion;
};

// Audio seconds rendered since the last call, for the batch's progress.
using AudioProgress = std::function<void(double seconds)>;

// One worker slot: the worker lives across jobs and is replaced when it is lost or when a job
// names another plug-in.
class JobRunner {
  public:
    explicit JobRunner(const RunnerSettings& settings) : settings(settings) {}
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Renders the job into its output. With verifyReset the job is rendered a second time by a
    // fresh worker and fails unless both files are the same bytes. stop (set by a signal)
    // ends the job early as failed.
    JobOutcome run(const BatchJob& job, bool verifyReset, const std::atomic<bool>& stop,
                   const AudioProgress& progress);

  private:
    bool ensureWorker(const BatchJob& job, std::string& reason);

    const RunnerSettings settings;
    std::unique_ptr<Worker> worker;
    std::string workerPlugin;
};

// What a plug-in says about itself, learned in a worker of its own before the batch starts.
struct PluginCheck {
    bool loaded = false;
    std::string error;  // why it did not load
    PluginFacts facts;
    std::string fileDigest;  // SHA-256 of the library file
};

// Checks before anything renders: each plug-in loaded once, and the parameter names and
// program of each job tried on an empty song in that plug-in's worker.
class PluginProbe {
  public:
    explicit PluginProbe(const RunnerSettings& settings) : settings(settings) {}
    const PluginCheck& plugin(const std::string& path);
    // Empty when the plug-in takes the job's settings, else the problem ("params: ...").
    std::string trySettings(const BatchJob& job);

  private:
    const RunnerSettings settings;
    std::map<std::string, PluginCheck> checks;
    std::map<std::string, std::unique_ptr<Worker>> workers;
    std::map<std::string, std::string> tried;  // settings already tried, and their answer
};

std::string pluginIdText(const PluginFacts& facts);

}  // namespace render
