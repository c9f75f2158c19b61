// A batch job from its files to its output: the song and preset read here, the plug-in's audio
// from a worker, the file written, measured and hashed here.
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "JobChecks.h"
#include "JobOutput.h"
#include "JobRoad.h"
#include "JobRunner.h"
#include "Loudness.h"
#include "ModeCheck.h"
#include "PluginProbe.h"
#include "RackJob.h"
#include "Worker.h"

namespace render {

const char* modeName(InstanceMode mode) {
    switch (mode) {
        case InstanceMode::Process:
            return "process";
        case InstanceMode::Reuse:
            return "reuse";
        case InstanceMode::NewInstance:
            break;
    }
    return "new-instance";
}

namespace {

// The job as a worker takes it, on the road every render takes; false with reason when its
// files cannot be read.
bool prepare(const BatchJob& job, PreparedJob& out, std::string& reason) {
    RoadOptions options;
    options.digests = true;
    options.rateHint = kBatchRateHint;
    RoadProblem problem;
    if (prepareJob(job.inputPath, job.settings, options, out, problem)) return true;
    reason = problem.field + ": " + problem.path + ": " + problem.message;
    return false;
}

bool hasNotes(const MidiSong& song) {
    for (const ChannelEvent& e : song.events)
        if ((e.bytes[0] & 0xF0) == 0x90 && e.size > 2 && e.bytes[2] > 0) return true;
    return false;
}

// Renders the prepared job on the worker into a file and finishes it.
bool renderInto(Worker& worker, PreparedJob& prepared, JobOutput& file,
                const RunnerSettings& settings, const std::atomic<bool>& stop,
                const AudioProgress& progress, JobOutcome& outcome, WorkerFailure& failure) {
    Loudness loudness;
    const uint32_t rate = prepared.job.sampleRate;
    auto sink = [&](float* const* channels, int count, int32_t frames) {
        if (stop.load() || !file.write(channels, count, frames)) return false;
        loudness.add(channels, count, frames, rate);
        return true;
    };
    uint64_t reported = 0;
    auto step = [&](uint64_t done, uint64_t) {
        if (progress && done > reported) progress(double(done - reported) / double(rate));
        reported = done > reported ? done : reported;
    };
    JobResult result;
    if (!worker.render(prepared.job, sink, step, prepared.inputSource(), result, failure)) {
        if (!file.error.empty()) failure.message = file.error, failure.subject = "output";
        return false;
    }
    // A song with notes that gives nothing above the floor is a render gone wrong (a plug-in
    // that needs a file it did not find, a patch turned all the way down): no file is kept.
    const double peakDb = result.peak > 0.0f ? 20.0 * std::log10(double(result.peak)) : -INFINITY;
    if (std::isfinite(settings.minLevel) && hasNotes(prepared.job.song) &&
        !(peakDb > settings.minLevel)) {
        char peak[32] = "none";
        if (std::isfinite(peakDb)) std::snprintf(peak, sizeof peak, "%.1f dBFS", peakDb);
        char text[160];
        std::snprintf(text, sizeof text,
                      "the plug-in stayed silent: the song has notes, and the output never rose "
                      "above --min-level %g dBFS (peak %s)",
                      settings.minLevel, peak);
        failure = {WorkerFailure::Kind::Output, 1, "", text, false};
        return false;
    }
    if (!file.finish(result.outputs > 0 ? result.outputs : worker.facts().numOutputs,
                     settings.folders, outcome.sha256, outcome.stamp)) {
        failure = {WorkerFailure::Kind::Output, 1, "output", file.error, false};
        return false;
    }
    outcome.frames = result.frames;
    outcome.peak = result.peak;
    outcome.loudness = loudness.integrated();
    outcome.parameters = result.parameters;
    outcome.drawn = result.drawn;
    outcome.inputs = {prepared.songDigest,      prepared.presetDigest, prepared.audioDigest, "", {},
                      prepared.automationDigest};
    return true;
}

class WorkerJobRunner : public JobRunner {
  public:
    explicit WorkerJobRunner(const RunnerSettings& settings) : settings(settings) {}
    JobOutcome run(const BatchJob& job, bool verifyReset, const std::atomic<bool>& stop,
                   const AudioProgress& progress) override;

  private:
    WorkerSettings::Instances keptInstances() const {
        return settings.mode == InstanceMode::Reuse ? WorkerSettings::Instances::Reused
                                                    : WorkerSettings::Instances::NewPerJob;
    }
    std::unique_ptr<Worker> spawn(const BatchJob& job, WorkerSettings::Instances instances,
                                  std::string& reason) const;
    bool ensureWorker(const BatchJob& job, std::string& reason);
    void dropWorker();
    // Renders the job a second time into a scratch file, on `on`; the digest of its bytes.
    bool renderAgain(Worker& on, PreparedJob& prepared, const BatchJob& job,
                     const std::atomic<bool>& stop, std::string& digest, WorkerFailure& failure);

