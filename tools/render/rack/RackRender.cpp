// The parts side by side, then their mix.
#include "RackRender.h"

#include <fcntl.h>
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
#include "Loudness.h"
#include "Mix.h"
#include "SongParts.h"
#include "Timeline.h"
#include "Worker.h"

namespace render {

namespace {

// Renders each part on its own thread and mixes them on the calling thread. renderRack splits the
// song, prepares the jobs, opens the outputs and starts renderPart for each part; each of these
// feeds its audio to a Scratch file, whose published frame count tells the caller how far it may
// mix. mixTo reads the same stretch from every part, writes the stems, then measures and writes
// their sum. The shared stop flag ends the parts when one fails; only after the join are failures
// sorted out, the rest mixed and the outputs committed.
constexpr int32_t kMixFrames = 8192;  // frames mixed at a time

// A part's audio while the others render: its first two channels, interleaved, in an unnamed
// file (gone when closed, whatever happens). The part's thread appends and then publishes the
// frames written; the mixing thread reads what is published.
class Scratch {
  public:
    ~Scratch() {
        if (fd >= 0) close(fd);
    }
    bool open(std::string& error) {
        const char* tmp = std::getenv("TMPDIR");
        // A TMPDIR that is unset or not absolute is passed over for /tmp. mkostemp writes the
        // chosen name over the six X in place.
        std::string pattern =
            (tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : "/tmp") + "/corvane-part-XXXXXX";
        // Close-on-exec keeps a program started by another thread from inheriting the descriptor
        // and holding the file's space.
        fd = mkostemp(&pattern[0], O_CLOEXEC);
        if (fd < 0) {
            error = "cannot make a scratch file for a part: " + std::string(std::strerror(errno));
            return false;
        }
        // With its name gone the file lives only through fd, so the destructor's close frees it.
        unlink(pattern.c_str());
        return true;
    }
    // From the part's thread.
    bool write(const float* const* channels, int count, int32_t frames) {
        int c = channelCount.load(std::memory_order_relaxed);
        // The first block fixes the layout, one channel or two, since read() computes offsets from
        // it. The relaxed store is published by the release on written below.
        if (c == 0) channelCount.store(c = count >= 2 ? 2 : 1, std::memory_order_relaxed);
        out.resize(std::size_t(frames) * std::size_t(c));
        for (int32_t k = 0; k < frames; ++k)
            for (int i = 0; i < c; ++i)
                out[std::size_t(k) * std::size_t(c) + std::size_t(i)] = channels[i][k];
        const char* bytes = reinterpret_cast<const char*>(out.data());
        std::size_t left = out.size() * sizeof(float);
        while (left > 0) {
            const ssize_t n = ::write(fd, bytes, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            left -= std::size_t(n);
        }
        // Release, after the bytes are in the file: a reader that acquires this count can read
        // every frame it covers.
        written.fetch_add(uint64_t(frames), std::memory_order_release);
        return true;
    }
    // Frames published so far, and how many channels they have (0 before the first).
    uint64_t frames() const { return written.load(std::memory_order_acquire); }
    int channels() const { return channelCount.load(std::memory_order_relaxed); }
    // `frames` frames from frame `from` into one buffer per side (a mono part's twice); past
    // what was written, zeros. False on a read error.
    bool read(uint64_t from, int32_t frames, float* first, float* second) {
        // The channel count is loaded ahead of the frame count, so the caller must already have
        // seen these frames published or the part finished, as renderRack has.
        const int c = channels();
        const uint64_t have = frames_(from, frames);
        in.resize(std::size_t(have) * std::size_t(c > 0 ? c : 1));
        const std::size_t bytes = in.size() * sizeof(float);
        // In bytes: frame 8192 of a stereo part is at 8192 × 2 × 4 = 65536.
        const off_t at = off_t(from * uint64_t(c) * sizeof(float));
        for (std::size_t done = 0; done < bytes && have > 0;) {
            // pread leaves the descriptor's file position alone; the part's thread may be
            // appending through it at the same moment.
            const ssize_t n = pread(fd, reinterpret_cast<char*>(in.data()) + done, bytes - done,
                                    at + off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += std::size_t(n);
        }
        for (int32_t k = 0; k < frames; ++k) {
            const bool there = uint64_t(k) < have;
            const std::size_t i = std::size_t(k) * std::size_t(c);
            first[k] = there ? in[i] : 0.0f;
            second[k] = there && c > 1 ? in[i + 1] : first[k];
        }
        return true;
    }

  private:
    uint64_t frames_(uint64_t from, int32_t frames) const {
        const uint64_t total = this->frames();
        // The subtraction is reached only when from is below total, so it cannot wrap. With 10000
        // frames written, asking for 8192 from frame 8192 gives 1808.
        return from >= total ? 0 : std::min<uint64_t>(uint64_t(frames), total - from);
    }
    int fd = -1;
    std::atomic<int> channelCount{0};  // 1 or 2 once written
    std::atomic<uint64_t> written{0};
    std::vector<float> out, in;  // the writer's and the reader's
};

// One part's state, shared by two threads. The atomics may be read at any time; result, failure,
// ok and scratchFailed belong to the part's thread until finished is true or the thread is joined.
// Held by pointer in renderRack, since atomics cannot be moved and the thread keeps a reference.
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
            // Recorded apart from the refusal itself: a false return also follows a stop, and
            // failedPart must tell the two apart.
            p.scratchFailed = !p.scratch.write(channels, count, frames);
            return !p.scratchFailed;
        };
        auto progress = [&](uint64_t done, uint64_t) { p.done.store(done); };
        p.ok = worker->render(p.prepared.job, sink, progress, p.prepared.inputSource(), p.result,
                              p.failure);
        WorkerFailure closing;
        // Closing can still fail a finished render. After a setup failure it gets its own object,
        // so that p.failure keeps the first cause.
        if (p.ok)
            p.ok = worker->close(p.failure);
        else if (p.failure.kind == WorkerFailure::Kind::Setup)
            worker->close(closing);
    }
    if (!p.ok) stop.store(true);
    // Last, because the caller reads ok as soon as it sees finished.
    p.finished.store(true);
}

// The part whose failure is the run's: the first in order that failed of itself, rather than
// stopped because another did.
int failedPart(const std::vector<std::unique_ptr<PartRun>>& runs) {
    // If part 2 breaks and part 0 is then refused by its sink, part 0 has kind Output without
    // scratchFailed and is passed over, giving 2.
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
                        problem.field + ": " + problem.path + ": " + problem.message,
                        problem.status);
        std::string error;
        if (!p->scratch.open(error)) return fail("part " + part.name, error);
        runs.push_back(std::move(p));
    }

    // Every output opened before a plug-in runs: a folder that cannot be written is found now.
    std::string error;
    OutputFile mix;
    if (!mix.open(outputs.mix, error))
        return fail(outputs.mix == "-" ? "standard output" : outputs.mix, error);
    // A stems folder made here goes again when the render fails (after its pending files).
    struct MadeFolder {
        std::string path;
        bool keep = false;
        ~MadeFolder() {
            if (!keep && !path.empty()) rmdir(path.c_str());
        }
    } made;
    // Declared after made and so destroyed before it: pending files are gone by the time rmdir
    // runs, which needs an empty folder.
    std::vector<std::unique_ptr<OutputFile>> stems;
    if (!outputs.stemsFolder.empty()) {
        // An existing folder is accepted but not recorded in made, so a failure leaves it there.
        if (mkdir(outputs.stemsFolder.c_str(), 0777) == 0)
            made.path = outputs.stemsFolder;
        else if (errno != EEXIST)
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
    // The threads hold references to rack, run, runs and stop, and a std::thread destroyed
    // unjoined ends the program, so no path may return between here and the join.
    for (std::size_t i = 0; i < rack.parts.size(); ++i)
        threads.emplace_back(renderPart, std::cref(rack.parts[i]), std::cref(run),
                             std::ref(*runs[i]), std::ref(stop));
    const uint64_t songFrames = Timeline(song, base.rate).frameOf(song.endTick);

    // The stems and the mix are made while the parts render, up to the frame every part has
    // passed (or ended at), so that little is left to mix once the slowest part is done.
    const Encoding encoding = encodingOf(base.format);
    std::unique_ptr<AudioWriter> mixWriter =
        AudioWriter::open(mix.fd(), mix.seekable(), encoding, 2, base.rate, error);
    std::vector<std::unique_ptr<AudioWriter>> stemWriters;
    for (std::size_t i = 0; i < stems.size() && mixWriter; ++i) {
        stemWriters.push_back(
            AudioWriter::open(stems[i]->fd(), stems[i]->seekable(), encoding, 2, base.rate, error));
        if (!stemWriters.back()) break;
    }
    std::string mixProblem, mixSubject;  // what stopped the mixing
    // A writer that fails to open is noted rather than returned, because the threads are running
    // and must be joined first.
    if (!mixWriter || stemWriters.size() != stems.size()) {
        mixProblem = error;
        mixSubject = !mixWriter ? outputs.mix : outputs.stemsFolder;
        stop.store(true);
    }
    std::vector<float> a(kMixFrames), b(kMixFrames), left(kMixFrames), right(kMixFrames),
        mixLeft(kMixFrames), mixRight(kMixFrames);
    uint64_t mixed = 0;
    Loudness loudness;
    // Mixes from where the last call stopped up to end, at most 8192 frames at a time; each part
    // must have published that far or have ended, as an ended one reads as zeros.
    auto mixTo = [&](uint64_t end) {
        while (mixed < end && mixProblem.empty()) {
            const int32_t n = int32_t(std::min<uint64_t>(uint64_t(kMixFrames), end - mixed));
            for (std::size_t i = 0; i < runs.size(); ++i) {
                Scratch& scratch = runs[i]->scratch;
                if (!scratch.read(mixed, n, a.data(), b.data())) {
                    mixSubject = "part " + rack.parts[i].name;
                    mixProblem = "cannot read back its scratch file";
                    return;
                }
                const float* part[2] = {a.data(), b.data()};
                const StemGains g =
                    stemGains(scratch.channels(), rack.parts[i].gainDb, rack.parts[i].pan);
                makeStem(g, scratch.channels(), part, n, left.data(), right.data());
                const float* stem[2] = {left.data(), right.data()};
                if (i < stemWriters.size() && !stemWriters[i]->write(stem, n)) {
                    mixSubject = outputs.stemsFolder;
                    mixProblem = stemWriters[i]->error();
                    return;
                }
                // Part 0 overwrites the buffers, which still hold the previous stretch; the others
                // add to it.
                addStem(left.data(), right.data(), n, i == 0, mixLeft.data(), mixRight.data());
            }
            // Counted per side, so a frame beyond full scale on both sides adds two; exactly 1.0
            // is not counted.
            for (int32_t k = 0; k < n; ++k)
                for (const float v : {mixLeft[std::size_t(k)], mixRight[std::size_t(k)]}) {
                    result.peak = std::max(result.peak, std::fabs(v));
                    if (std::fabs(v) > 1.0f) ++result.clipped;
                }
            const float* both[2] = {mixLeft.data(), mixRight.data()};
            loudness.add(both, 2, n, base.rate);
            if (!mixWriter->write(both, n)) {
                mixSubject = outputs.mix;
                mixProblem = mixWriter->error();
                return;
            }
            mixed += uint64_t(n);
        }
        if (!mixProblem.empty()) stop.store(true);
    };
    for (bool all = false; !all;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        all = true;
        // An ended part sets no limit, as it reads as silence from there on; one that failed keeps
        // its own count.
        uint64_t ready = UINT64_MAX, slowest = UINT64_MAX;
        for (const auto& p : runs) {
            const bool ended = p->finished.load() && p->ok;
            all = all && p->finished.load();
            ready = std::min(ready, ended ? UINT64_MAX : p->scratch.frames());
            slowest = std::min(slowest, ended ? UINT64_MAX : p->done.load());
        }
        // Whole blocks only: 20000 ready frames give 16384, and the remainder waits for a later
        // turn or the last call after the join.
        if (!all && !stop.load() && ready != UINT64_MAX)
            mixTo(ready / uint64_t(kMixFrames) * uint64_t(kMixFrames));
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
        // A part with kind Output may only have been stopped by a mixing problem, which is then
        // the one to report.
        if (mixProblem.empty() || f.kind != WorkerFailure::Kind::Output)
            return fail("part " + rack.parts[std::size_t(failed)].name,
                        (f.subject.empty() ? "" : f.subject + ": ") + f.message, f.status);
    }
    if (!mixProblem.empty()) return fail(mixSubject, mixProblem);
    for (const auto& p : runs) result.frames = std::max(result.frames, p->result.frames);
    // Covers what the loop left, including a last stretch below 8192 frames; shorter parts are
    // filled with zeros.
    mixTo(result.frames);
    if (!mixProblem.empty()) return fail(mixSubject, mixProblem);
    result.loudness = loudness.integrated();
    const double peakDb = result.peak > 0.0f ? 20.0 * std::log10(double(result.peak)) : -INFINITY;
    const bool notes =
        std::any_of(song.events.begin(), song.events.end(), [](const ChannelEvent& e) {
            // A note-on has 9 in the high four bits; velocity 0 means note off. The size is tested
            // before the third byte is read.
            return (e.bytes[0] & 0xF0) == 0x90 && e.size > 2 && e.bytes[2] > 0;
        });
    // A minimum that is not finite turns the check off. With -90, a peak of 0.00001 is -100 dBFS
    // and fails; a peak equal to the minimum fails as well.
    if (std::isfinite(run.minLevel) && notes && !(peakDb > run.minLevel)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the rack stayed silent: the song has notes, and the mix never rose above "
                      "--min-level %g dBFS",
                      run.minLevel);
        return fail("", text);
    }
    // Nothing is committed before every check above has passed, and each writer finishes before
    // its file is committed.
    for (std::size_t i = 0; i < stemWriters.size(); ++i)
        if (!stemWriters[i]->finish() || !stems[i]->commit(error))
            return fail(outputs.stemsFolder,
                        stemWriters[i]->error().empty() ? error : stemWriters[i]->error());
    made.keep = true;  // the stems are in place
    if (!mixWriter->finish()) return fail(outputs.mix, mixWriter->error());
    if (!mix.commit(error)) return fail(outputs.mix, error);
    return true;
}

}  // namespace render
