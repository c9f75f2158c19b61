// The parts side by side, then their mix.
#include "RackRender.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "AudioWriter.h"
#include "FileOutput.h"
#include "JobRoad.h"
#include "Mix.h"
#include "SongParts.h"
#include "Timeline.h"
#include "Worker.h"

namespace render {

namespace {

constexpr int32_t kMixFrames = 8192;  // frames mixed at a time

// A part's audio while the others render: its first two channels, interleaved, in an unnamed
// file (gone when closed, whatever happens).
class Scratch {
  public:
    ~Scratch() {
        if (file != nullptr) std::fclose(file);
    }
    bool open(std::string& error) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            (tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : "/tmp") + "/corvane-part-XXXXXX";
        const int fd = mkstemp(&pattern[0]);
        if (fd >= 0) unlink(pattern.c_str());
        file = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
        if (file == nullptr) {
            error = "cannot make a scratch file for a part: " + std::string(std::strerror(errno));
            if (fd >= 0) close(fd);
        }
        return file != nullptr;
    }
    bool write(const float* const* channels, int count, int32_t frames) {
        if (channelCount == 0) channelCount = count >= 2 ? 2 : 1;
        frame.resize(std::size_t(frames) * std::size_t(channelCount));
        for (int32_t k = 0; k < frames; ++k)
            for (int c = 0; c < channelCount; ++c)
                frame[std::size_t(k) * std::size_t(channelCount) + std::size_t(c)] = channels[c][k];
        return std::fwrite(frame.data(), sizeof(float), frame.size(), file) == frame.size();
    }
    bool rewind() { return std::fflush(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0; }
    // Up to `frames` frames into one buffer per channel; the rest zeros. False on a read error.
    bool read(int32_t frames, float* first, float* second) {
        frame.resize(std::size_t(frames) * std::size_t(channelCount > 0 ? channelCount : 1));
        const std::size_t got =
            channelCount > 0 ? std::fread(frame.data(), sizeof(float) * std::size_t(channelCount),
                                          std::size_t(frames), file)
                             : 0;
        if (got < std::size_t(frames) && std::ferror(file)) return false;
        for (int32_t k = 0; k < frames; ++k) {
            const bool have = std::size_t(k) < got;
            const std::size_t at = std::size_t(k) * std::size_t(channelCount);
            first[k] = have ? frame[at] : 0.0f;
            second[k] = have && channelCount > 1 ? frame[at + 1] : first[k];
        }
        return true;
    }
    int channels() const { return channelCount; }

  private:
    std::FILE* file = nullptr;
    int channelCount = 0;  // 1 or 2 once written
    std::vector<float> frame;
};

struct PartRun {
    PreparedJob prepared;
    Scratch scratch;
    JobResult result;
    WorkerFailure failure;
    bool ok = false, scratchFailed = false;
    std::atomic<uint64_t> done{0};
    std::atomic<bool> finished{false};
};

void renderPart(const RackPart& part, const RackRun& run, PartRun& p, std::atomic<bool>& stop) {
    WorkerSettings w;
    w.executable = run.executable;
    w.plugin = part.settings.plugin;
    w.sampleRate = float(part.settings.rate);
    w.blockSize = part.settings.block;
    w.verbose = run.verbose;
    w.timeoutSeconds = part.settings.timeout >= 0.0 ? part.settings.timeout : run.timeoutSeconds;
    w.pluginStdoutToStderr = run.pluginStdoutToStderr;
    w.instances = WorkerSettings::Instances::OneJob;
    std::unique_ptr<Worker> worker = Worker::spawn(w, p.failure);
    if (worker) {
        auto sink = [&](float* const* channels, int count, int32_t frames) {
            if (stop.load() || (run.stop != nullptr && run.stop->load())) return false;
            p.scratchFailed = !p.scratch.write(channels, count, frames);
            return !p.scratchFailed;
        };
        auto progress = [&](uint64_t done, uint64_t) { p.done.store(done); };
        p.ok = worker->render(p.prepared.job, sink, progress, p.prepared.inputSource(), p.result,
                              p.failure);
        WorkerFailure closing;
        if (p.ok)
            p.ok = worker->close(p.failure);
        else if (p.failure.kind == WorkerFailure::Kind::Setup)
            worker->close(closing);
    }
    if (!p.ok) stop.store(true);
    p.finished.store(true);
}

// The part whose failure is the run's: the first in order that failed of itself, rather than
// stopped because another did.
int failedPart(const std::vector<std::unique_ptr<PartRun>>& runs) {
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (!runs[i]->ok &&
            (runs[i]->failure.kind != WorkerFailure::Kind::Output || runs[i]->scratchFailed))
            return int(i);
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (!runs[i]->ok) return int(i);
    return -1;
}

}  // namespace

bool renderRack(const MidiSong& song, const Rack& rack, const JobSettings& base,
                const RackOutputs& outputs, const RackRun& run, RackResult& result,
                RackFailure& failure) {
    auto fail = [&](const std::string& subject, const std::string& message, int status = 1) {
        failure = {subject, message, status};
        return false;
    };
    result = RackResult{};
    std::vector<PartSelector> selectors;
    for (const RackPart& part : rack.parts) selectors.push_back(part.selector);
    const SongSplit split = splitSong(song, selectors);
    if (split.dropped > 0) {
        std::string channels;
        for (int c : split.droppedChannels)
            channels += (channels.empty() ? "" : ", ") + std::to_string(c);
        result.warnings.push_back(std::to_string(split.dropped) + " event" +
                                  (split.dropped == 1 ? "" : "s") + " on channel" +
                                  (split.droppedChannels.size() == 1 ? " " : "s ") + channels +
                                  " go to no part of the rack and are dropped");
    }

    std::vector<std::unique_ptr<PartRun>> runs;
    for (std::size_t i = 0; i < rack.parts.size(); ++i) {
        const RackPart& part = rack.parts[i];
        auto p = std::make_unique<PartRun>();
        p->prepared.job.song = split.parts[i].song;
        p->prepared.job.programSelects = split.parts[i].selects;
        RoadProblem problem;
        if (!setUpJob(part.settings, RoadOptions{}, p->prepared, problem))
            return fail("part " + part.name,
                        problem.field + ": " + problem.path + ": " + problem.message);
        std::string error;
        if (!p->scratch.open(error)) return fail("part " + part.name, error);
        runs.push_back(std::move(p));
    }

    // Every output opened before a plug-in runs: a folder that cannot be written is found now.
    std::string error;
    OutputFile mix;
    if (!mix.open(outputs.mix, error))
        return fail(outputs.mix == "-" ? "standard output" : outputs.mix, error);
    std::vector<std::unique_ptr<OutputFile>> stems;
    if (!outputs.stemsFolder.empty()) {
        if (mkdir(outputs.stemsFolder.c_str(), 0777) != 0 && errno != EEXIST)
            return fail(outputs.stemsFolder,
                        "cannot make the stems' folder: " + std::string(std::strerror(errno)));
        for (const RackPart& part : rack.parts) {
            const std::string path = outputs.stemsFolder + "/" + part.name + outputs.stemSuffix;
            stems.push_back(std::make_unique<OutputFile>());
            if (!stems.back()->open(path, error)) return fail(path, error);
        }
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < rack.parts.size(); ++i)
        threads.emplace_back(renderPart, std::cref(rack.parts[i]), std::cref(run),
                             std::ref(*runs[i]), std::ref(stop));
    const uint64_t songFrames = Timeline(song, base.rate).frameOf(song.endTick);
    for (bool all = false; !all;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        all = true;
        uint64_t slowest = UINT64_MAX;
        for (const auto& p : runs) {
            all = all && p->finished.load();
            slowest = std::min(slowest, p->finished.load() && p->ok ? UINT64_MAX : p->done.load());
        }
        if (run.progress && slowest != UINT64_MAX) run.progress(slowest, songFrames);
    }
    for (std::thread& t : threads) t.join();
    const int failed = failedPart(runs);
    if (failed >= 0) {
        const PartRun& p = *runs[std::size_t(failed)];
        const WorkerFailure& f = p.failure;
        if (p.scratchFailed)
            return fail("part " + rack.parts[std::size_t(failed)].name,
                        "cannot write its scratch file: " + std::string(std::strerror(errno)));
        return fail("part " + rack.parts[std::size_t(failed)].name,
                    (f.subject.empty() ? "" : f.subject + ": ") + f.message, f.status);
    }

    for (const auto& p : runs) result.frames = std::max(result.frames, p->result.frames);
    const Encoding encoding = encodingOf(base.format);
    std::unique_ptr<AudioWriter> mixWriter =
        AudioWriter::open(mix.fd(), mix.seekable(), encoding, 2, base.rate, error);
    if (!mixWriter) return fail(outputs.mix, error);
    std::vector<std::unique_ptr<AudioWriter>> stemWriters;
    for (std::size_t i = 0; i < stems.size(); ++i) {
        stemWriters.push_back(
            AudioWriter::open(stems[i]->fd(), stems[i]->seekable(), encoding, 2, base.rate, error));
        if (!stemWriters.back()) return fail(outputs.stemsFolder, error);
    }
    std::vector<StemGains> gains;
    for (std::size_t i = 0; i < rack.parts.size(); ++i) {
        if (!runs[i]->scratch.rewind())
            return fail("part " + rack.parts[i].name, "cannot read back its scratch file");
        gains.push_back(
            stemGains(runs[i]->result.outputs, rack.parts[i].gainDb, rack.parts[i].pan));
    }
    std::vector<float> a(kMixFrames), b(kMixFrames), left(kMixFrames), right(kMixFrames),
        mixLeft(kMixFrames), mixRight(kMixFrames);
    for (uint64_t at = 0; at < result.frames; at += uint64_t(kMixFrames)) {
        const int32_t n = int32_t(std::min<uint64_t>(uint64_t(kMixFrames), result.frames - at));
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (!runs[i]->scratch.read(n, a.data(), b.data()))
                return fail("part " + rack.parts[i].name, "cannot read back its scratch file");
            const float* part[2] = {a.data(), b.data()};
            makeStem(gains[i], runs[i]->result.outputs, part, n, left.data(), right.data());
            const float* stem[2] = {left.data(), right.data()};
            if (i < stemWriters.size() && !stemWriters[i]->write(stem, n))
                return fail(outputs.stemsFolder, stemWriters[i]->error());
            addStem(left.data(), right.data(), n, i == 0, mixLeft.data(), mixRight.data());
        }
        for (int32_t k = 0; k < n; ++k)
            for (const float v : {mixLeft[std::size_t(k)], mixRight[std::size_t(k)]}) {
                result.peak = std::max(result.peak, std::fabs(v));
                if (std::fabs(v) > 1.0f) ++result.clipped;
            }
        const float* both[2] = {mixLeft.data(), mixRight.data()};
        if (!mixWriter->write(both, n)) return fail(outputs.mix, mixWriter->error());
    }
    for (std::size_t i = 0; i < stemWriters.size(); ++i)
        if (!stemWriters[i]->finish() || !stems[i]->commit(error))
            return fail(outputs.stemsFolder,
                        stemWriters[i]->error().empty() ? error : stemWriters[i]->error());
    if (!mixWriter->finish()) return fail(outputs.mix, mixWriter->error());
    if (!mix.commit(error)) return fail(outputs.mix, error);
    return true;
}

}  // namespace render
