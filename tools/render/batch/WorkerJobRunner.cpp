// A batch job from its files to its output: the song and preset read here, the plug-in's audio
// from the worker, the file written and hashed here.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AudioWriter.h"
#include "FileOutput.h"
#include "JobChecks.h"
#include "JobRoad.h"
#include "JobRunner.h"
#include "PluginProbe.h"
#include "Sha256.h"
#include "Worker.h"

namespace render {

namespace {

// The audio of a job, written as the single render writes it: into the destination through a
// pending file (links followed), or into a scratch file in the temporary folder (for the reset
// check).
class AudioFile {
  public:
    AudioFile(const std::string& destination, uint32_t rate, const std::string& format,
              bool scratch)
        : destination(destination), rate(rate), encoding(encodingOf(format)), scratch(scratch) {}
    ~AudioFile() {
        writer.reset();
        if (scratchFd >= 0) close(scratchFd);
        if (!scratchPath.empty()) unlink(scratchPath.c_str());
    }
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Opens the file for this many channels; the first block tells how many there are.
    bool open(int channels) {
        if (writer) return true;
        int fd = -1;
        if (scratch) {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern =
                std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/corvane-render-check-XXXXXX";
            std::vector<char> name(pattern.begin(), pattern.end());
            name.push_back(0);
            scratchFd = mkstemp(name.data());
            if (scratchFd < 0) {
                error = std::string("cannot make a scratch file: ") + std::strerror(errno);
                return false;
            }
            scratchPath = name.data();
            fd = scratchFd;
        } else {
            if (!output.open(destination, error)) return false;
            fd = output.fd();
        }
        writer = AudioWriter::open(fd, true, encoding, channels, rate, error);
        this->channels = channels;
        return writer != nullptr;
    }

    bool write(float* const* data, int count, int32_t frames) {
        if (!open(count)) return false;
        if (count != channels) {
            error = "the plug-in changed its number of outputs";
            return false;
        }
        if (!writer->write(data, frames)) {
            error = writer->error();
            return false;
        }
        return true;
    }

    // Finishes the file; the destination is replaced only now. path is where the bytes are.
    bool finish(int count, std::string& path) {
        if (!open(count)) return false;
        if (!writer->finish()) {
            error = writer->error();
            return false;
        }
        if (scratch) {
            path = scratchPath;
            return true;
        }
        if (!output.commit(error)) return false;
        path = destination;
        return true;
    }

    std::string error;

  private:
    const std::string destination;
    const uint32_t rate;
    const Encoding encoding;
    const bool scratch;
    OutputFile output;
    int scratchFd = -1, channels = 0;
    std::string scratchPath;
    std::unique_ptr<AudioWriter> writer;
};

// The job as a worker takes it, on the road every render takes; false with reason when its
// files cannot be read.
bool prepare(const BatchJob& job, PreparedJob& out, std::string& reason) {
    RoadOptions options;
    options.digests = true;
    options.rateHint = kBatchRateHint;
    RoadProblem problem;
    if (prepareJob(job.inputPath, job.settings, options, out, problem)) return true;
    reason = problem.field + ": " + problem.message;
    return false;
}

// Renders the job on the worker into a file; path is where the finished bytes are.
bool renderInto(Worker& worker, PreparedJob& prepared, AudioFile& file,
                const std::atomic<bool>& stop, const AudioProgress& progress, JobOutcome& outcome,
                std::string& path, WorkerFailure& failure) {
    auto sink = [&](float* const* channels, int count, int32_t frames) {
        return !stop.load() && file.write(channels, count, frames);
    };
    uint64_t reported = 0;
    const double rate = double(prepared.job.sampleRate);
    auto step = [&](uint64_t done, uint64_t) {
        if (progress && done > reported) progress(double(done - reported) / rate);
        reported = done > reported ? done : reported;
    };
    JobResult result;
    if (!worker.render(prepared.job, sink, step, prepared.inputSource(), result, failure)) {
        if (!file.error.empty()) failure.message = file.error, failure.subject = "output";
        return false;
    }
    if (!file.finish(result.outputs > 0 ? result.outputs : worker.facts().numOutputs, path)) {
        failure.kind = WorkerFailure::Kind::Output;
        failure.subject = "output";
        failure.message = file.error;
        return false;
    }
    outcome.frames = result.frames;
    outcome.peak = result.peak;
    outcome.inputs = {prepared.songDigest, prepared.presetDigest, prepared.audioDigest};
    return true;
}

class WorkerJobRunner : public JobRunner {
  public:
    explicit WorkerJobRunner(const RunnerSettings& settings) : settings(settings) {}
    JobOutcome run(const BatchJob& job, bool verifyReset, const std::atomic<bool>& stop,
                   const AudioProgress& progress) override;

  private:
    bool ensureWorker(const BatchJob& job, std::string& reason);

    const RunnerSettings settings;
    std::unique_ptr<Worker> worker;
    std::string workerPlugin;
};

bool WorkerJobRunner::ensureWorker(const BatchJob& job, std::string& reason) {
    if (worker && worker->alive() && workerPlugin == job.settings.plugin) return true;
    if (worker) {
        WorkerFailure ignored;
        worker->close(ignored);
        worker.reset();
    }
    WorkerFailure failure;
    worker = Worker::spawn(
        workerSettings(settings, job.settings.plugin, job.settings.rate, job.settings.block),
        failure);
    if (!worker) {
        reason = "plugin: " + describe(failure);
        return false;
    }
    workerPlugin = job.settings.plugin;
    return true;
}

JobOutcome WorkerJobRunner::run(const BatchJob& job, bool verifyReset,
                                const std::atomic<bool>& stop, const AudioProgress& progress) {
    JobOutcome outcome;
    outcome.rate = job.settings.rate;
    PreparedJob prepared;
    if (!prepare(job, prepared, outcome.reason)) return outcome;
    if (!ensureWorker(job, outcome.reason)) return outcome;
    outcome.pluginId = worker->facts().idText;
    outcome.pluginVersion = std::to_string(worker->facts().version);
    AudioFile file(job.outputPath, job.settings.rate, job.settings.format, false);
    WorkerFailure failure;
    std::string path;
    if (!renderInto(*worker, prepared, file, stop, progress, outcome, path, failure)) {
        outcome.reason = stop.load() ? "interrupted" : describe(failure);
        if (failure.workerLost || failure.kind == WorkerFailure::Kind::Plugin) worker.reset();
        return outcome;
    }
    std::string error;
    if (!sha256File(path, outcome.sha256, error)) {
        outcome.reason = "output: " + error;
        return outcome;
    }

    if (verifyReset) {
        // The same job in a worker that has rendered nothing before.
        WorkerFailure fresh;
        std::unique_ptr<Worker> check = Worker::spawn(
            workerSettings(settings, job.settings.plugin, job.settings.rate, job.settings.block),
            fresh);
        std::string checkPath, checkDigest;
        AudioFile copy(job.outputPath, job.settings.rate, job.settings.format, true);
        JobOutcome checkOutcome;
        // The very bytes the first render read.
        const bool rendered =
            check && renderInto(*check, prepared, copy, stop, {}, checkOutcome, checkPath, fresh) &&
            sha256File(checkPath, checkDigest, error);
        if (check) check->close(fresh);
        if (!rendered || checkDigest != outcome.sha256) {
            unlink(job.outputPath.c_str());
            outcome.sha256.clear();
            outcome.reason =
                !rendered ? "reset check: the fresh instance failed: " + describe(fresh)
                          : "reset check: the render differs from one by a fresh instance of the "
                            "plug-in, so the plug-in was not back in a clean state";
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
