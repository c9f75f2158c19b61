// What renders a batch job: the interface the batch's scheduler runs jobs through (one runner
// per worker slot), and the real runner on worker processes.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FileOutput.h"
#include "Manifest.h"
#include "Worker.h"

namespace render {

// How a batch's jobs get their plug-in instances.
enum class InstanceMode {
    NewInstance,  // a new instance for every job in a worker that keeps the library loaded
    Process,      // a new worker process for every job
    Reuse,        // one instance kept from job to job, reset between them
};
const char* modeName(InstanceMode mode);  // "new-instance", "process", "reuse"

// SHA-256 of what a job's output is made from, as read for its render.
struct InputDigests {
    std::string song, preset, audio;
    std::string rack;                      // a rack's file and its parts' presets and audio
    std::vector<std::string> rackPlugins;  // the plug-ins of a rack's parts, in part order
    std::string automation;                // the automation file, when the job has one
};

struct JobOutcome {
    bool ok = false;
    std::string reason;   // why it failed
    uint64_t frames = 0;  // of audio written
    float peak = 0.0f;    // largest magnitude on any channel
    uint32_t rate = 0;
    std::string sha256;  // of the written file
    FileStamp stamp;     // its size, modification time and inode once in place
    std::string pluginId, pluginVersion;
    InputDigests inputs;  // of the bytes this render read; empty: those the checks read
    InstanceMode mode = InstanceMode::NewInstance;  // how the job got its instance
    std::vector<HeldParameter> parameters;          // as the plug-in held them once set up
    std::vector<DrawnValue> drawn;                  // the values drawn for it
    double loudness = -INFINITY;                    // integrated, LUFS (EBU R 128)
    std::string notice;  // a warning for the person running the batch, once
};

// Audio seconds rendered since the last call, for the batch's progress.
using AudioProgress = std::function<void(double seconds)>;

// One worker slot. Used by one thread at a time.
class JobRunner {
  public:
    virtual ~JobRunner() = default;
    // Renders the job into its output. With verifyReset the job is rendered a second time by a
    // fresh worker and fails unless both files are the same bytes. stop (set by a signal)
    // ends the job early as failed.
    virtual JobOutcome run(const BatchJob& job, bool verifyReset, const std::atomic<bool>& stop,
                           const AudioProgress& progress) = 0;
};

using RunnerFactory = std::function<std::unique_ptr<JobRunner>()>;

class ModeChecks;
class FolderSyncs;

struct RunnerSettings {
    std::string executable;  // the corvane-render that becomes the worker; empty: this program
    double timeoutSeconds = 60.0;
    bool verbose = false;
    InstanceMode mode = InstanceMode::NewInstance;
    // With NewInstance: the first job of each plug-in is checked against a second instance in
    // the same process (shared by the batch's runners); none: no check.
    ModeChecks* checks = nullptr;
    double minLevel = -90.0;  // dBFS a job with notes must rise above; -inf: no check
    FolderSyncs* folders =
        nullptr;  // the flushes of the outputs' folders, shared; none: each alone
};

// Runners on worker processes: the worker lives across jobs and is replaced when it is lost
// or when a job names another plug-in.
std::unique_ptr<JobRunner> makeWorkerRunner(const RunnerSettings& settings);

}  // namespace render
