// The tool's handle on its worker: the job sent, the slots of the ring handed back and forth,
// every reply checked, and the audio checked for numbers that are not finite on its way to the
// sink.
#include "Worker.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "CheckSuite.h"
#include "SongLength.h"
#include "Wire.h"
#include "WorkerProcess.h"

namespace render {

namespace {

// A chunk with sequence number n lives in slot n % 4, so at most four chunks are out at a time and
// number 6 uses slot 2.
constexpr int32_t kSlots = 4;
// Bounds the whole ring, not one slot. With 32768 frames a channel takes 131072 bytes, so 2048
// inputs and outputs together over four slots come to exactly 1 GiB and still pass.
constexpr uint64_t kMostSlotBytes = uint64_t(1) << 30;

// The first sample that is not a finite number, frame before channel.
bool findNonFinite(float* const* channels, int count, int32_t frames, int32_t& frame,
                   int& channel) {
    // `frame` doubles as the "none found" mark and as the scan limit. A hit shortens the scan for
    // later channels, so they can only win with an earlier frame: bad samples at frame 10 of
    // channel 0 and frame 4 of channel 1 give frame 4, channel 1, while a tie keeps the lower
    // channel. `channel` is left alone when nothing is found.
    frame = frames;
    for (int c = 0; c < count; ++c)
        for (int32_t k = 0; k < frame; ++k)
            if (!std::isfinite(channels[c][k])) {
                frame = k;
                channel = c;
                break;
            }
    return frame < frames;
}

// `frame` counts from the start of the render, and the zero-based `channel` is printed from 1. At
// a rate of 44100, frame 66150 reads "(1.500000 s)". NaN has to be tested first, since it fails
// `value > 0` and would be reported as -inf.
std::string nonFiniteMessage(float value, uint64_t frame, uint32_t rate, int channel, int outputs) {
    char when[48];
    std::snprintf(when, sizeof when, " (%.6f s)", double(frame) / rate);
    return std::string("the plug-in's output is ") +
           (std::isnan(value) ? "not a number (NaN)"
            : value > 0       ? "infinite (+inf)"
                              : "infinite (-inf)") +
           " at frame " + std::to_string(frame) + when + ", channel " +
           std::to_string(channel + 1) + " of " + std::to_string(outputs) +
           " (--allow-nonfinite keeps it)";
}

}  // namespace

// Keeps the process together with the settings that failures are worded from. Its calls return
// false with `failure` filled in, so callers can pass the result straight on.
struct Worker::Impl {
    WorkerSettings settings;
    WorkerProcess process;

    explicit Impl(const WorkerSettings& s) : settings(s), process(s.plugin, s.timeoutSeconds) {}

    bool send(uint32_t type, const std::string& body, WorkerFailure& failure) {
        return process.send(wire::frame(type, body), failure);
    }

    // A failure the worker reported: the plug-in's own are about the plug-in.
    WorkerFailure named(WorkerFailure failure) const {
        // Setup and Output failures keep their empty subject, because they are not about the
        // plug-in.
        if (failure.subject.empty() && failure.kind == WorkerFailure::Kind::Plugin)
            failure.subject = settings.plugin;
        return failure;
    }

    // A kFailed body as the failure; one that does not decode breaks the protocol.
    bool failed(const wire::Message& m, WorkerFailure& failure) {
        if (!wire::decodeFailure(m.body, failure)) return process.broke(failure);
        failure = named(failure);
        return false;
    }

