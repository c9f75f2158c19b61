// The worker process: loads the plug-in once and renders job after job into the shared slots,
// the only process that runs plug-in code.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CheckSuite.h"
#include "Instrument.h"
#include "JobReset.h"
#include "JobSettings.h"
#include "RenderLoop.h"
#include "SharedAudio.h"
#include "Wire.h"
#include "Worker.h"

namespace render {

namespace {

// Blocking sends and receives: the worker has nothing else to do while it waits.
bool sendBlocking(int fd, const std::string& data) {
    // A send may take just part of the data, so the loop goes on from `done` until all of it is
    // out. An interrupted call is retried; any other error gives false, which callers read as the
    // tool being gone. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

bool receiveExactly(int fd, char* into, std::size_t size) {
    // A stream socket keeps no message borders, so one recv may bring fewer bytes than asked. A
    // return of 0 means the other end closed, which counts as failure even halfway through. A size
    // of 0 succeeds without touching the socket.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = recv(fd, into + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// Reads one framed message: a fixed head with the type in its first 4 bytes and the body length in
// the next 8, then the body. False means the connection ended or the length is not acceptable; the
// stream cannot be resumed after that.
bool receiveBlocking(int fd, wire::Message& m) {
    char head[wire::kHeadBytes];
    if (!receiveExactly(fd, head, sizeof head)) return false;
    uint64_t length = 0;
    std::memcpy(&m.type, head, 4);
    std::memcpy(&length, head + 4, 8);
    // Tested before the resize, so a damaged length cannot ask for a huge allocation.
    if (length > wire::kLargestRequest) return false;
    m.body.resize(std::size_t(length));
    return receiveExactly(fd, m.body.data(), m.body.size());
}

// Answers the tool's requests one at a time on a single thread. run() reads a message and hands it
// to open(), job() or check(), whose bool tells whether the worker goes on: a failed job may still
// give true once the failure is sent, while false ends the process. Audio goes through the shared
// slots; the socket carries requests, slot numbers and results.
class WorkerLoop {
  public:
    WorkerLoop(int socket, SharedAudioView& shared)
        : socket(socket), shared(shared), watch(shared.watch()) {}
    int run();

  private:
    bool send(uint32_t type, const std::string& body = {}) {
        return sendBlocking(socket, wire::frame(type, body));
    }
    // The result of the send is dropped on purpose: if the tool has gone, the next receive fails
    // and ends the loop.
    void sendFailure(WorkerFailure::Kind kind, int status, const std::string& subject,
                     const std::string& message) {
        send(wire::kFailed, wire::encodeFailure(kind, status, subject, message));
    }
    bool open(const wire::Message& m);
    // What a host asks of a plug-in it has just opened.
    PluginFacts facts();
    // Loads the plug-in (again) and opens an instance; a failure is sent and gives false.
    bool load();
    bool job(const wire::Message& m);
    // Runs one check on the plug-in; false when the tool is gone.
    bool check(const wire::Message& m);
    bool prepare(const WorkerJob& job, std::vector<SavedFile>& preset,
                 std::vector<DrawnValue>& drawn);
    // The job's automation on the plug-in's parameters, into `changes`; a failure is sent.
    bool resolveAutomation(const WorkerJob& job);
    // Waits until the slot of `seq` is the worker's; false when told to stop or the tool left.
    bool acquire(uint64_t seq);

    int socket;
    SharedAudioView& shared;
    CallWatch* watch;
    // Declared before `host`, since members are destroyed in reverse order and the instance must
    // go before the library its code lives in.
    std::unique_ptr<InstrumentLibrary> library;
    std::unique_ptr<Instrument> host;
    std::string pluginPath;
    HostSettings hostSettings;
    using Instances = WorkerSettings::Instances;
    Instances instances = Instances::OneJob;
    // Jobs begun, counted before their setup, so a job that fails on its preset counts too.
    int jobs = 0;
    uint64_t handed = 0;                   // slots of sequence numbers below this are the worker's
    std::vector<ParameterChange> changes;  // the job's automation, by frame
    // `stopped` ends the current render; `lost` adds that the connection itself failed, so no
    // answer can be sent.
    bool stopped = false, lost = false;
};

// Must succeed before any other request is served, because it fills the settings, the library and
// the first instance that they use. A failure to load is reported to the tool and then ends the
// worker.
bool WorkerLoop::open(const wire::Message& m) {
    wire::OpenRequest request;
    if (!wire::decodeOpen(m.body, request)) return false;
    pluginPath = request.plugin;
    hostSettings.sampleRate = request.sampleRate;
    hostSettings.blockSize = request.blockSize;
    hostSettings.verbose = request.verbose;
    instances = request.instances;
    hostSettings.watch = watch;
    std::string error;
    library = openLibrary(pluginPath, hostSettings, error);
    if (!library) {
        sendFailure(WorkerFailure::Kind::Setup, 1, pluginPath, error);
        return false;
    }
    if (!load()) return false;
    // Jobs in this mode close their instance and open another, so the library is pinned to stay
    // loaded in between.
    if (instances == Instances::NewPerJob) library->pin();
    const PluginFacts f = facts();
    // Taken after the facts are read and before the first job changes anything, so restore() can
    // bring later jobs back to this state.
    if (instances == Instances::Reused) host->takeSnapshot();
    return send(wire::kReady, wire::encodeFacts(f));
}

PluginFacts WorkerLoop::facts() {
    const InstrumentFacts i = host->facts();
    PluginFacts f;
    f.uniqueId = i.uniqueId;
    f.version = i.version;
    f.flags = i.flags;
    f.numInputs = i.numInputs;
    f.numOutputs = i.numOutputs;
    f.numParams = i.numParams;
    f.numPrograms = i.numPrograms;
    f.takesMidi = i.takesMidi;
    f.name = i.name;
    f.idText = i.idText;
    f.format = i.format;
    f.versionText = i.versionText;
    f.files = i.files;
    return f;
}

bool WorkerLoop::load() {
    std::string error;
    host = library->instantiate(hostSettings, error);
    if (!host) {
        sendFailure(WorkerFailure::Kind::Setup, 1, pluginPath, error);
        return false;
    }
    return true;
}

// Sets the instance up in a fixed order: preset, program, parameters, then automation. Parameters
// come after the first two because loading a preset or choosing a program may replace their
// values. It stops at the first failure, which it has then already sent, so the caller sends
// nothing more.
bool WorkerLoop::prepare(const WorkerJob& job, std::vector<SavedFile>& preset,
                         std::vector<DrawnValue>& drawn) {
    std::string error;
    if ((!job.preset.empty() || !job.presetName.empty()) &&
        !host->loadPreset(job.preset, job.presetName, error)) {
        sendFailure(WorkerFailure::Kind::Setup, 1, job.presetName, error);
        return false;
    }
    if (job.program >= 0 && !host->selectProgram(job.program, error)) {
        sendFailure(WorkerFailure::Kind::Setup, 2, "--program", error);
        return false;
    }
    // Drawn values come from one stream, in the job's order, so a job draws the same each time.
    Random random(job.seed);
    for (const ParamAssignment& p : job.params) {
        double value = p.value;
        // A fixed value goes straight to setParameter; a drawn one needs the parameter's range
        // first, and is kept in `drawn` so the tool can learn what was used.
        if (p.dist.kind != Distribution::Kind::None) {
            ParameterSlot slot;
            if (!host->findParameter(p.name, slot)) {
                sendFailure(WorkerFailure::Kind::Setup, 2, "",
                            p.source + ": the plug-in has no parameter named " + p.name);
                return false;
            }
            if (!fitsRange(p.dist, slot.minimum, slot.maximum)) {
                char range[96];
                std::snprintf(range, sizeof range, "from %g to %g", slot.minimum, slot.maximum);
                sendFailure(WorkerFailure::Kind::Setup, 2, "",
                            p.source + ": the values drawn must be " + range + " (the range of " +
                                slot.name + "; for a normal distribution, its mean)");
                return false;
            }
            value = draw(p.dist, random, slot.minimum, slot.maximum);
            drawn.push_back({p.name, value});
        }
        if (!host->setParameter(p.name, value, p.source, error)) {
            sendFailure(WorkerFailure::Kind::Setup, 2, "", error);
            return false;
        }
    }
    if (!resolveAutomation(job)) return false;
    // Saved after the parameters are set, so the preset holds the state the render starts from.
    if (job.wantProgram) {
        std::vector<PresetFile> files;
        if (!host->savePreset(files, error)) {
            sendFailure(WorkerFailure::Kind::Plugin, 1, "", "cannot save the preset: " + error);
            return false;
        }
        for (PresetFile& f : files) preset.push_back({std::move(f.name), std::move(f.bytes)});
    }
    return true;
}

bool WorkerLoop::resolveAutomation(const WorkerJob& job) {
    // Cleared first, so a job without automation does not inherit the changes of the one before.
    changes.clear();
    if (job.automation.empty()) return true;
    // Runs parallel to job.automation: the index at place i belongs to the point at place i.
    std::vector<int32_t> indices;
    for (const AutomationPoint& p : job.automation) {
        ParameterSlot slot;
        if (!host->findParameter(p.parameter, slot)) {
            sendFailure(WorkerFailure::Kind::Setup, 2, "",
                        p.source + ": the plug-in has no parameter named " + p.parameter);
            return false;
        }
        // Written as a negated "inside the range" test so that NaN, which fails both comparisons,
        // is refused as well.
        if (!(p.value >= slot.minimum && p.value <= slot.maximum)) {
            char range[96];
            std::snprintf(range, sizeof range, "from %g to %g", slot.minimum, slot.maximum);
            sendFailure(
                WorkerFailure::Kind::Setup, 2, "",
                p.source + ": the value must be " + range + " (the range of " + slot.name + ")");
            return false;
        }
        indices.push_back(int32_t(slot.index));
    }
    // Changes past the longest render this job can give would never be applied.
    const uint64_t end = songEndFrame(job.song, job.render, job.sampleRate) +
                         uint64_t(std::llround(job.render.tailSeconds * double(job.sampleRate)));
    changes = automationChanges(job.automation, indices, end);
    return true;
}

bool WorkerLoop::acquire(uint64_t seq) {
    // Sequence numbers grow through the job and `handed` is one past the highest given. After a
    // message for slot 3, `handed` is 4: 0 to 3 pass at once and 4 waits here. A lower number
    // arriving later does not pull `handed` back.
    while (seq >= handed && !stopped) {
        wire::Message m;
        if (!receiveBlocking(socket, m)) {
            lost = stopped = true;
            break;
        }
        uint64_t s = 0;
        if (m.type == wire::kSlot && wire::decodeSlot(m.body, s)) {
            if (s + 1 > handed) handed = s + 1;
        } else {
            stopped = true;  // kStop, or anything out of turn
        }
    }
    return !stopped;
}

// Runs one job from setup to the final message: reset the instance, apply rate and settings,
// start, agree on the slot layout, render, report. True keeps the worker for further requests,
// even when the job failed; false ends it, because the connection or the instance can no longer be
// used.
bool WorkerLoop::job(const wire::Message& m) {
    WorkerJob job;
    if (!wire::decodeJob(m.body, job)) {
        sendFailure(WorkerFailure::Kind::Plugin, 1, "", "the worker got a damaged job");
        return false;
    }
    if (jobs > 0 && instances == Instances::OneJob) {
        sendFailure(WorkerFailure::Kind::Setup, 1, "", "this worker renders one job only");
        return true;
    }

    // Compared as float because that is how hostSettings holds the rate; the instance from open()
    // serves the first job if rate and block size both match.
    const bool otherSetup =
        float(job.sampleRate) != hostSettings.sampleRate || job.blockSize != hostSettings.blockSize;
    if (instances == Instances::NewPerJob && (jobs > 0 || otherSetup)) {
        // A new instance, opened at the job's rate and block size and asked what a single
        // render asks, so it gets the very calls a single render gives it.
        host.reset();  // closes the instance; the pinned library stays
        hostSettings.sampleRate = float(job.sampleRate);
        hostSettings.blockSize = job.blockSize;
        if (!load()) return false;
        // Called for the questions it puts to the plug-in; the answer is not needed here.
        facts();
    } else if (instances == Instances::Reused && jobs > 0) {
        // Tails of the last job are run out before the snapshot goes back, so its sound does not
        // leak into this one.
        drainTails(*host);
        host->restore();
    }
    ++jobs;
    std::string error;
    if (!host->setRateAndBlock(float(job.sampleRate), job.blockSize, error)) {
        sendFailure(WorkerFailure::Kind::Plugin, 1, "", error);
        return false;  // no instance left to render with: the worker ends
    }
    std::vector<SavedFile> preset;
    std::vector<DrawnValue> drawn;
    // The failure is already sent and the instance still exists, so the worker stays for the next
    // request.
    if (!prepare(job, preset, drawn)) return true;
    // The parameters as the plug-in holds them once set up, for the record of the job.
    std::vector<HeldParameter> parameters;
    for (const ParameterValue& p : host->parameters()) parameters.push_back({p.name, p.value});
    host->start();

    // Read after start(), since a plug-in may settle its channel counts when it is resumed; the
    // slot size is built from these numbers.
    const int32_t inputs = host->inputCount(), outputs = host->outputCount();
    if (outputs < 1) {
        host->stop();
        sendFailure(WorkerFailure::Kind::Plugin, 1, "",
                    "the plug-in has no audio outputs after it was resumed");
        return true;
    }
    // The tool needs the channel counts to size the slots, so it answers this message with the
    // layout. Anything else in its place is taken as a stop.
    if (!send(wire::kStarted, wire::encodeStarted(inputs, outputs))) return false;
    wire::Message layout;
    if (!receiveBlocking(socket, layout)) return false;
    int32_t capacity = 0, slotCount = 0;
    const bool laidOut = wire::decodeLayout(layout.body, capacity, slotCount);
    if (layout.type != wire::kLayout) {
        host->stop();
        sendFailure(WorkerFailure::Kind::Output, 1, "", "stopped");
        return true;
    }
    // Each slot holds the input channels, then the output channels, one after another. With 4096
    // frames, 2 inputs and 2 outputs, a channel takes 16384 bytes and a slot 65536; the second
    // output starts at 3 * 16384 = 49152.
    const std::size_t channelBytes = std::size_t(capacity) * sizeof(float);
    const std::size_t slotBytes = channelBytes * std::size_t(inputs + outputs);
    // The capacity must be a whole number of blocks, so that blocks fill a slot exactly and none
    // straddles two. With blocks of 512, 4096 holds eight and is accepted; 4000 is refused.
    if (!laidOut || capacity < job.blockSize || capacity % job.blockSize != 0 || slotCount < 1 ||
        !shared.mapSlots(slotBytes * std::size_t(slotCount))) {
        host->stop();
        sendFailure(WorkerFailure::Kind::Plugin, 1, "", "the worker cannot map the audio slots");
        return false;
    }
    // Sequence numbers start again at 0 for each job, so slots handed over for an earlier one must
    // not count.
    handed = 0;
    stopped = lost = false;

    uint64_t seq = 0;
    std::size_t pos = 0;  // frames filled in the current slot
    // The slots form a ring: with 4 of them, sequence number 5 uses slot 1. A slot may be touched
    // only after acquire() has granted its number, since until then the tool may still be using
    // it.
    auto slot = [&](uint64_t s) {
        return shared.slots() + std::size_t(s % uint64_t(slotCount)) * slotBytes;
    };
    // Input for a block lies in the same slot its output will go to, at the same frames: with a
    // capacity of 4096, start 4608 reads from frame 512. This relies on `seq` moving on exactly
    // when a slot is full.
    auto input = [&](float* const* channels, int count, uint64_t start, int32_t frames) {
        if (!acquire(seq)) return false;
        const std::size_t at = std::size_t(start % uint64_t(capacity));
        for (int c = 0; c < count; ++c)
            std::memcpy(channels[c], slot(seq) + std::size_t(c) * channelBytes + at * sizeof(float),
                        std::size_t(frames) * sizeof(float));
        return true;
    };
    // Copies a block behind the input channels of the current slot. Once the slot is full it is
    // announced to the tool, and from then on it is no longer the worker's; hence the copy comes
    // before the send and `seq` moves on after it.
    auto sink = [&](float* const* channels, int count, int32_t frames) {
        if (!acquire(seq)) return false;
        for (int c = 0; c < count; ++c)
            std::memcpy(slot(seq) + std::size_t(inputs + c) * channelBytes + pos * sizeof(float),
                        channels[c], std::size_t(frames) * sizeof(float));
        pos += std::size_t(frames);
        if (pos == std::size_t(capacity)) {
            if (!send(wire::kChunk, wire::encodeChunk(seq, int32_t(pos)))) return false;
            ++seq;
            pos = 0;
        }
        return true;
    };
    // The tool compares this counter between its waits to tell a slow render from a hung one. Only
    // a change matters, so relaxed order is enough.
    auto progress = [&](uint64_t, uint64_t) {
        watch->ticks.fetch_add(1, std::memory_order_relaxed);
    };
    RenderResult result;
    const bool rendered = renderSong(*host, job.song, job.render, sink, progress, result, input,
                                     job.programSelects, changes);
    host->stop();
    // Tested before the result, because with the connection gone there is nobody to report to.
    if (lost) return false;
    if (!rendered) {
        // An error text comes from the render itself; without one, the render was cut short, as
        // when a callback gave false after a stop.
        if (!result.error.empty())
            sendFailure(WorkerFailure::Kind::Plugin, 1, "", result.error);
        else
            sendFailure(WorkerFailure::Kind::Output, 1, "", "stopped");
        return true;
    }
    // The last slot is usually part full and has not been announced by the sink; `pos` tells the
    // tool how many frames count.
    if (pos > 0 && !send(wire::kChunk, wire::encodeChunk(seq, int32_t(pos)))) return false;
    return send(wire::kDone,
                wire::encodeDone(result.frames, result.songFrames, preset, parameters, drawn));
}

namespace {
// A text of the plug-in's own (a name in a finding) as one line of a bounded length.
std::string oneLine(std::string text) {
    // Bounds the length, then swaps control characters one for one, so "gain\n" becomes "gain?".
    // The cast to unsigned keeps bytes from 0x80 up, which a signed char would show as negative,
    // from being replaced.
    if (text.size() > 4000) text.resize(4000);
    for (char& ch : text)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
    return text;
}
}  // namespace

// Runs a named check and sends its steps as they come, then the outcome. `host` stays empty
// afterwards, which is why run() ends the worker on a later job or info request.
bool WorkerLoop::check(const wire::Message& m) {
    std::string name;
    if (!wire::decodeCheck(m.body, name)) {
        sendFailure(WorkerFailure::Kind::Plugin, 1, "", "the worker got a damaged check");
        return false;
    }
    // The check makes the instances it needs; the one opened to describe the plug-in goes.
    host.reset();
    check::CheckContext context;
    context.plugin = pluginPath;
    context.settings = hostSettings;
    // The check owns the library while it runs; it is taken back below.
    context.library = std::move(library);
    bool sent = true;
    context.step = [&](const std::string& step) {
        // After one failed send, `sent` stays false and later steps are not sent; the check itself
        // still runs to its end.
        sent = sent && send(wire::kCheckStep, wire::encodeCheckStep(oneLine(step)));
    };
    TestOutcome outcome = check::runCheck(name, context);
    outcome.finding = oneLine(outcome.finding);
    library = std::move(context.library);
    return sent && send(wire::kCheckDone, wire::encodeCheckDone(outcome));
}

// The first message must be an open request. The result is 0 however the loop ends, as failures
// travel as messages and not as an exit status.
int WorkerLoop::run() {
    wire::Message m;
    if (!receiveBlocking(socket, m) || m.type != wire::kOpen || !open(m)) return 0;
    while (receiveBlocking(socket, m)) {
        switch (m.type) {
            case wire::kJob:
                if (!host) return 0;  // after a check: a worker runs one
                if (!job(m)) return 0;
                break;
            case wire::kCheck:
                if (!check(m)) return 0;
                break;
            case wire::kInfo:
                if (!host) return 0;
                host->printInfo(stdout);
                // Flushed before the answer, so the text is out by the time the tool hears that it
                // is complete.
                std::fflush(stdout);
                if (!send(wire::kInfoDone)) return 0;
                break;
            case wire::kClose:
                // The instance is closed before its library is released, and both before kClosed,
                // so that message also says the plug-in got through its shutdown.
                host.reset();
                library.reset();
                std::fflush(stdout);
                send(wire::kClosed);
                return 0;
            default:
                break;  // a stop or a slot after the job ended
        }
    }
    return 0;
}

}  // namespace

int workerMain(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "corvane-render: %s is for the tool's own use\n", kWorkerCommand);
        return 2;
    }
    const int socket = std::atoi(argv[2]), memory = std::atoi(argv[3]);
    // The tool takes the signals meant for the run; it ends this process when it goes.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_IGN);
    SharedAudioView shared;
    if (!shared.attach(memory)) return 1;
    // Keeps programs that the plug-in may start from inheriting the socket and the memory; an
    // inherited socket would hold the connection open after the worker's end.
    fcntl(socket, F_SETFD, FD_CLOEXEC);
    fcntl(memory, F_SETFD, FD_CLOEXEC);
    WorkerLoop loop(socket, shared);
    const int status = loop.run();
    std::fflush(stdout);
    return status;
}

}  // namespace render