    const RunnerSettings settings;
    std::unique_ptr<Worker> worker;
    std::string workerPlugin;
};

std::unique_ptr<Worker> WorkerJobRunner::spawn(const BatchJob& job,
                                               WorkerSettings::Instances instances,
                                               std::string& reason) const {
    WorkerSettings w = workerSettings(settings, job.settings.plugin, job.settings.rate,
                                      job.settings.block, instances);
    if (job.settings.timeout >= 0) w.timeoutSeconds = job.settings.timeout;
    WorkerFailure failure;
    std::unique_ptr<Worker> spawned = Worker::spawn(w, failure);
    if (!spawned) reason = "plugin: " + describe(failure);
    return spawned;
}

void WorkerJobRunner::dropWorker() {
    if (!worker) return;
    WorkerFailure ignored;
    worker->close(ignored);
    worker.reset();
}

bool WorkerJobRunner::ensureWorker(const BatchJob& job, std::string& reason) {
    if (worker && worker->alive() && workerPlugin == job.settings.plugin) return true;
    dropWorker();
    worker = spawn(job, keptInstances(), reason);
    if (!worker) return false;
    workerPlugin = job.settings.plugin;
    return true;
}

bool WorkerJobRunner::renderAgain(Worker& on, PreparedJob& prepared, const BatchJob& job,
                                  const std::atomic<bool>& stop, std::string& digest,
                                  WorkerFailure& failure) {
    JobOutput copy(job.outputPath, job.settings.rate, job.settings.format, true);
    JobOutcome ignored;
    RunnerSettings quiet = settings;
    quiet.minLevel = -INFINITY;
    if (!renderInto(on, prepared, copy, quiet, stop, {}, ignored, failure)) return false;
    digest = ignored.sha256;
    return true;
}

JobOutcome WorkerJobRunner::run(const BatchJob& job, bool verifyReset,
                                const std::atomic<bool>& stop, const AudioProgress& progress) {
    if (!job.rack.empty()) return runRackJob(job, settings, stop, progress);
    JobOutcome outcome;
    outcome.rate = job.settings.rate;
    PreparedJob prepared;
    if (!prepare(job, prepared, outcome.reason)) return outcome;

    // A new instance per job gives a single render's bytes unless the plug-in keeps state
    // beyond its instances: that is checked on its first job, and until it is known its jobs
    // get processes of their own.
    InstanceMode mode = settings.mode;
    bool checking = false;
    if (mode == InstanceMode::NewInstance && settings.checks != nullptr) {
        const ModeChecks::Verdict verdict = settings.checks->verdict(job.settings.plugin, checking);
        if (checking)
            dropWorker();  // the check's first render is the first instance of a new process
        else if (verdict != ModeChecks::Verdict::NewInstances)
            mode = InstanceMode::Process;
    }
    outcome.mode = mode;
    std::unique_ptr<Worker> own;  // a process of the job's own
    if (mode == InstanceMode::Process) {
        own = spawn(job, WorkerSettings::Instances::OneJob, outcome.reason);
        if (!own) return outcome;
    } else if (!ensureWorker(job, outcome.reason)) {
        if (checking) settings.checks->release(job.settings.plugin);
        return outcome;
    }
    Worker& on = own ? *own : *worker;
    // A kept worker may have been started for a job with another limit.
    on.setTimeout(job.settings.timeout >= 0 ? job.settings.timeout : settings.timeoutSeconds);
    outcome.pluginId = on.facts().idText;
    outcome.pluginVersion = on.facts().versionText;
    JobOutput file(job.outputPath, job.settings.rate, job.settings.format, false);
    WorkerFailure failure;
    if (!renderInto(on, prepared, file, settings, stop, progress, outcome, failure)) {
        outcome.reason = stop.load() ? "interrupted" : describe(failure);
        if (failure.workerLost || failure.kind == WorkerFailure::Kind::Plugin) worker.reset();
        if (checking) settings.checks->release(job.settings.plugin);
        return outcome;
    }
    if (own) {
        // As a single render ends: the plug-in closed and its process ended cleanly.
        if (!own->close(failure)) {
            outcome.reason = describe(failure);
            unlink(job.outputPath.c_str());
            return outcome;
        }
    }

    if (checking) {
        std::string again;
        WorkerFailure why;
        const bool rendered = renderAgain(*worker, prepared, job, stop, again, why);
        const bool independent = rendered && again == outcome.sha256;
        settings.checks->decide(job.settings.plugin, independent);
        if (!independent)
            outcome.notice =
                job.settings.plugin + ": " +
                (rendered ? "a second instance in one process renders this job differently"
                          : "a second instance in one process failed (" + describe(why) + ")") +
                ", so the plug-in keeps state beyond its instances; each of its jobs gets a "
                "process of its own (--isolate process)";
        if (!rendered && (why.workerLost || why.kind == WorkerFailure::Kind::Plugin))
            worker.reset();
    }

    if (verifyReset) {
        // The same job in a worker that has rendered nothing before.
        std::string error;
        std::unique_ptr<Worker> check = spawn(job, WorkerSettings::Instances::OneJob, error);
        std::string checkDigest;
        WorkerFailure fresh;
        // The very bytes the first render read.
        const bool rendered = check && renderAgain(*check, prepared, job, stop, checkDigest, fresh);
        if (check) check->close(fresh);
        if (!rendered || checkDigest != outcome.sha256) {
            unlink(job.outputPath.c_str());
            outcome.sha256.clear();
            outcome.reason =
                !check      ? "reset check: " + error
                : !rendered ? "reset check: the fresh instance failed: " + describe(fresh)
                            : "reset check: the render differs from one by a fresh instance of "
                              "the plug-in, so the plug-in was not back in a clean state";
            return outcome;
        }
    }
    outcome.ok = true;
    return outcome;
}

}  // namespace

std::unique_ptr<JobRunner> makeWorkerRunner(const RunnerSettings& settings) {
    return std::make_unique<WorkerJobRunner>(settings);
}

}  // namespace render