    bool start(PluginFacts& facts, WorkerFailure& failure);
    bool render(const WorkerJob& job, const ChunkSink& sink, const RenderProgress& progress,
                const InputSource& input, JobResult& result, WorkerFailure& failure);
};

// Launches the process, sends one kOpen and waits for one answer, which must be kReady or kFailed.
bool Worker::Impl::start(PluginFacts& facts, WorkerFailure& failure) {
    if (!process.start(settings.executable, settings.pluginStdoutToStderr, failure)) return false;
    wire::OpenRequest open;
    open.plugin = settings.plugin;
    open.sampleRate = settings.sampleRate;
    open.blockSize = settings.blockSize;
    open.verbose = settings.verbose;
    open.instances = settings.instances;
    if (!send(wire::kOpen, wire::encodeOpen(open), failure)) return false;
    wire::Message m;
    if (!process.receive(m, failure)) {
        // Only the message is replaced; the rest of `failure` stays as receive() left it.
        if (process.silent())
            failure.message = "cannot run " + process.program() + " as the plug-in's process";
        return false;
    }
    // Without an opened plug-in there is nothing to keep the process for, so it is killed and
    // marked lost whatever kind it reported, even Setup.
    if (m.type == wire::kFailed) {
        failed(m, failure);
        failure.workerLost = true;
        process.kill();
        return false;
    }
    if (m.type != wire::kReady || !wire::decodeFacts(m.body, facts)) return process.broke(failure);
    return true;
}

// Sends the job, then answers messages until the job ends. kStarted fixes the slot layout and
// hands out all four slots; each kChunk is checked, measured, passed to the sink and its slot
// handed back; kDone brings the totals. A stop asked for here does not leave the loop: the
// worker's closing message is still awaited, so none of this job's messages remain queued for the
// next one.
bool Worker::Impl::render(const WorkerJob& job, const ChunkSink& sink,
                          const RenderProgress& progress, const InputSource& input,
                          JobResult& result, WorkerFailure& failure) {
    // Peak and clipped samples accumulate in `result`, so a caller's reused object must start from
    // zero.
    result = JobResult{};
    failure = WorkerFailure{};
    if (process.pid() <= 0) {
        failure = {WorkerFailure::Kind::Plugin, 1, settings.plugin, "the plug-in's process is gone",
                   true};
        return false;
    }
    if (!send(wire::kJob, wire::encodeJob(job), failure)) return false;

    // A copy, because the job is const and the input's length must count as a minimum, letting the
    // song's end cover input audio that outlasts the notes.
    RenderSettings limits = job.render;
    limits.minimumFrames = job.inputFrames;
    const uint64_t songEnd = songEndFrame(job.song, limits, job.sampleRate);
    // The song's end plus the full tail, as if silence never cut it short: a 1.5 s tail at 44100
    // adds 66150 frames. `replies` holds the chunks to this limit.
    const uint64_t longest =
        songEnd + uint64_t(std::llround(job.render.tailSeconds * double(job.sampleRate)));
    wire::JobReplies replies(job.blockSize, songEnd, longest);

    int32_t inputs = 0, outputs = 0, capacity = 0;
    std::size_t channelBytes = 0, slotBytes = 0;
    uint64_t total = 0;
    bool stopped = false;
    WorkerFailure why;  // the reason for a stop asked here
    std::vector<float*> in, out;
    // Reads `slotBytes` by reference, so it is usable only after kStarted has set the sizes and
    // the memory is reserved. Within a slot the input channels come first, then the outputs.
    auto slot = [&](uint64_t seq) {
        return process.memory().slots() + std::size_t(seq % uint64_t(kSlots)) * slotBytes;
    };
    // Returns whether the request could be sent, not whether the job goes on. After true, the
    // caller returns to the loop and waits for the worker to finish.
    auto stop = [&](WorkerFailure reason) {
        why = std::move(reason);
        stopped = true;
        return send(wire::kStop, {}, failure);
    };
    // Fills the slot of `seq` with its input audio and hands it to the worker.
    auto hand = [&](uint64_t seq) {
        if (inputs > 0) {
            for (int c = 0; c < inputs; ++c)
                in[std::size_t(c)] =
                    reinterpret_cast<float*>(slot(seq) + std::size_t(c) * channelBytes);
            // Slots are reused, so the whole input area is cleared to remove the audio of four
            // chunks before. This also pads the end: with 40000 input frames and a capacity of
            // 32768, chunk 1 gets 7232 frames and the rest stays silent.
            for (int c = 0; c < inputs; ++c) std::memset(in[std::size_t(c)], 0, channelBytes);
            const uint64_t start = seq * uint64_t(capacity);
            if (input && start < job.inputFrames) {
                const uint64_t left = job.inputFrames - start;
                const int32_t frames = left < uint64_t(capacity) ? int32_t(left) : capacity;
                // The slot is not handed over in this case. The result is still true if the stop
                // was sent, which is why the loop handing out the first slots also tests
                // `stopped`.
                if (!input(in.data(), inputs, start, frames))
                    return stop({WorkerFailure::Kind::Output, 1, "", "", false});
            }
        }
        return send(wire::kSlot, wire::encodeSlot(seq), failure);
    };

    for (;;) {
        wire::Message m;
        if (!process.receive(m, failure)) return false;
        // Covers a worker that had already finished when the stop was sent, for example when the
        // sink refuses the last chunk. The job still fails for the reason in `why`, and the totals
        // in the message go unread, leaving `result.frames` at 0.
        if (stopped && m.type == wire::kDone) {
            failure = why;
            return false;
        }
        const wire::JobReplies::Reply reply = replies.take(m);
        using Kind = wire::JobReplies::Reply::Kind;
        switch (reply.kind) {
            case Kind::Broken:
                return process.broke(failure);
            case Kind::Failed:
                failure = named(reply.failure);
                // After a stop, an Output failure is the worker's answer to it, so the real reason
                // replaces it, such as the message about a NaN. Another kind, such as a plug-in
                // failure while stopping, is news and is kept.
                if (stopped && failure.kind == WorkerFailure::Kind::Output) failure = why;
                return false;
            case Kind::Started: {
                inputs = reply.inputs;
                outputs = reply.outputs;
                capacity = reply.capacity;
                channelBytes = std::size_t(capacity) * sizeof(float);
                // Two inputs and two outputs at 32768 frames make 524288 bytes a slot and 2 MiB
                // for the ring.
                slotBytes = channelBytes * std::size_t(inputs + outputs);
                // The size is tested first, so an oversized ring is never requested. The job is
                // stopped before any layout or slot is sent.
                if (uint64_t(slotBytes) * kSlots > kMostSlotBytes ||
                    !process.memory().reserve(slotBytes * kSlots)) {
                    if (!stop({WorkerFailure::Kind::Plugin, 1, settings.plugin,
                               "the plug-in has too many channels (" + std::to_string(inputs) +
                                   " inputs, " + std::to_string(outputs) + " outputs)",
                               false}))
                        return false;
                    continue;
                }
                in.assign(std::size_t(inputs), nullptr);
                out.assign(std::size_t(outputs), nullptr);
                result.outputs = outputs;
                // The layout goes ahead of the first kSlot, as a sequence number only denotes a
                // place in memory once the slot count and capacity are known.
                if (!send(wire::kLayout, wire::encodeLayout(capacity, kSlots), failure))
                    return false;
                for (uint64_t seq = 0; seq < uint64_t(kSlots) && !stopped; ++seq)
                    if (!hand(seq)) return false;
                continue;
            }
            case Kind::Chunk: {
                // Chunks already under way when the stop was sent are dropped, and their slots are
                // not handed back. They have passed through `replies` by now, so the sequence
                // count stays right.
                if (stopped) continue;
                const uint64_t seq = reply.seq;
                const int32_t frames = reply.frames;
                for (int c = 0; c < outputs; ++c)
                    out[std::size_t(c)] = reinterpret_cast<float*>(
                        slot(seq) + std::size_t(inputs + c) * channelBytes);
                int32_t bad = 0;
                int channel = 0;
                // Runs before the measuring and the sink, so a chunk with a bad sample is withheld
                // whole, including its good frames. `bad` is relative to the chunk: with 65536
                // frames done, a hit at 100 is reported as frame 65636.
                if (!job.allowNonFinite &&
                    findNonFinite(out.data(), outputs, frames, bad, channel)) {
                    const float value = out[std::size_t(channel)][bad];
                    if (!stop({WorkerFailure::Kind::Plugin, 1, settings.plugin,
                               nonFiniteMessage(value, total + uint64_t(bad), job.sampleRate,
                                                channel, outputs),
                               false}))
                        return false;
                    continue;
                }
                for (int c = 0; c < outputs; ++c)
                    for (int32_t k = 0; k < frames; ++k) {
                        // A sample of exactly 1.0 is not counted as clipped. When non-finite
                        // values are allowed, NaN fails both comparisons and leaves no trace,
                        // while infinity becomes the peak and counts as clipped.
                        const float magnitude = std::fabs(out[std::size_t(c)][k]);
                        if (magnitude > result.peak) result.peak = magnitude;
                        if (magnitude > 1.0f) ++result.clipped;
                    }
                if (!sink(out.data(), outputs, frames)) {
                    if (!stop({WorkerFailure::Kind::Output, 1, "", "", false})) return false;
                    continue;
                }
                total += uint64_t(frames);
                if (progress) progress(total, songEnd);
                // Number seq + 4 falls on the same slot as seq, so this must wait until the sink
                // has finished reading the audio; from here the worker may overwrite it.
                if (!hand(seq + kSlots)) return false;
                continue;
            }
            // The peak, clipped count and channel count were gathered here along the way; the
            // remaining results are the worker's.
            case Kind::Done:
                result.frames = reply.totalFrames;
                result.songFrames = reply.songFrames;
                result.preset = std::move(reply.preset);
                result.parameters = reply.parameters;
                result.drawn = reply.drawn;
                return true;
        }
    }
}

Worker::Worker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
Worker::~Worker() = default;

std::unique_ptr<Worker> Worker::spawn(const WorkerSettings& settings, WorkerFailure& failure) {
    auto impl = std::make_unique<Impl>(settings);
    PluginFacts facts;
    if (!impl->start(facts, failure)) return nullptr;
    // The constructor is private, which puts it out of make_unique's reach.
    std::unique_ptr<Worker> worker(new Worker(std::move(impl)));
    worker->facts_ = facts;
    worker->pid_ = worker->impl_->process.pid();
    return worker;
}

bool Worker::info(WorkerFailure& failure) {
    wire::Message m;
    const bool ok = impl_->send(wire::kInfo, {}, failure) && impl_->process.receive(m, failure);
    pid_ = impl_->process.pid();
    if (!ok) return false;
    if (m.type != wire::kInfoDone) return impl_->process.broke(failure);
    return true;
}

bool Worker::render(const WorkerJob& job, const ChunkSink& sink, const RenderProgress& progress,
                    const InputSource& input, JobResult& result, WorkerFailure& failure) {
    const bool ok = impl_->render(job, sink, progress, input, result, failure);
    pid_ = impl_->process.pid();
    return ok;
}

const std::vector<CheckInfo>& checkCatalogue() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<CheckInfo> catalogue = [] {
        std::vector<CheckInfo> all;
        for (const check::CheckName& n : check::checkNames()) all.push_back({n.name, n.what});
        return all;
    }();
    return catalogue;
}

