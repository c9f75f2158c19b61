// The worker process and the tool's handle on it: framed messages over a socket pair, audio in
// a ring of slots in a shared memory file, and a watch on the plug-in's calls in that file.
//
// The worker is started by fork and exec of this very program with a hidden subcommand, not by
// fork alone: the plug-in then loads into a fresh process image, with none of the parent's
// threads, locks, open files or libsndfile state (a batch parent has threads, and a forked
// child of a threaded process may only call async-signal-safe functions until it execs).
#include "Worker.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Info.h"
#include "Preset.h"
#include "Timeline.h"

namespace render {

using namespace vst;

namespace {

// The values travel as the first four bytes of a message. One job runs kJob, kStarted, kLayout,
// then kSlot and kChunk passing each other, and ends with kDone or kFailed.
enum MessageType : uint32_t {
    // to the worker
    kOpen = 1,  // plug-in path, rate, block, verbose, many jobs
    kJob,       // a WorkerJob
    kLayout,    // slot capacity in frames, slot count
    kSlot,      // the slot of this sequence number is the worker's (its input filled)
    kStop,      // end the job now
    kInfo,      // print the plug-in's description
    kClose,     // close the plug-in and end
    // from the worker
    kReady = 100,  // PluginFacts
    kFailed,       // kind, status, subject, message
    kStarted,      // resumed: inputs and outputs
    kChunk,        // sequence number, frames
    kDone,         // frames, song frames, program bytes
    kInfoDone,
    kClosed,
};

// The ring of slots begins at this offset of the memory file, so both processes must use the same
// value.
constexpr std::size_t kHeaderBytes = 4096;               // the CallWatch, alone on its page
// 4 bytes of type and 8 of length with no padding between them, which is why both ends copy the
// two fields separately and not as a struct.
constexpr std::size_t kMessageHead = 12;                 // type, then the payload's length
constexpr uint64_t kLargestMessage = uint64_t(8) << 30;  // a job holds a whole song
constexpr uint64_t kLargestReply = uint64_t(1) << 30;    // a program's chunk
constexpr int32_t kChunkFrames = 32768;                  // a slot holds at least this many
// The tool hands out this many slots at the start of a job, so the worker can run up to four slots
// ahead of the tool's sink before it has to wait.
constexpr int32_t kSlots = 4;
constexpr int32_t kMostChannels = 4096;
// With slots of 32768 frames a channel takes 131072 bytes per slot, so four slots reach this limit
// at 2048 channels, inputs and outputs together.
constexpr uint64_t kMostSlotBytes = uint64_t(1) << 30;

// Message bodies, in this machine's byte order (both ends are this program).
class Writer {
  public:
    // The head's twelve bytes are set aside first; the type goes in now and the length when
    // finish() knows it.
    explicit Writer(uint32_t type) : buffer(kMessageHead, '\0') {
        std::memcpy(&buffer[0], &type, 4);
    }
    // Copies the value's raw bytes, so T must be trivially copyable. Its width is the width on the
    // wire: the matching Reader::get has to name a type of the same size, hence the casts at the
    // call sites.
    template <class T>
    Writer& put(T value) {
        buffer.append(reinterpret_cast<const char*>(&value), sizeof value);
        return *this;
    }
    // An eight-byte size goes in front of the data, so "abc" takes 11 bytes and an empty block 8.
    Writer& bytes(const void* data, std::size_t size) {
        put(uint64_t(size));
        buffer.append(static_cast<const char*>(data), size);
        return *this;
    }
    Writer& text(const std::string& t) { return bytes(t.data(), t.size()); }
    // The reference points into this Writer. Passing Writer(...).finish() straight to a send is
    // fine, as the temporary lives until that whole expression ends, but it must not be kept
    // longer.
    const std::string& finish() {
        // The length leaves the head out: a message with one int32_t is 16 bytes long and says 4.
        const uint64_t length = buffer.size() - kMessageHead;
        std::memcpy(&buffer[4], &length, 8);
        return buffer;
    }

  private:
    std::string buffer;
};

// Reads what a Writer wrote; any shortfall makes ok() false and every later read zero.
class Reader {
  public:
    // Keeps a pointer into the body and no copy, so the message must outlive the Reader and stay
    // unchanged while it is read.
    explicit Reader(const std::string& body) : data(body.data()), size(body.size()) {}
    template <class T>
    T get() {
        T value{};
        // `at` never passes `size`, so the subtraction cannot wrap.
        if (!ok_ || size - at < sizeof value) {
            ok_ = false;
            return value;
        }
        std::memcpy(&value, data + at, sizeof value);
        at += sizeof value;
        return value;
    }
    std::string text() {
        const uint64_t n = get<uint64_t>();
        // The size is compared with what is left before the string is built. Adding it to `at`
        // instead could wrap for a huge value and pass the test.
        if (!ok_ || n > size - at) {
            ok_ = false;
            return {};
        }
        std::string t(data + at, std::size_t(n));
        at += std::size_t(n);
        return t;
    }
    bool ok() const { return ok_; }
    // Stricter than ok(): the body must also be used up, so a message that is longer than its
    // reader expects counts as damaged.
    bool done() const { return ok_ && at == size; }

