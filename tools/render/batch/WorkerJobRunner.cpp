// A batch job from its files to its output: the song and preset read here, the plug-in's audio
// from the worker, the file written and hashed here.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AudioWriter.h"
#include "FileOutput.h"
#include "JobRunner.h"
#include "PluginProbe.h"
#include "Sha256.h"
#include "Worker.h"

namespace render {

namespace {

// Job parameters as the single render's --param takes them; %.17g reads back as the same double.
std::vector<std::string> paramTexts(const JobSettings& s) {
    std::vector<std::string> out;
    char value[40];
    for (const auto& [name, v] : s.params) {
        std::snprintf(value, sizeof value, "%.17g", v);
        out.push_back(name + "=" + value);
    }
    return out;
}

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

// Audio for the plug-in's inputs from a file libsndfile reads; channels beyond the file's get
// silence.
class InputAudio {
  public:
    bool open(const std::string& path, uint32_t rate, std::string& error) {
        file = sf_open(path.c_str(), SFM_READ, &info);
        if (file == nullptr) {
            error = std::string("cannot read the audio: ") + sf_strerror(nullptr);
            return false;
        }
        if (info.samplerate != int(rate)) {
            error = "its rate of " + std::to_string(info.samplerate) +
                    " Hz differs from the job's " + std::to_string(rate) + " Hz";
            return false;
        }
        return true;
    }
    ~InputAudio() {
        if (file != nullptr) sf_close(file);
    }
    uint64_t frames() const { return uint64_t(info.frames); }

    bool fill(float* const* channels, int count, uint64_t start, int32_t frames) {
        buffer.assign(std::size_t(frames) * std::size_t(info.channels), 0.0f);
        sf_count_t got = 0;
        if (start < uint64_t(info.frames)) {
            if (sf_seek(file, sf_count_t(start), SEEK_SET) < 0) return false;
            got = sf_readf_float(file, buffer.data(), frames);
            if (got < 0) return false;
        }
        for (int c = 0; c < count; ++c)
            for (int32_t k = 0; k < frames; ++k)
                channels[c][k] =
                    c < info.channels && k < got
                        ? buffer[std::size_t(k) * std::size_t(info.channels) + std::size_t(c)]
                        : 0.0f;
        return true;
    }

  private:
    SF_INFO info{};
    SNDFILE* file = nullptr;
    std::vector<float> buffer;
};

// The job as a worker takes it; false with reason when its files cannot be read.
bool workerJob(const BatchJob& job, WorkerJob& out, std::string& reason) {
    std::string bytes, error;
    if (!readWholeFile(job.inputPath, bytes, error)) {
        reason = "input: " + error;
        return false;
    }
    const MidiParse parsed =
        parseMidiFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!parsed.ok) {
        reason = "input: " + parsed.error;
        return false;
    }
    out.song = parsed.song;
    const JobSettings& s = job.settings;
    out.sampleRate = s.rate;
    out.blockSize = s.block;
    out.render.tailSeconds = s.tail;
    out.program = s.program;
    out.params = paramTexts(s);
    if (!s.preset.empty() && !readWholeFile(s.preset, out.preset, error, std::size_t(64) << 20)) {
        reason = "preset: " + error;
        return false;
    }
    out.presetName = s.preset;
    return true;
}

// Renders the job on the worker into a file; path is where the finished bytes are.
bool renderInto(Worker& worker, const BatchJob& job, WorkerJob& wj, AudioFile& file,
                const std::atomic<bool>& stop, const AudioProgress& progress, JobOutcome& outcome,
                std::string& path, WorkerFailure& failure) {
    InputAudio audio;
    InputSource input;
    if (!job.settings.inputAudio.empty()) {
        std::string error;
        if (!audio.open(job.settings.inputAudio, job.settings.rate, error)) {
            failure.kind = WorkerFailure::Kind::Setup;
            failure.subject = "input_audio";
            failure.message = error;
            return false;
        }
        wj.inputFrames = audio.frames();
        input = [&](float* const* channels, int count, uint64_t start, int32_t frames) {
            return audio.fill(channels, count, start, frames);
        };
    }
    auto sink = [&](float* const* channels, int count, int32_t frames) {
        return !stop.load() && file.write(channels, count, frames);
    };
    uint64_t reported = 0;
    const double rate = double(job.settings.rate);
    auto step = [&](uint64_t done, uint64_t) {
        if (progress && done > reported) progress(double(done - reported) / rate);
        reported = done > reported ? done : reported;
    };
    JobResult result;
    if (!worker.render(wj, sink, step, input, result, failure)) {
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
    WorkerJob wj;
    if (!workerJob(job, wj, outcome.reason)) return outcome;
    if (!ensureWorker(job, outcome.reason)) return outcome;
    outcome.pluginId = worker->facts().idText;
    outcome.pluginVersion = std::to_string(worker->facts().version);
    AudioFile file(job.outputPath, job.settings.rate, job.settings.format, false);
    WorkerFailure failure;
    std::string path;
    if (!renderInto(*worker, job, wj, file, stop, progress, outcome, path, failure)) {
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
        WorkerJob again;
        const bool rendered =
            check && workerJob(job, again, error) &&
            renderInto(*check, job, again, copy, stop, {}, checkOutcome, checkPath, fresh) &&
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