// Sends the check's name, then passes each step to `step` until kCheckDone or a failure arrives.
// Every exit from the loop is a break, not a return, so the deadline is lifted and `pid_`
// refreshed on all paths.
bool Worker::check(const std::string& name, double limitSeconds, const CheckStep& step,
                   TestOutcome& outcome, WorkerFailure& failure) {
    outcome = TestOutcome{};
    outcome.name = name;
    failure = WorkerFailure{};
    WorkerProcess& process = impl_->process;
    // Set before the request, so the limit covers the check as a whole and steps arriving along
    // the way do not extend it.
    process.setDeadline(limitSeconds);
    bool ok = impl_->send(wire::kCheck, wire::encodeCheck(name), failure);
    while (ok) {
        wire::Message m;
        if (!process.receive(m, failure)) {
            ok = false;
            break;
        }
        if (m.type == wire::kCheckStep) {
            std::string text;
            if (!wire::decodeCheckStep(m.body, text)) {
                ok = process.broke(failure);
                break;
            }
            if (step) step(text);
            continue;
        }
        if (m.type == wire::kFailed) {
            ok = impl_->failed(m, failure);
            break;
        }
        if (m.type != wire::kCheckDone || !wire::decodeCheckDone(m.body, outcome)) {
            ok = process.broke(failure);
            break;
        }
        // The outcome keeps the name that was asked for, whatever decoding left in it.
        outcome.name = name;
        break;
    }
    process.setDeadline(0);
    pid_ = process.pid();
    return ok;
}

void Worker::setTimeout(double seconds) {
    impl_->process.setTimeout(seconds);
}

// Expects kClosed, then reads on until receive() fails, which here is the normal sign that the
// process has ended. Messages after kClosed are discarded.
bool Worker::close(WorkerFailure& failure) {
    wire::Message m;
    bool ok = impl_->send(wire::kClose, {}, failure) && impl_->process.receive(m, failure);
    if (ok && m.type != wire::kClosed) ok = impl_->process.broke(failure);
    // The process ends now; a plug-in that crashes or exits with a status of its own while it
    // is unloaded fails the run too.
    while (ok && impl_->process.receive(m, failure)) {
    }
    // That last receive() has filled `failure` even on a good end, so it is cleared after a clean
    // exit and otherwise kept as the explanation.
    if (ok && impl_->process.endedCleanly()) {
        failure = WorkerFailure{};
    } else {
        ok = false;
    }
    pid_ = impl_->process.pid();
    return ok;
}

}  // namespace render