  private:
    const char* data;
    std::size_t size, at = 0;
    bool ok_ = true;
};

struct Message {
    uint32_t type = 0;
    std::string body;
};

// Order and widths here must mirror readSong. Fields put without a cast travel at their declared
// width while readSong names each width outright, so changing such a field's type means changing
// both functions.
void writeSong(Writer& w, const MidiSong& song) {
    w.put(int32_t(song.format)).put(int32_t(song.trackCount)).put(uint8_t(song.division.smpte));
    w.put(song.division.ticksPerQuarter)
        .put(int32_t(song.division.framesPerSecond))
        .put(song.division.ticksPerFrame);
    w.put(uint64_t(song.events.size()));
    for (const ChannelEvent& e : song.events)
        w.put(e.tick).put(e.bytes[0]).put(e.bytes[1]).put(e.bytes[2]).put(e.size).put(e.track);
    w.put(uint64_t(song.tempos.size()));
    for (const TempoChange& t : song.tempos) w.put(t.tick).put(t.microsPerQuarter);
    w.put(uint64_t(song.signatures.size()));
    for (const TimeSignature& t : song.signatures)
        w.put(t.tick).put(t.numerator).put(t.denominator);
    w.put(song.endTick);
}

// Appends to the song's lists, so it expects a fresh MidiSong. When it gives false the song may
// end in a half-read entry of zeros and has to be thrown away.
bool readSong(Reader& r, MidiSong& song) {
    song.format = r.get<int32_t>();
    song.trackCount = r.get<int32_t>();
    song.division.smpte = r.get<uint8_t>() != 0;
    song.division.ticksPerQuarter = r.get<uint16_t>();
    song.division.framesPerSecond = r.get<int32_t>();
    song.division.ticksPerFrame = r.get<uint8_t>();
    // Counts are checked against what is left before anything is reserved.
    uint64_t n = r.get<uint64_t>();
    if (!r.ok() || n > (uint64_t(1) << 40)) return false;
    // Testing ok() on every round ends the loop at the first missing byte, however large a damaged
    // count is.
    for (uint64_t i = 0; i < n && r.ok(); ++i) {
        ChannelEvent e{};
        e.tick = r.get<uint64_t>();
        for (uint8_t& b : e.bytes) b = r.get<uint8_t>();
        e.size = r.get<uint8_t>();
        e.track = r.get<uint16_t>();
        song.events.push_back(e);
    }
    n = r.get<uint64_t>();
    for (uint64_t i = 0; i < n && r.ok(); ++i) {
        TempoChange t{};
        t.tick = r.get<uint64_t>();
        t.microsPerQuarter = r.get<uint32_t>();
        song.tempos.push_back(t);
    }
    n = r.get<uint64_t>();
    for (uint64_t i = 0; i < n && r.ok(); ++i) {
        TimeSignature t{};
        t.tick = r.get<uint64_t>();
        t.numerator = r.get<uint8_t>();
        t.denominator = r.get<uint8_t>();
        song.signatures.push_back(t);
    }
    song.endTick = r.get<uint64_t>();
    // Leftover bytes are not looked at here; the caller's done() does that, since the song is the
    // last part of a job.
    return r.ok();
}

// Blocking sends and receives, for the worker's side.
bool sendBlocking(int fd, const std::string& data) {
    // A stream socket may take just part of the data, so the loop goes on from where the last send
    // ended.
    std::size_t done = 0;
    while (done < data.size()) {
        // With MSG_NOSIGNAL a closed peer shows up as an error here and not as a SIGPIPE that ends
        // the process.
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// False covers errors and a peer that closed, even halfway through a message. A size of zero
// succeeds without touching the socket, which is what a message with no body needs.
bool receiveExactly(int fd, char* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = recv(fd, into + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

bool receiveBlocking(int fd, Message& m) {
    char head[kMessageHead];
    if (!receiveExactly(fd, head, sizeof head)) return false;
    uint64_t length = 0;
    std::memcpy(&m.type, head, 4);
    std::memcpy(&length, head + 4, 8);
    // Checked before the resize, so a garbage length cannot ask for an enormous buffer.
    if (length > kLargestMessage) return false;
    m.body.resize(std::size_t(length));
    return receiveExactly(fd, m.body.data(), m.body.size());
}

// For example "signal 11, Segmentation fault" in the C locale.
std::string signalText(int number) {
    const char* name = strsignal(number);
    return "signal " + std::to_string(number) + (name != nullptr ? std::string(", ") + name : "");
}

// How the worker ended, in the words of the message.
std::string describeEnd(int status, int32_t call) {
    // `call` comes from the shared memory, which outlives the worker, so it still tells which
    // plug-in call was running when the process ended.
    const std::string during =
        call == kCallNone ? " between plug-in calls" : " during " + pluginCallName(call);
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* what = sig == SIGABRT ? "aborted"
                           : sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE
                               ? "crashed"
                               : "was killed";
        return std::string("the plug-in ") + what + " (" + signalText(sig) + ")" + during;
    }
    if (WIFEXITED(status))
        return "the plug-in ended the process with exit status " +
               std::to_string(WEXITSTATUS(status)) + during;
    return "the plug-in's process ended" + during;
}

// ---- the worker's side ----

// What a plug-in held when it loaded: put back before every job after the first.
struct Snapshot {
    // Set even when the programs could not be kept; the current program and the live values are
    // then still put back.
    bool taken = false;
    VstIntPtr program = 0;
    // The parameter values in force at load. They are kept apart from the programs because a
    // plug-in's live values may differ from those stored in its current program.
    std::vector<float> live;
    std::vector<std::vector<float>> programs;
    std::vector<char> bank;  // the bank chunk, for plug-ins that keep programs as chunks
};

// One thread both reads the socket and calls the plug-in. During a render the socket is read just
// when the next slot has not been handed over yet, so after a stop the worker may still fill the
// slots it already holds. The tool's side is built to expect those late chunks.
class WorkerLoop {
  public:
    WorkerLoop(int socket, int memory, CallWatch* watch)
        : socket(socket), memory(memory), watch(watch) {}
    ~WorkerLoop() {
        if (slots != nullptr) munmap(slots, slotsMapped);
    }
    int run();

  private:
    bool send(const std::string& data) { return sendBlocking(socket, data); }
    void sendFailure(WorkerFailure::Kind kind, int status, const std::string& subject,
                     const std::string& message) {
        // The result of the send is ignored: if the tool has gone, the next receive fails and ends
        // the loop.
        send(Writer(kFailed)
                 .put(int32_t(kind))
                 .put(int32_t(status))
                 .text(subject)
                 .text(message)
                 .finish());
    }
    bool open(const Message& m);
    // Loads the plug-in (again) and opens an instance; a failure is sent and gives false.
    bool load();
    bool job(const Message& m);
    bool prepare(const WorkerJob& job, std::vector<uint8_t>& program);
    void takeSnapshot();
    void restoreSnapshot();
    void drainTails();
    bool mapSlots(std::size_t bytes);
    // Waits until the slot of `seq` is the worker's; false when told to stop or the tool left.
    bool acquire(uint64_t seq);

    int socket, memory;
    CallWatch* watch;
    std::unique_ptr<PluginHost> host;
    std::string pluginPath;
    HostSettings hostSettings;
    // manyJobs allows jobs after the first. freshInstances chooses how such a job gets a clean
    // plug-in: by a new instance, or else by draining this one and restoring the snapshot.
    bool manyJobs = false, freshInstances = false;
    void* pinned = nullptr;  // a second hold on the library, so new instances find it loaded
    int jobs = 0;
    Snapshot snapshot;
    char* slots = nullptr;
    std::size_t slotsMapped = 0;
    uint64_t handed = 0;  // slots of sequence numbers below this are the worker's
    // `stopped` ends the job. `lost` also means that the socket is gone, so the whole loop must
    // end; it is set together with `stopped`.
    bool stopped = false, lost = false;
};

// Reads the fields in the order Worker::Impl::start writes them. False ends the process: load()
// has then sent its own failure, while for a damaged message the tool just sees the socket close.
bool WorkerLoop::open(const Message& m) {
    Reader r(m.body);
    pluginPath = r.text();
    hostSettings.sampleRate = r.get<float>();
    hostSettings.blockSize = r.get<int32_t>();
    hostSettings.verbose = r.get<uint8_t>() != 0;
    manyJobs = r.get<uint8_t>() != 0;
    freshInstances = r.get<uint8_t>() != 0;
    hostSettings.watch = watch;
    if (!r.done() || !load()) return false;
    // RTLD_NOLOAD brings nothing in; it adds a reference to the library that load() has just
    // opened, so destroying the instance between jobs does not unload it.
    if (freshInstances)
        pinned = dlopen(PluginHost::loadPath(pluginPath).c_str(), RTLD_NOW | RTLD_NOLOAD);
    AEffect* e = host->effect();
    PluginFacts f;
    f.uniqueId = e->uniqueID;
    f.version = e->version;
    f.flags = e->flags;
    f.numInputs = e->numInputs;
    f.numOutputs = e->numOutputs;
    f.numParams = e->numParams;
    f.numPrograms = e->numPrograms;
    // The synth flag is enough by itself. Otherwise an answer above zero to either question counts
    // as yes; zero or a negative answer does not.
    f.takesMidi = (e->flags & effFlagsIsSynth) != 0;
    for (const char* question : {"receiveVstEvents", "receiveVstMidiEvent"}) {
        char text[64];
        // The question is copied because the plug-in takes a pointer to writable memory and a
        // string literal must not be written to.
        std::snprintf(text, sizeof text, "%s", question);
        f.takesMidi = f.takesMidi || host->dispatch(effCanDo, 0, 0, text) > 0;
    }
    f.name = host->text(effGetEffectName);
    if (f.name.empty()) f.name = host->text(effGetProductString);
    // Taken before kReady goes out, so no job can have changed the plug-in yet.
    if (manyJobs) takeSnapshot();
    return send(Writer(kReady)
                    .put(f.uniqueId)
                    .put(f.version)
                    .put(f.flags)
                    .put(f.numInputs)
                    .put(f.numOutputs)
                    .put(f.numParams)
                    .put(f.numPrograms)
                    .put(uint8_t(f.takesMidi))
                    .text(f.name)
                    .finish());
}

// Used for the first instance and for each fresh one. hostSettings still holds the values of kOpen
// here, and job() sets the job's own rate and block afterwards.
bool WorkerLoop::load() {
    std::string error;
    host = PluginHost::load(pluginPath, hostSettings, error);
    if (!host) {
        sendFailure(WorkerFailure::Kind::Setup, 1, pluginPath, error);
        return false;
    }
    host->open();
    return true;
}

// Runs once per worker, since it appends to the snapshot's lists. It keeps the bank chunk if the
// plug-in has chunks, otherwise the values of each program unless there are too many.
void WorkerLoop::takeSnapshot() {
    AEffect* e = host->effect();
    snapshot.taken = true;
    snapshot.program = host->dispatch(effGetProgram);
    for (int i = 0; i < e->numParams; ++i) snapshot.live.push_back(host->getParameter(i));
    if (e->flags & effFlagsProgramChunks) {
        void* data = nullptr;
        // Index 0 asks for the whole bank. The data belongs to the plug-in, so it is copied at
        // once; with no data or an oversized chunk the bank stays empty and restoring falls back
        // on the live values.
        const VstIntPtr size = host->dispatch(effGetChunk, 0, 0, &data);
        if (data != nullptr && size > 0 && uint64_t(size) <= kLargestReply)
            snapshot.bank.assign(static_cast<char*>(data), static_cast<char*>(data) + size);
        return;
    }
    // Multiplied in 64 bits so that large counts cannot overflow. 128 programs of 200 parameters
    // give 25600 values and are kept; 10000 such programs give 2000000, above 1048576, and are
    // skipped.
    if (int64_t(e->numPrograms) * int64_t(e->numParams) > (int64_t(1) << 20)) return;
    for (int p = 0; p < e->numPrograms; ++p) {
        // Parameters are read from the current program, so each program has to be selected in
        // turn. This disturbs the plug-in, and the lines after the loop undo it.
        host->dispatch(effSetProgram, 0, p);
        std::vector<float> values;
        for (int i = 0; i < e->numParams; ++i) values.push_back(host->getParameter(i));
        snapshot.programs.push_back(std::move(values));
    }
    // The program goes first and the live values after it, because selecting a program replaces
    // the live values with the stored ones.
    host->dispatch(effSetProgram, 0, snapshot.program);
    for (int i = 0; i < int(snapshot.live.size()); ++i)
        host->setParameter(i, snapshot.live[std::size_t(i)]);
}

void WorkerLoop::restoreSnapshot() {
    // Every note and every sound off on all channels, then the programs and values of the load.
    std::vector<VstMidiEvent> off;
    // Sixteen channels with two controllers each make 32 events, all at offset zero. For channel
    // index 3 the bytes are 0xB3, 123, 0 and then 0xB3, 120, 0.
    for (int channel = 0; channel < 16; ++channel)
        for (uint8_t controller : {uint8_t(123), uint8_t(120)}) {
            VstMidiEvent m{};
            m.type = kVstMidiType;
            m.byteSize = sizeof(VstMidiEvent);
            m.midiData[0] = char(0xB0 | channel);
            m.midiData[1] = char(controller);
            off.push_back(m);
        }
    // The header's size plus room for 32 pointers, which is enough whatever length the array
    // inside VstEvents is declared with.
    std::vector<char> list(sizeof(VstEvents) + off.size() * sizeof(VstEvent*));
    auto* events = reinterpret_cast<VstEvents*>(list.data());
    events->numEvents = VstInt32(off.size());
    // The pointers lead into `off`, so nothing may be added to it from here on, and both vectors
    // must last until the dispatch returns.
    for (std::size_t i = 0; i < off.size(); ++i)
        events->events[i] = reinterpret_cast<VstEvent*>(&off[i]);
    host->dispatch(effProcessEvents, 0, 0, events);
    if (!snapshot.taken) return;
    const int params = host->effect()->numParams;
    if (!snapshot.bank.empty()) {
        // Index 0 again means the whole bank, so one call brings back all the programs.
        host->dispatch(effSetChunk, 0, VstIntPtr(snapshot.bank.size()), snapshot.bank.data());
    } else {
        // setParameter acts on the current program, so each one is selected before its values are
        // written. The last one is left selected, which is why the loaded program is chosen again
        // below.
        for (std::size_t p = 0; p < snapshot.programs.size(); ++p) {
            host->dispatch(effSetProgram, 0, VstIntPtr(p));
            // Both bounds are needed, as the plug-in may report a different number of parameters
            // now than when the snapshot was taken.
            for (int i = 0; i < params && i < int(snapshot.programs[p].size()); ++i)
                host->setParameter(i, snapshot.programs[p][std::size_t(i)]);
        }
    }
    host->dispatch(effSetProgram, 0, snapshot.program);
    for (int i = 0; i < params && i < int(snapshot.live.size()); ++i)
        host->setParameter(i, snapshot.live[std::size_t(i)]);
}

// Between jobs: the notes off and the values of the load, then the plug-in resumed on silence
// until its output has died away (below -200 dBFS for 50 ms, at most 30 s), so that release
// and echo tails of one job never sound in the next and the voices are free again.
void WorkerLoop::drainTails() {
    restoreSnapshot();
    host->start();
    const int channels = host->effect()->numOutputs;
    const int32_t block = host->settings.blockSize;
    // With no outputs there is nothing to listen to, and a block below 1 would keep the loop from
    // moving on.
    if (channels < 1 || block < 1) {
        host->stop();
        return;
    }
    const double rate = double(host->settings.sampleRate);
    std::vector<std::vector<float>> buffers(static_cast<std::size_t>(channels));
    for (auto& b : buffers) b.assign(std::size_t(block), 0.0f);
    std::vector<float*> outputs;
    for (auto& b : buffers) outputs.push_back(b.data());
    const std::vector<VstMidiEvent> none;
    // At 48000 Hz this is 2400 frames; with blocks of 512 it takes five quiet blocks in a row
    // (2560 frames). A block longer than 50 ms needs to be quiet just once.
    const uint64_t needed = uint64_t(std::max(double(block), std::ceil(rate * 0.05)));
    // At 48000 Hz the drain gives up after 1440000 frames, so a plug-in that sounds forever still
    // lets the next job start.
    const uint64_t limit = uint64_t(std::ceil(rate * 30.0));
    uint64_t quiet = 0;
    for (uint64_t done = 0; done < limit && quiet < needed; done += uint64_t(block)) {
        host->process(none, outputs.data(), block);
        bool loud = false;
        // 1e-10 is -200 dB against full scale. The negated comparison makes NaN count as loud,
        // which a plain "greater or equal" would miss.
        for (const auto& b : buffers)
            for (float v : b) loud = loud || !(std::fabs(v) < 1e-10f);
        // One loud block starts the count again, so a pause between two echoes shorter than the
        // needed time does not end the drain.
        quiet = loud ? 0 : quiet + uint64_t(block);
    }
    host->stop();
}

// "NAME=VALUE": the name as the plug-in reports it, or its index; a value from 0 to 1.
bool applyParam(PluginHost& host, const std::string& text, std::string& error) {
    // The last equals sign divides the two, so a name may contain one itself: "A=B=0.5" sets the
    // parameter "A=B" to 0.5.
    const auto eq = text.rfind('=');
    if (eq == std::string::npos || eq == 0) {
        error = "--param " + text + ": expected NAME=VALUE";
        return false;
    }
    const std::string name = text.substr(0, eq), value = text.substr(eq + 1);
    const int index = host.findParameter(name);
    if (index < 0) {
        error = "--param " + text + ": the plug-in has no parameter named " + name;
        return false;
    }
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    // An empty value is tested by itself because strtod would give 0 with nothing left over. The
    // `*end` test turns down "0.5x", and the negated range turns down NaN.
    if (value.empty() || end == nullptr || *end != 0 || !(v >= 0.0 && v <= 1.0)) {
        error = "--param " + text + ": the value must be a number from 0 to 1";
        return false;
    }
    host.setParameter(index, float(v));
    return true;
}

// Preset, program and single parameters are applied in this order, so the later ones win, and the
// program is saved last so that it holds them all. On false a failure has been sent, and the
// worker stays ready for another job.
bool WorkerLoop::prepare(const WorkerJob& job, std::vector<uint8_t>& program) {
    std::string error;
    // Either field is enough: a preset that has a name but no bytes still reaches loadPreset and
    // is not mistaken for no preset at all.
    if ((!job.preset.empty() || !job.presetName.empty()) && !loadPreset(*host, job.preset, error)) {
        sendFailure(WorkerFailure::Kind::Setup, 1, job.presetName, error);
        return false;
    }
    const int programs = host->effect()->numPrograms;
    // A negative number means that no program was asked for.
    if (job.program >= 0) {
        if (job.program >= programs) {
            sendFailure(WorkerFailure::Kind::Setup, 2, "--program",
                        std::to_string(job.program) + " is out of range: the plug-in has " +
                            std::to_string(programs) + " programs (0 to " +
                            std::to_string(programs - 1) + ")");
            return false;
        }
        host->dispatch(effSetProgram, 0, job.program);
    }
    for (const std::string& text : job.params)
        if (!applyParam(*host, text, error)) {
            // The subject is empty because each error from applyParam already begins with the
            // option's name.
            sendFailure(WorkerFailure::Kind::Setup, 2, "", error);
            return false;
        }
    if (job.wantProgram) program = saveProgram(*host);
    return true;
}

// The worker's view of the ring. The tool must have grown the file before it sends kLayout, and a
// mapping that is already large enough is kept from job to job.
bool WorkerLoop::mapSlots(std::size_t bytes) {
    struct stat info;
    // Touching a mapped page beyond the end of the file raises SIGBUS, so the size is checked
    // before mapping.
    if (fstat(memory, &info) != 0 || uint64_t(info.st_size) < kHeaderBytes + uint64_t(bytes))
        return false;
    if (slots != nullptr && slotsMapped >= bytes) return true;
    if (slots != nullptr) munmap(slots, slotsMapped);
    void* at = mmap(nullptr, kHeaderBytes + bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    if (at == MAP_FAILED) {
        // Cleared because the old mapping is already gone; the destructor must not unmap it again.
        slots = nullptr;
        return false;
    }
    slots = static_cast<char*>(at) + kHeaderBytes;
    slotsMapped = bytes;
    return true;
}

// Reads messages until `handed` passes `seq`. After slots 0 to 3 have come, `handed` is 4: asking
// for 3 returns at once, asking for 4 waits for the tool to hand that one over.
bool WorkerLoop::acquire(uint64_t seq) {
    while (seq >= handed && !stopped) {
        Message m;
        if (!receiveBlocking(socket, m)) {
            // The connection is gone, which differs from a stop: job() must then give up the whole
            // process and not just this job.
            lost = stopped = true;
            break;
        }
        Reader r(m.body);
        if (m.type == kSlot) {
            const uint64_t s = r.get<uint64_t>();
            if (r.ok() && s + 1 > handed) handed = s + 1;
        } else {
            stopped = true;  // kStop, or anything out of turn
        }
    }
    return !stopped;
}

// False ends the worker process. True keeps it for the next message, even if this job failed,
// because the failure has been reported and the plug-in can still be used.
bool WorkerLoop::job(const Message& m) {
    Reader r(m.body);
    WorkerJob job;
    job.sampleRate = r.get<uint32_t>();
    job.blockSize = r.get<int32_t>();
    // The tool puts the job's inputFrames in this place, so that the render lasts at least as long
    // as the input audio.
    job.render.minimumFrames = r.get<uint64_t>();
    job.render.tailSeconds = r.get<double>();
    job.render.quietSeconds = r.get<double>();
    job.render.quietLevel = r.get<double>();
    job.preset = r.text();
    job.presetName = r.text();
    job.program = r.get<int32_t>();
    const uint64_t params = r.get<uint64_t>();
    for (uint64_t i = 0; i < params && r.ok(); ++i) job.params.push_back(r.text());
    job.wantProgram = r.get<uint8_t>() != 0;
    // readSong runs first because the song is the last part of the message; after it done() can
    // tell whether the sizes on both sides agreed.
    if (!readSong(r, job.song) || !r.done() || job.blockSize < 1 || job.sampleRate < 1) {
        sendFailure(WorkerFailure::Kind::Plugin, 1, "", "the worker got a damaged job");
        return false;
    }
    // Without manyJobs no snapshot was taken, so a second job could not be started from the
    // plug-in's loaded state.
    if (jobs > 0 && !manyJobs) {
        sendFailure(WorkerFailure::Kind::Setup, 1, "", "this worker renders one job only");
        return true;
    }

    if (jobs > 0 && freshInstances) {
        host.reset();  // closes the instance; the pinned library stays
        if (!load()) return false;
    } else {
        // The values are restored a second time after the drain, so that nothing that moved while
        // the plug-in ran on silence carries over into this job.
        if (jobs > 0) drainTails();
        host->stop();
        if (jobs > 0) restoreSnapshot();
    }
    ++jobs;
    // Comes while the plug-in is stopped, and before prepare(), so presets and parameters are
    // applied at the job's own rate.
    host->setRateAndBlock(float(job.sampleRate), job.blockSize);
    std::vector<uint8_t> program;
    if (!prepare(job, program)) return true;
    host->start();

    // The channel counts are read after start() because a plug-in may change them when it is
    // resumed. The slots are laid out from these counts, not from those sent with kReady.
    AEffect* e = host->effect();
    const int32_t inputs = e->numInputs > 0 ? e->numInputs : 0, outputs = e->numOutputs;
    if (outputs < 1) {
        host->stop();
        sendFailure(WorkerFailure::Kind::Plugin, 1, "",
                    "the plug-in has no audio outputs after it was resumed");
        return true;
    }
    if (!send(Writer(kStarted).put(inputs).put(outputs).finish())) return false;
    Message layout;
    if (!receiveBlocking(socket, layout)) return false;
    Reader lr(layout.body);
    const int32_t capacity = lr.get<int32_t>(), slotCount = lr.get<int32_t>();
    // Having seen the channel counts, the tool may send kStop in place of a layout. It swaps this
    // "stopped" for the reason it noted itself.
    if (layout.type != kLayout) {
        host->stop();
        sendFailure(WorkerFailure::Kind::Output, 1, "", "stopped");
        return true;
    }
    const std::size_t channelBytes = std::size_t(capacity) * sizeof(float);
    const std::size_t slotBytes = channelBytes * std::size_t(inputs + outputs);
    // With a capacity of whole blocks, a full block fits into one slot and is copied without being
    // split. At least one slot is needed because `slotCount` divides the sequence number.
    if (!lr.done() || capacity < job.blockSize || capacity % job.blockSize != 0 || slotCount < 1 ||
        !mapSlots(slotBytes * std::size_t(slotCount))) {
        host->stop();
        sendFailure(WorkerFailure::Kind::Plugin, 1, "", "the worker cannot map the audio slots");
        return false;
    }
    // Sequence numbers start at 0 in each job. Resetting here loses nothing, as the tool sends
    // this job's first slots after the layout.
    handed = 0;
    stopped = lost = false;

    uint64_t seq = 0;
    std::size_t pos = 0;  // frames filled in the current slot
    // Slots are used in turn: with four of them, sequence number 5 lies in slot 1.
    auto slot = [&](uint64_t s) {
        return slots + std::size_t(s % uint64_t(slotCount)) * slotBytes;
    };
    // Within a slot the channels lie one after another, inputs before outputs. Frame 33280 with a
    // capacity of 32768 is read at position 512 of the current slot.
    auto input = [&](float* const* channels, int count, uint64_t start, int32_t frames) {
        if (!acquire(seq)) return false;
        const std::size_t at = std::size_t(start % uint64_t(capacity));
        for (int c = 0; c < count; ++c)
            std::memcpy(channels[c], slot(seq) + std::size_t(c) * channelBytes + at * sizeof(float),
                        std::size_t(frames) * sizeof(float));
        return true;
    };
    // Adds one block to the current slot. The acquire matters for plug-ins without inputs, since
    // nothing else waits for the slot then.
    auto sink = [&](float* const* channels, int count, int32_t frames) {
        if (!acquire(seq)) return false;
        for (int c = 0; c < count; ++c)
            std::memcpy(slot(seq) + std::size_t(inputs + c) * channelBytes + pos * sizeof(float),
                        channels[c], std::size_t(frames) * sizeof(float));
        pos += std::size_t(frames);
        // A full slot goes to the tool. From the send on it must not be touched, so `seq` moves on
        // and the next block waits for its own slot.
        if (pos == std::size_t(capacity)) {
            if (!send(Writer(kChunk).put(seq).put(int32_t(pos)).finish())) return false;
            ++seq;
            pos = 0;
        }
        return true;
    };
    auto progress = [&](uint64_t, uint64_t) {
        // Tells the tool that the render moves on, so a long song is not taken for a hang. Relaxed
        // order is enough because no data depends on this counter; the slots are ordered by the
        // socket messages.
        watch->ticks.fetch_add(1, std::memory_order_relaxed);
    };
    RenderResult result;
    const bool rendered = renderSong(*host, job.song, job.render, sink, progress, result, input);
    host->stop();
    if (lost) return false;
    if (!rendered) {
        // An error text means that the render itself failed. Without one, a callback ended it,
        // which here means that the tool asked for a stop.
        if (!result.error.empty())
            sendFailure(WorkerFailure::Kind::Plugin, 1, "", result.error);
        else
            sendFailure(WorkerFailure::Kind::Output, 1, "", "stopped");
        return true;
    }
    // The last slot is seldom full, so its chunk carries the true number of frames. It has to go
    // before kDone, whose total the tool compares with the frames it has taken.
    if (pos > 0 && !send(Writer(kChunk).put(seq).put(int32_t(pos)).finish())) return false;
    return send(Writer(kDone)
                    .put(result.frames)
                    .put(result.songFrames)
                    .bytes(program.data(), program.size())
                    .finish());
}

// kOpen must come first, as the other messages rely on a loaded plug-in. The result is 0 even
// after a failure: the tool learns of that from a message or from the closed socket.
int WorkerLoop::run() {
    Message m;
    if (!receiveBlocking(socket, m) || m.type != kOpen || !open(m)) return 0;
    while (receiveBlocking(socket, m)) {
        switch (m.type) {
            case kJob:
                if (!job(m)) return 0;
                break;
            case kInfo:
                printInfo(*host, stdout);
                std::fflush(stdout);
                if (!send(Writer(kInfoDone).finish())) return 0;
                break;
            case kClose:
                // The instance is closed before the answer, so a crash in that step reaches the
                // tool as a lost worker and not as a finished close.
                host.reset();
                std::fflush(stdout);
                send(Writer(kClosed).finish());
                return 0;
            // The tool hands over a new slot after each chunk it takes, the last ones included, so
            // spare kSlot messages normally wait here between jobs.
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
    // The header has a mapping of its own for the life of the process, so the watch stays valid
    // while the ring is mapped anew.
    void* header = mmap(nullptr, kHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    if (header == MAP_FAILED) return 1;
    // exec left both descriptors inheritable; marking them keeps them out of programs that the
    // plug-in itself may start.
    fcntl(socket, F_SETFD, FD_CLOEXEC);
    fcntl(memory, F_SETFD, FD_CLOEXEC);
    WorkerLoop loop(socket, memory, static_cast<CallWatch*>(header));
    const int status = loop.run();
    std::fflush(stdout);
    return status;
}

// ---- the tool's side ----

struct Worker::Impl {
    WorkerSettings settings;
    int socket = -1, memory = -1;
    // -1 until the fork and again once the worker is gone; render() turns down a job on that sign.
    pid_t pid = -1;
    CallWatch* watch = nullptr;
    char* mapped = nullptr;  // the header and the slots
    std::size_t mappedBytes = 0;
    std::string incoming;  // bytes received and not yet taken as messages
    uint64_t lastTicks = 0;
    bool endedCleanly = false;  // the process ended with status 0 outside any plug-in call
    bool reaped = false;        // waited for: pid is no longer this process's
    int endStatus = 0;
    std::chrono::steady_clock::time_point lastProgress;

    ~Impl() {
        // First, so the worker is dead before its socket and memory are let go.
        kill();
        if (mapped != nullptr) munmap(mapped, mappedBytes);
        if (socket >= 0) ::close(socket);
        if (memory >= 0) ::close(memory);
    }

    // Starts the timeout afresh. Messages and sent bytes count as progress as well as the worker's
    // own ticks.
    void progressed() {
        lastTicks = watch->ticks.load(std::memory_order_relaxed);
        lastProgress = std::chrono::steady_clock::now();
    }

    // True when the plug-in has made no progress for the timeout.
    bool hung() {
        const uint64_t ticks = watch->ticks.load(std::memory_order_relaxed);
        if (ticks != lastTicks) progressed();
        // A timeout of zero or less turns the watch off; a worker that ends is still noticed.
        if (settings.timeoutSeconds <= 0) return false;
        return std::chrono::steady_clock::now() - lastProgress >
               std::chrono::duration<double>(settings.timeoutSeconds);
    }

    // True once the process has ended; its status is kept for the message. Checked while
    // waiting too, so that a descendant still holding the socket cannot pass an end for a hang.
    bool ended() {
        // WNOHANG returns 0 while the process is still running, so this can be asked on every
        // round of a wait.
        if (pid > 0 && !reaped && waitpid(pid, &endStatus, WNOHANG) == pid) reaped = true;
        return reaped;
    }

    // Does nothing when no worker is left, so each failure path and the destructor may call it. It
    // waits for the process to end, so no zombie stays behind.
    void kill() {
        if (pid <= 0) return;
        if (!reaped) {  // a process reaped already is never signalled: its id may be reused
            ::kill(pid, SIGKILL);
            while (waitpid(pid, &endStatus, 0) < 0 && errno == EINTR) {
            }
            reaped = true;
        }
        pid = -1;
    }

    // The worker is gone or must go: its end as the failure.
    bool lost(WorkerFailure& failure, bool timedOut) {
        // Read before anything is stopped, to name the call the plug-in was in.
        const int32_t call = watch->call.load(std::memory_order_relaxed);
        failure.kind = WorkerFailure::Kind::Plugin;
        failure.status = 1;
        failure.subject = settings.plugin;
        failure.workerLost = true;
        if (timedOut) {
            kill();
            char seconds[32];
            // Prints 30 as "30" and 0.5 as "0.5".
            std::snprintf(seconds, sizeof seconds, "%g", settings.timeoutSeconds);
            failure.message = std::string("the plug-in made no progress for ") + seconds +
                              " s (--timeout) during " + pluginCallName(call) + "; it was stopped";
            return false;
        }
        // The socket closed or the process ended: it has ended or is ending.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!ended() && std::chrono::steady_clock::now() < until) usleep(2000);
        if (reaped) {
            pid = -1;
            // Kept for Worker::close(), which also gets here when all went well, since the end of
            // the process closes the socket.
            endedCleanly = WIFEXITED(endStatus) && WEXITSTATUS(endStatus) == 0 && call == kCallNone;
            failure.message = describeEnd(endStatus, call);
        } else {
            // Still running five seconds after its connection closed, so it is ended by force.
            kill();
            failure.message = "the plug-in closed the tool's connection during " +
                              pluginCallName(call) + "; it was stopped";
        }
        return false;
    }

    // The socket does not block, so a worker that is stuck in a plug-in call and no longer reads
    // cannot hold the tool here: at most every 100 ms the end and the timeout are checked.
    bool send(const std::string& data, WorkerFailure& failure) {
        std::size_t done = 0;
        // Idle time since the last message must not count against the worker.
        progressed();
        while (done < data.size()) {
            const ssize_t n = ::send(socket, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += std::size_t(n);
                progressed();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{socket, POLLOUT, 0};
                const int ready = poll(&p, 1, 100);
                if (ready < 0 && errno != EINTR) return lost(failure, false);
                // Only when nothing is waiting: what the process sent before it ended is read
                // first.
                if (ready == 0 && ended()) return lost(failure, false);
                if (hung()) return lost(failure, true);
                continue;
            }
            return lost(failure, false);
        }
        return true;
    }

    // The next message; a dead or hung worker becomes the failure.
    bool receive(Message& m, WorkerFailure& failure, uint64_t largest = kLargestReply) {
        for (;;) {
            if (incoming.size() >= kMessageHead) {
                uint64_t length = 0;
                std::memcpy(&m.type, incoming.data(), 4);
                std::memcpy(&length, incoming.data() + 4, 8);
                // The stream cannot be followed past a wrong length, so the worker is ended and
                // not asked again.
                if (length > largest) {
                    kill();
                    failure = {WorkerFailure::Kind::Plugin, 1, settings.plugin,
                               "the worker sent a damaged message; it was stopped", true};
                    return false;
                }
                if (incoming.size() - kMessageHead >= length) {
                    m.body.assign(incoming, kMessageHead, std::size_t(length));
                    incoming.erase(0, kMessageHead + std::size_t(length));
                    progressed();
                    return true;
                }
            }
            char buffer[65536];
            const ssize_t n = recv(socket, buffer, sizeof buffer, 0);
            if (n > 0) {
                incoming.append(buffer, std::size_t(n));
                continue;
            }
            if (n == 0) return lost(failure, false);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return lost(failure, false);
            pollfd p{socket, POLLIN, 0};
            const int ready = poll(&p, 1, 100);
            if (ready < 0 && errno != EINTR) return lost(failure, false);
            // Only when nothing is waiting: what the process sent before it ended is read first.
            if (ready == 0 && ended()) return lost(failure, false);
            if (hung()) return lost(failure, true);
        }
    }

    // A kFailed body as the failure.
    bool failed(const Message& m, WorkerFailure& failure) {
        Reader r(m.body);
        const int32_t kind = r.get<int32_t>(), status = r.get<int32_t>();
        const std::string subject = r.text(), message = r.text();
        // The number is checked before it is cast to Kind, since the plug-in shares the worker's
        // memory and may have damaged it.
        if (!r.done() || kind < int32_t(WorkerFailure::Kind::Setup) ||
            kind > int32_t(WorkerFailure::Kind::Output))
            return unexpected(failure);
        failure.kind = WorkerFailure::Kind(kind);
        // Anything but 2 becomes 1, so no other status can come from the worker.
        failure.status = status == 2 ? 2 : 1;
        failure.subject = subject.empty() && kind == int32_t(WorkerFailure::Kind::Plugin)
                              ? settings.plugin
                              : subject;
        failure.message = message;
        // The worker reported this itself and is still running, so it can take another job.
        // start() overrides this because a plug-in that failed to load leaves nothing to keep.
        failure.workerLost = false;
        return false;
    }

    bool unexpected(WorkerFailure& failure) {
        kill();
        failure = {WorkerFailure::Kind::Plugin, 1, settings.plugin,
                   "the worker broke the protocol (its memory may be damaged); it was stopped",
                   true};
        return false;
    }

    // Grows the file and never shrinks it, so a smaller later job uses the same mapping. Pointers
    // into the old mapping are dead after a growth.
    bool mapSlots(std::size_t bytes) {
        const std::size_t total = kHeaderBytes + bytes;
        if (total <= mappedBytes) return true;
        // The file is sealed against shrinking, so what is mapped here stays backed.
        if (ftruncate(memory, off_t(total)) != 0) return false;
        // The new mapping is made before the old one is dropped, so if it fails `watch` and
        // `mapped` are still good.
        void* at = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
        if (at == MAP_FAILED) return false;
        if (mapped != nullptr) munmap(mapped, mappedBytes);
        mapped = static_cast<char*>(at);
        mappedBytes = total;
        // The watch moves with the mapping. It is the same page of the file, so its counts carry
        // on.
        watch = reinterpret_cast<CallWatch*>(mapped);
        return true;
    }

    bool start(PluginFacts& facts, WorkerFailure& failure);
    bool render(const WorkerJob& job, const BlockSink& sink, const Progress& progress,
                const InputSource& input, JobResult& result, WorkerFailure& failure);
};

bool Worker::Impl::start(PluginFacts& facts, WorkerFailure& failure) {
    // Uses errno, so it has to be called right after the call that failed.
    auto cannot = [&](const std::string& what) {
        failure = {WorkerFailure::Kind::Setup, 1, settings.plugin,
                   "cannot start the plug-in's process: " + what + ": " + std::strerror(errno),
                   true};
        return false;
    };
    // MFD_ALLOW_SEALING is required for the seal below, which forbids shrinking but lets mapSlots
    // grow the file later.
    memory = memfd_create("corvane-render-audio", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memory < 0) return cannot("memfd_create");
    if (ftruncate(memory, off_t(kHeaderBytes)) != 0 ||
        fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK) != 0)
        return cannot("shared memory");
    void* at = mmap(nullptr, kHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    if (at == MAP_FAILED) return cannot("mmap");
    mapped = static_cast<char*>(at);
    mappedBytes = kHeaderBytes;
    // Built before the fork, so the worker finds a ready CallWatch and just casts the address.
    watch = new (mapped) CallWatch;

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return cannot("socketpair");
    socket = pair[0];
    // This program by its path: exec of /proc/self/exe would fail under valgrind.
    std::string executable = settings.executable;
    if (executable.empty()) {
        char self[4096];
        // readlink adds no terminating zero, so the string is made from the returned length.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        executable = n > 0 ? std::string(self, std::size_t(n)) : "/proc/self/exe";
    }
    // The worker gets the socket as descriptor 3, the memory as 4, and no other descriptor of
    // this process beside the standard three (the output's temporary file least of all).
    std::vector<std::string> args = {executable, kWorkerCommand, "3", "4"};
    // Prepared before the fork because the child must not allocate. The pointers lead into `args`,
    // which must stay as it is until the exec.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const bool toStderr = settings.pluginStdoutToStderr;
    const int childSocket = pair[1], childMemory = memory;
    long openMax = sysconf(_SC_OPEN_MAX);
    if (openMax < 0 || openMax > 65536) openMax = 65536;

    pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec. The worker dies with the thread that forked
        // it, so that no worker outlives a tool killed without a chance to end it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between the fork and the prctl, in which case its death signal
        // would not come any more.
        if (getppid() != parent) _exit(1);
        // Both are first moved to 10 or above. Had the socket been 4 and the memory 3, dup2 of the
        // socket onto 3 would have closed the memory. The copies made by dup2 also lack
        // close-on-exec, so they survive the exec.
        const int s = fcntl(childSocket, F_DUPFD, 10), m = fcntl(childMemory, F_DUPFD, 10);
        if (s < 0 || m < 0 || dup2(s, 3) != 3 || dup2(m, 4) != 4) _exit(127);
        // If the kernel refuses close_range, the loop closes the descriptors one by one up to the
        // limit worked out before the fork.
        if (syscall(SYS_close_range, 5u, ~0u, 0u) != 0)
            for (int fd = 5; fd < openMax; ++fd) ::close(fd);
        if (toStderr) dup2(STDERR_FILENO, STDOUT_FILENO);
        execv(argv[0], argv.data());
        // Reached when the exec failed. _exit skips the exit handlers and does not write out stdio
        // buffers copied from the parent.
        _exit(127);
    }
    ::close(pair[1]);
    if (pid < 0) return cannot("fork");
    // This affects the tool's end alone; the worker's end of the pair still blocks, as its plain
    // loops need.
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);

    if (!send(Writer(kOpen)
                  .text(settings.plugin)
                  .put(settings.host.sampleRate)
                  .put(settings.host.blockSize)
                  .put(uint8_t(settings.host.verbose))
                  .put(uint8_t(settings.manyJobs))
                  .put(uint8_t(settings.freshInstances))
                  .finish(),
              failure))
        return false;
    Message m;
    if (!receive(m, failure)) {
        // Zero ticks is taken to mean that the program never got going, as after a failed exec, so
        // the message names the executable and not the plug-in.
        if (watch->ticks.load(std::memory_order_relaxed) == 0)
            failure.message = "cannot run " + executable + " as the plug-in's process";
        return false;
    }
    if (m.type == kFailed) {
        failed(m, failure);
        failure.workerLost = true;
        kill();
        return false;
    }
    Reader r(m.body);
    facts.uniqueId = r.get<int32_t>();
    facts.version = r.get<int32_t>();
    facts.flags = r.get<int32_t>();
    facts.numInputs = r.get<int32_t>();
    facts.numOutputs = r.get<int32_t>();
    facts.numParams = r.get<int32_t>();
    facts.numPrograms = r.get<int32_t>();
    facts.takesMidi = r.get<uint8_t>() != 0;
    facts.name = r.text();
    // The type is checked after the reads, which is harmless: in any other message they give wrong
    // values or zeros that are dropped here.
    if (m.type != kReady || !r.done()) return unexpected(failure);
    return true;
}

namespace {

// The first sample that is not a finite number, frame before channel.
bool findNonFinite(float* const* channels, int count, int32_t frames, int32_t& frame,
                   int& channel) {
    // `frame` is both the best find and the bound of the search, so a later channel is searched
    // just up to it. If channel 0 fails at 100 and channel 1 at 40, the answer is 40 in channel 1;
    // at equal frames the lower channel stays.
    frame = frames;
    for (int c = 0; c < count; ++c)
        for (int32_t k = 0; k < frame; ++k)
            if (!std::isfinite(channels[c][k])) {
                frame = k;
                channel = c;
                break;
            }
    // When nothing was found `frame` equals `frames` and `channel` is left as it was.
    return frame < frames;
}

}  // namespace

bool Worker::Impl::render(const WorkerJob& job, const BlockSink& sink, const Progress& progress,
                          const InputSource& input, JobResult& result, WorkerFailure& failure) {
    result = JobResult{};
    failure = WorkerFailure{};
    if (pid <= 0) {
        failure = {WorkerFailure::Kind::Plugin, 1, settings.plugin, "the plug-in's process is gone",
                   true};
        return false;
    }
    Writer w(kJob);
    // The order must match WorkerLoop::job, which reads these fields one by one.
    w.put(job.sampleRate)
        .put(job.blockSize)
        .put(job.inputFrames)
        .put(job.render.tailSeconds)
        .put(job.render.quietSeconds)
        .put(job.render.quietLevel)
        .text(job.preset)
        .text(job.presetName)
        .put(int32_t(job.program))
        .put(uint64_t(job.params.size()));
    for (const std::string& p : job.params) w.text(p);
    w.put(uint8_t(job.wantProgram));
    writeSong(w, job.song);
    if (!send(w.finish(), failure)) return false;

    RenderSettings limits = job.render;
    limits.minimumFrames = job.inputFrames;
    // The tool works out the song's end for itself from the same values that the worker gets, so
    // the figure in kDone can be checked against it.
    const uint64_t songEnd = songEndFrame(job.song, limits, job.sampleRate);
    // The most frames the worker may deliver. A tail of 2 s at 48000 Hz allows 96000 frames after
    // the song's end.
    const uint64_t longest =
        songEnd + uint64_t(std::llround(job.render.tailSeconds * double(job.sampleRate)));

    int32_t inputs = 0, outputs = 0, capacity = 0;
    std::size_t channelBytes = 0, slotBytes = 0;
    uint64_t nextSeq = 0, total = 0;
    bool stopped = false;
    WorkerFailure why;  // the reason for a stop asked here
    std::vector<float*> in, out;
    auto slot = [&](uint64_t seq) {
        return mapped + kHeaderBytes + std::size_t(seq % uint64_t(kSlots)) * slotBytes;
    };
    // Asks for the stop and notes why, but does not end the job: the loop below reads on until
    // kFailed or kDone, so that no late chunk is left for the next job. False means that the
    // worker was lost on the way.
    auto stop = [&](WorkerFailure reason) {
        why = std::move(reason);
        stopped = true;
        return send(Writer(kStop).finish(), failure);
    };
    // Fills the slot of `seq` with its input audio and hands it to the worker.
    auto hand = [&](uint64_t seq) {
        if (inputs > 0) {
            for (int c = 0; c < inputs; ++c)
                in[std::size_t(c)] =
                    reinterpret_cast<float*>(slot(seq) + std::size_t(c) * channelBytes);
            // The slot may hold audio from an earlier round, and the input may end inside it or
            // have no source, so it starts out as silence.
            for (int c = 0; c < inputs; ++c) std::memset(in[std::size_t(c)], 0, channelBytes);
            const uint64_t start = seq * uint64_t(capacity);
            if (input && start < job.inputFrames) {
                const uint64_t left = job.inputFrames - start;
                // With 40000 input frames and a capacity of 32768, slot 1 starts at frame 32768
                // and gets 7232 frames; the rest stays silent.
                const int32_t frames = left < uint64_t(capacity) ? int32_t(left) : capacity;
                // If the input source fails, the slot is not handed over, yet `hand` still gives
                // true once the stop is sent; callers look at `stopped`.
                if (!input(in.data(), inputs, start, frames))
                    return stop({WorkerFailure::Kind::Output, 1, "", "", false});
            }
        }
        return send(Writer(kSlot).put(seq).finish(), failure);
    };

    for (;;) {
        Message m;
        if (!receive(m, failure)) return false;
        Reader r(m.body);
        if (m.type == kFailed) {
            failed(m, failure);
            // The worker reports a stop as a plain output failure, so the true reason is put in
            // its place. A failure of the plug-in that came first is kept.
            if (stopped && failure.kind == WorkerFailure::Kind::Output) failure = why;
            return false;
        }
        // `outputs` is still 0 until the first kStarted, so a second one in the same job falls
        // through to unexpected().
        if (m.type == kStarted && outputs == 0) {
            inputs = r.get<int32_t>();
            outputs = r.get<int32_t>();
            if (!r.done() || inputs < 0 || outputs < 1 || inputs + outputs > kMostChannels)
                return unexpected(failure);
            // Rounded down to whole blocks: a block of 512 gives 64 blocks, or 32768 frames, and a
            // block of 1000 gives 32000. A block of 32768 or more is a slot by itself.
            capacity = job.blockSize >= kChunkFrames ? job.blockSize
                                                     : kChunkFrames / job.blockSize * job.blockSize;
            channelBytes = std::size_t(capacity) * sizeof(float);
            slotBytes = channelBytes * std::size_t(inputs + outputs);
            if (uint64_t(slotBytes) * kSlots > kMostSlotBytes || !mapSlots(slotBytes * kSlots)) {
                if (!stop({WorkerFailure::Kind::Plugin, 1, settings.plugin,
                           "the plug-in has too many channels (" + std::to_string(inputs) +
                               " inputs, " + std::to_string(outputs) + " outputs)",
                           false}))
                    return false;
                // The worker is waiting for a layout now and reads the kStop in its place.
                continue;
            }
            in.assign(std::size_t(inputs), nullptr);
            out.assign(std::size_t(outputs), nullptr);
            result.outputs = outputs;
            // Sent after the file has grown, because the worker checks the file's size before it
            // maps the slots.
            if (!send(Writer(kLayout).put(capacity).put(kSlots).finish(), failure)) return false;
            for (uint64_t seq = 0; seq < uint64_t(kSlots) && !stopped; ++seq)
                if (!hand(seq)) return false;
            continue;
        }
        if (m.type == kChunk && outputs > 0) {
            const uint64_t seq = r.get<uint64_t>();
            const int32_t frames = r.get<int32_t>();
            // Chunks must come in order, fit their slot and stay within the longest render, so a
            // damaged worker cannot make the tool read past a slot or write without end.
            if (!r.done() || seq != nextSeq || frames < 1 || frames > capacity ||
                total + uint64_t(frames) > longest)
                return unexpected(failure);
            ++nextSeq;
            // The worker may have filled slots before it saw the stop. These chunks are counted,
            // to keep the order check right, and dropped.
            if (stopped) continue;
            for (int c = 0; c < outputs; ++c)
                out[std::size_t(c)] =
                    reinterpret_cast<float*>(slot(seq) + std::size_t(inputs + c) * channelBytes);
            int32_t bad = 0;
            int channel = 0;
            // Runs before the sink, so nothing of a chunk with a bad sample is written.
            if (!job.allowNonFinite && findNonFinite(out.data(), outputs, frames, bad, channel)) {
                const float value = out[std::size_t(channel)][bad];
                // `bad` counts from the start of the chunk, so the frames already taken are added.
                // Frame 48000 at 48000 Hz is shown as "(1.000000 s)".
                const uint64_t frame = total + uint64_t(bad);
                char when[48];
                std::snprintf(when, sizeof when, " (%.6f s)", double(frame) / job.sampleRate);
                if (!stop({WorkerFailure::Kind::Plugin, 1, settings.plugin,
                           std::string("the plug-in's output is ") +
                               (std::isnan(value) ? "not a number (NaN)"
                                : value > 0       ? "infinite (+inf)"
                                                  : "infinite (-inf)") +
                               " at frame " + std::to_string(frame) + when + ", channel " +
                               std::to_string(channel + 1) + " of " + std::to_string(outputs) +
                               " (--allow-nonfinite keeps it)",
                           false}))
                    return false;
                continue;
            }
            for (int c = 0; c < outputs; ++c)
                for (int32_t k = 0; k < frames; ++k) {
                    // A NaN that was let through fails both comparisons and changes neither
                    // figure. Exactly 1.0 is not clipped, and a frame that is too loud in two
                    // channels counts twice.
                    const float magnitude = std::fabs(out[std::size_t(c)][k]);
                    if (magnitude > result.render.peak) result.render.peak = magnitude;
                    if (magnitude > 1.0f) ++result.clipped;
                }
            // `out` points straight into the shared slot, so the sink must be done with the
            // samples when it returns; the slot is handed back a few lines below.
            if (!sink(out.data(), outputs, frames)) {
                if (!stop({WorkerFailure::Kind::Output, 1, "", "", false})) return false;
                continue;
            }
            total += uint64_t(frames);
            if (progress) progress(total, songEnd);
            // The slot just emptied becomes the one four numbers later: after chunk 0, slot 0 is
            // filled and handed over as sequence number 4.
            if (!hand(seq + kSlots)) return false;
            continue;
        }
        if (m.type == kDone && outputs > 0) {
            const uint64_t frames = r.get<uint64_t>(), song = r.get<uint64_t>();
            const std::string program = r.text();
            // A short render may finish before the worker gets to read the stop, so a kDone is the
            // end of a stopped job too.
            if (stopped) {
                failure = why;
                return false;
            }
            // The frames announced must be those that arrived, and the song's end must agree with
            // the tool's own figure.
            if (!r.done() || frames != total || song != songEnd || frames < songEnd)
                return unexpected(failure);
            result.render.frames = frames;
            result.render.songFrames = song;
            result.program.assign(program.begin(), program.end());
            return true;
        }
        return unexpected(failure);
    }
}

Worker::Worker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Worker::~Worker() = default;

// When the start fails, `impl` is destroyed on the way out, which ends any process already forked
// and closes its memory and socket.
std::unique_ptr<Worker> Worker::spawn(const WorkerSettings& settings, WorkerFailure& failure) {
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    PluginFacts facts;
    if (!impl->start(facts, failure)) return nullptr;
    std::unique_ptr<Worker> worker(new Worker(std::move(impl)));
    worker->facts_ = facts;
    worker->pid_ = worker->impl_->pid;
    return worker;
}

bool Worker::info(WorkerFailure& failure) {
    Message m;
    const bool ok = impl_->send(Writer(kInfo).finish(), failure) && impl_->receive(m, failure);
    // Copied again after each exchange, since a worker lost in it leaves -1 here.
    pid_ = impl_->pid;
    if (!ok) return false;
    if (m.type != kInfoDone) return impl_->unexpected(failure);
    return true;
}

bool Worker::render(const WorkerJob& job, const BlockSink& sink, const Progress& progress,
                    const InputSource& input, JobResult& result, WorkerFailure& failure) {
    const bool ok = impl_->render(job, sink, progress, input, result, failure);
    pid_ = impl_->pid;
    return ok;
}

bool Worker::close(WorkerFailure& failure) {
    Message m;
    bool ok = impl_->send(Writer(kClose).finish(), failure) && impl_->receive(m, failure);
    if (ok && m.type != kClosed) ok = impl_->unexpected(failure);
    // The process ends now; a plug-in that crashes or exits with a status of its own while it
    // is unloaded fails the run too.
    while (ok && impl_->receive(m, failure)) {
    }
    // Even a good end makes the last receive fail, with a failure filled in, so `endedCleanly`
    // decides and the failure is cleared.
    if (ok && impl_->endedCleanly) {
        failure = WorkerFailure{};
    } else {
        ok = false;
    }
    pid_ = impl_->pid;
    return ok;
}

}  // namespace render
