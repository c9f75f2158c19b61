// Encoding and decoding the worker's messages.
#include "Wire.h"

#include <cmath>
#include <cstring>

namespace render::wire {

// The head holds the type in bytes 0 to 3 and the body's length in bytes 4 to 11, both in the
// machine's own byte order, so the two ends must share it. Framer::next() takes it apart again.
std::string frame(uint32_t type, const std::string& body) {
    std::string out(kHeadBytes, '\0');
    const uint64_t length = body.size();
    std::memcpy(&out[0], &type, 4);
    std::memcpy(&out[4], &length, 8);
    return out + body;
}

// Takes at most one message off the front of `pending`. Call it until it returns More, since one
// read may have brought several messages; `m` is complete only when it returns Message, though its
// type may be written before that.
Framer::Next Framer::next(Message& m) {
    if (pending.size() < kHeadBytes) return Next::More;
    uint64_t length = 0;
    std::memcpy(&m.type, pending.data(), 4);
    std::memcpy(&length, pending.data() + 4, 8);
    // Tested before waiting for the body, so an excessive length is refused as soon as the head is
    // in instead of being buffered for. Nothing is removed, so another call gives the same answer.
    if (length > largest) return Next::Oversized;
    if (pending.size() - kHeadBytes < length) return Next::More;
    m.body.assign(pending, kHeadBytes, std::size_t(length));
    pending.erase(0, kHeadBytes + std::size_t(length));
    return Next::Message;
}

// A 64-bit length, then the raw bytes: the layout Reader::text() expects. Zero bytes inside the
// data survive, as nothing depends on a terminator.
Writer& Writer::bytes(const void* data, std::size_t size) {
    put(uint64_t(size));
    body.append(static_cast<const char*>(data), size);
    return *this;
}

std::string Reader::text() {
    const uint64_t n = get<uint64_t>();
    // Compared with what is left rather than as `at + n > size`, because a huge n could wrap that
    // sum round to a small number. A failure is recorded in ok_, so a decoder can read on and test
    // once at the end.
    if (!ok_ || n > size - at) {
        ok_ = false;
        return {};
    }
    std::string t(data + at, std::size_t(n));
    at += std::size_t(n);
    return t;
}

// The fields carry no tags: order and width are the whole format, so any change here needs the
// same change in decodeOpen().
std::string encodeOpen(const OpenRequest& o) {
    return Writer()
        .text(o.plugin)
        .put(o.sampleRate)
        .put(o.blockSize)
        .put(uint8_t(o.verbose))
        .put(uint8_t(o.instances))
        .finish();
}

bool decodeOpen(const std::string& body, OpenRequest& o) {
    Reader r(body);
    o.plugin = r.text();
    o.sampleRate = r.get<float>();
    o.blockSize = r.get<int32_t>();
    o.verbose = r.get<uint8_t>() != 0;
    const uint8_t instances = r.get<uint8_t>();
    o.instances = WorkerSettings::Instances(instances);
    // The raw byte is checked against the last enumerator after `o` has been filled, so `o` may be
    // used only when this returns true.
    return r.done() && instances <= uint8_t(WorkerSettings::Instances::Reused);
}

namespace {

// Each list goes out as a 64-bit count followed by its items field by field, never as whole
// structs, so padding does not reach the wire. readSong() must read the same fields in the same
// order and widths.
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

// Appends to the song's lists without clearing them, so it expects an empty song; decodeJob()
// provides one by resetting the job first.
bool readSong(Reader& r, MidiSong& song) {
    song.format = r.get<int32_t>();
    song.trackCount = r.get<int32_t>();
    song.division.smpte = r.get<uint8_t>() != 0;
    song.division.ticksPerQuarter = r.get<uint16_t>();
    song.division.framesPerSecond = r.get<int32_t>();
    song.division.ticksPerFrame = r.get<uint8_t>();
    // A count is never trusted to reserve memory: the reads stop at the body's end.
    uint64_t n = r.get<uint64_t>();
    for (uint64_t i = 0; i < n && r.ok(); ++i) {
        ChannelEvent e{};
        e.tick = r.get<uint64_t>();
        for (uint8_t& b : e.bytes) b = r.get<uint8_t>();
        e.size = r.get<uint8_t>();
        e.track = r.get<uint16_t>();
        // An item cut off by the end of the body is dropped rather than kept half read, and r.ok()
        // then ends the loop, however large the count was.
        if (r.ok()) song.events.push_back(e);
    }
    n = r.get<uint64_t>();
    for (uint64_t i = 0; i < n && r.ok(); ++i) {
        TempoChange t{};
        t.tick = r.get<uint64_t>();
        t.microsPerQuarter = r.get<uint32_t>();
        if (r.ok()) song.tempos.push_back(t);
    }
    n = r.get<uint64_t>();
    for (uint64_t i = 0; i < n && r.ok(); ++i) {
        TimeSignature t{};
        t.tick = r.get<uint64_t>();
        t.numerator = r.get<uint8_t>();
        t.denominator = r.get<uint8_t>();
        if (r.ok()) song.signatures.push_back(t);
    }
    song.endTick = r.get<uint64_t>();
    return r.ok();
}

}  // namespace

// The order here is the format decodeJob() reads. Of the frame counts only inputFrames is sent;
// the decoder derives render.minimumFrames from it.
std::string encodeJob(const WorkerJob& job) {
    Writer w;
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
    for (const ParamAssignment& p : job.params) {
        w.text(p.name).put(p.value).text(p.source);
        // The kind and its arguments are sent even for a plain value, so each parameter has the
        // same layout.
        w.put(uint8_t(p.dist.kind)).put(uint64_t(p.dist.args.size()));
        for (double a : p.dist.args) w.put(a);
    }
    w.put(job.seed);
    w.put(uint8_t(job.wantProgram));
    w.put(uint64_t(job.programSelects.size()));
    for (const ProgramSelect& s : job.programSelects) w.put(s.tick).put(int32_t(s.program));
    writeSong(w, job.song);
    w.put(uint64_t(job.automation.size()));
    for (const AutomationPoint& p : job.automation)
        w.put(p.frame).text(p.parameter).put(p.value).put(uint8_t(p.linear)).text(p.source);
    return w.finish();
}

// Starts from a fresh WorkerJob, so nothing from an earlier job survives. On false the job may be
// partly filled and must not be run.
bool decodeJob(const std::string& body, WorkerJob& job) {
    Reader r(body);
    job = WorkerJob{};
    job.sampleRate = r.get<uint32_t>();
    job.blockSize = r.get<int32_t>();
    // One number on the wire serves two fields: the length of the input audio is also the least
    // number of frames to render.
    job.render.minimumFrames = r.get<uint64_t>();
    job.inputFrames = job.render.minimumFrames;
    job.render.tailSeconds = r.get<double>();
    job.render.quietSeconds = r.get<double>();
    job.render.quietLevel = r.get<double>();
    job.preset = r.text();
    job.presetName = r.text();
    job.program = r.get<int32_t>();
    const uint64_t params = r.get<uint64_t>();
    for (uint64_t i = 0; i < params && r.ok(); ++i) {
        ParamAssignment p;
        p.name = r.text();
        p.value = r.get<double>();
        p.source = r.text();
        const uint8_t kind = r.get<uint8_t>();
        const uint64_t args = r.get<uint64_t>();
        for (uint64_t k = 0; k < args && r.ok(); ++k) p.dist.args.push_back(r.get<double>());
        // The range is tested before the cast, so p.dist.kind never holds a number beyond the last
        // enumerator.
        if (kind > uint8_t(Distribution::Kind::LogUniform)) return false;
        p.dist.kind = Distribution::Kind(kind);
        // The arguments go through the same check as when the user's text was read, so a drawn
        // parameter arrives with arguments its kind accepts. A plain value has no distribution to
        // check.
        if (p.dist.kind != Distribution::Kind::None && !checkDistribution(p.dist).empty())
            return false;
        if (r.ok()) job.params.push_back(p);
    }
    job.seed = r.get<uint64_t>();
    job.wantProgram = r.get<uint8_t>() != 0;
    const uint64_t selects = r.get<uint64_t>();
    for (uint64_t i = 0; i < selects && r.ok(); ++i) {
        ProgramSelect s{};
        s.tick = r.get<uint64_t>();
        s.program = r.get<int32_t>();
        if (r.ok()) job.programSelects.push_back(s);
    }
    if (!readSong(r, job.song)) return false;
    // Points come placed: in frame order, each value a finite number.
    bool placed = true;
    const uint64_t points = r.get<uint64_t>();
    for (uint64_t i = 0; i < points && r.ok(); ++i) {
        AutomationPoint p;
        p.frame = r.get<uint64_t>();
        p.parameter = r.text();
        p.value = r.get<double>();
        p.linear = r.get<uint8_t>() != 0;
        p.source = r.text();
        if (!r.ok()) break;
        // Compared before the push, while back() is still the previous point. Equal frames are
        // allowed: 0, 480, 480 passes, while 0, 480, 479 clears `placed`, which then stays false
        // and fails the whole job at the end.
        placed = placed && std::isfinite(p.value) &&
                 (job.automation.empty() || job.automation.back().frame <= p.frame);
        job.automation.push_back(std::move(p));
    }
    // The sample rate and block size must be at least 1, so a job with either at zero is refused
    // here, before anything is rendered from it.
    return placed && r.done() && job.blockSize >= 1 && job.sampleRate >= 1;
}

// Numbers first, then the texts, then the list of files with its count; decodeFacts() mirrors this
// order.
std::string encodeFacts(const PluginFacts& f) {
    Writer w;
    w.put(f.uniqueId)
        .put(f.version)
        .put(f.flags)
        .put(f.numInputs)
        .put(f.numOutputs)
        .put(f.numParams)
        .put(f.numPrograms)
        .put(uint8_t(f.takesMidi))
        .text(f.name)
        .text(f.idText)
        .text(f.format)
        .text(f.versionText)
        .put(uint64_t(f.files.size()));
    for (const std::string& file : f.files) w.text(file);
    return w.finish();
}

bool decodeFacts(const std::string& body, PluginFacts& f) {
    Reader r(body);
    f.uniqueId = r.get<int32_t>();
    f.version = r.get<int32_t>();
    f.flags = r.get<int32_t>();
    f.numInputs = r.get<int32_t>();
    f.numOutputs = r.get<int32_t>();
    f.numParams = r.get<int32_t>();
    f.numPrograms = r.get<int32_t>();
    f.takesMidi = r.get<uint8_t>() != 0;
    f.name = r.text();
    f.idText = r.text();
    f.format = r.text();
    f.versionText = r.text();
    const uint64_t files = r.get<uint64_t>();
    // `f` may have been used before: the other fields are overwritten, but this list is appended
    // to and has to be emptied first.
    f.files.clear();
    for (uint64_t i = 0; i < files && r.ok(); ++i) f.files.push_back(r.text());
    return r.done();
}

std::string encodeFailure(WorkerFailure::Kind kind, int status, const std::string& subject,
                          const std::string& message) {
    return Writer().put(int32_t(kind)).put(int32_t(status)).text(subject).text(message).finish();
}

// Everything is read into locals and checked first, so on false `failure` is left untouched.
bool decodeFailure(const std::string& body, WorkerFailure& failure) {
    Reader r(body);
    const int32_t kind = r.get<int32_t>(), status = r.get<int32_t>();
    const std::string subject = r.text(), message = r.text();
    if (!r.done() || kind < int32_t(WorkerFailure::Kind::Setup) ||
        kind > int32_t(WorkerFailure::Kind::Output))
        return false;
    failure.kind = WorkerFailure::Kind(kind);
    // Only 1 and 2 are passed on as a status: 2 stays 2, and any other number, 0 included, becomes
    // 1, so a failure cannot carry the status of a success.
    failure.status = status == 2 ? 2 : 1;
    failure.subject = subject;
    failure.message = message;
    // A failure that arrived as a message means the worker was still there to report it.
    failure.workerLost = false;
    return true;
}

std::string encodeLayout(int32_t capacity, int32_t slots) {
    return Writer().put(capacity).put(slots).finish();
}

// Tests only that the body has the right shape; the ranges of both numbers are left to the caller.
bool decodeLayout(const std::string& body, int32_t& capacity, int32_t& slots) {
    Reader r(body);
    capacity = r.get<int32_t>();
    slots = r.get<int32_t>();
    return r.done();
}

namespace {
// A check's texts are one line each, of a length a table can show.
constexpr std::size_t kLongestCheckText = 4096;

// Refuses control characters, newline and tab among them, and accepts an empty text. The cast
// matters where char is signed: the bytes of a non-ASCII UTF-8 character would be negative there
// and fail the `< 0x20` test.
bool oneLine(const std::string& text) {
    if (text.size() > kLongestCheckText) return false;
    for (char ch : text)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return false;
    return true;
}
}  // namespace

std::string encodeCheck(const std::string& name) {
    return Writer().text(name).finish();
}

// `name` is written before it is checked, so it may be used only when this returns true.
bool decodeCheck(const std::string& body, std::string& name) {
    Reader r(body);
    name = r.text();
    return r.done() && oneLine(name);
}

std::string encodeCheckStep(const std::string& step) {
    return Writer().text(step).finish();
}

bool decodeCheckStep(const std::string& body, std::string& step) {
    Reader r(body);
    step = r.text();
    return r.done() && oneLine(step);
}

std::string encodeCheckDone(const TestOutcome& outcome) {
    return Writer()
        .put(int32_t(outcome.status))
        .text(outcome.finding)
        .put(outcome.seconds)
        .finish();
}

bool decodeCheckDone(const std::string& body, TestOutcome& outcome) {
    Reader r(body);
    const int32_t status = r.get<int32_t>();
    outcome.finding = r.text();
    outcome.seconds = r.get<double>();
    // The seconds are tested as a negated range because NaN fails every comparison and is refused
    // that way; `seconds < 0 || seconds >= 1e9` would let it through.
    if (!r.done() || status < 0 || status > int32_t(TestOutcome::Status::NotApplicable) ||
        !oneLine(outcome.finding) || !(outcome.seconds >= 0.0 && outcome.seconds < 1e9))
        return false;
    outcome.status = TestOutcome::Status(status);
    return true;
}

std::string encodeSlot(uint64_t seq) {
    return Writer().put(seq).finish();
}

bool decodeSlot(const std::string& body, uint64_t& seq) {
    Reader r(body);
    seq = r.get<uint64_t>();
    return r.done();
}

// Read back by JobReplies::take(), which expects the inputs first.
std::string encodeStarted(int32_t inputs, int32_t outputs) {
    return Writer().put(inputs).put(outputs).finish();
}

// `seq` has to go up by one with each chunk, and `frames` must be at least 1 and fit a slot, or
// take() does not accept the message.
std::string encodeChunk(uint64_t seq, int32_t frames) {
    return Writer().put(seq).put(frames).finish();
}

// Three counted lists follow the two totals: preset files, parameters held, values drawn. take()
// compares both totals with its own figures, so they must agree with the chunks already sent.
std::string encodeDone(uint64_t frames, uint64_t songFrames, const std::vector<SavedFile>& preset,
                       const std::vector<HeldParameter>& parameters,
                       const std::vector<DrawnValue>& drawn) {
    Writer w;
    w.put(frames).put(songFrames).put(uint64_t(preset.size()));
    for (const SavedFile& f : preset) w.text(f.name).text(f.bytes);
    w.put(uint64_t(parameters.size()));
    for (const HeldParameter& p : parameters) w.text(p.name).put(p.value);
    w.put(uint64_t(drawn.size()));
    for (const DrawnValue& d : drawn) w.text(d.name).put(d.value);
    return w.finish();
}

// An empty name is allowed only for a preset that is a single file. Other names must be one plain
// path component: no '/' and no leading dot, which also rules out "." and "..", no zero byte, and
// at most 255 bytes.
bool presetFileName(const std::string& name, uint64_t files) {
    if (name.empty()) return files == 1;
    return name.size() <= 255 && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Holds the worker to one order: Started once, then chunks, then Done, with Failed possible at any
// point before Done. `outputs` is 0 until Started is accepted and so marks the phase. A message
// out of turn or with bad contents returns a reply whose kind was never set, and changes none of
// the counters.
JobReplies::Reply JobReplies::take(const Message& m) {
    Reply reply;
    Reader r(m.body);
    if (done) return reply;
    if (m.type == kFailed) {
        if (decodeFailure(m.body, reply.failure)) reply.kind = Reply::Kind::Failed;
        return reply;
    }
    // A second Started finds `outputs` above 0 and matches no branch. At least one output is
    // required below, so an accepted Started always moves the phase on.
    if (m.type == kStarted && outputs == 0) {
        reply.inputs = r.get<int32_t>();
        reply.outputs = r.get<int32_t>();
        // Compared one against what is left for the other: their sum may not fit an int32_t.
        if (!r.done() || reply.inputs < 0 || reply.outputs < 1 || reply.outputs > kMostChannels ||
            reply.inputs > kMostChannels - reply.outputs)
            return reply;
        outputs = reply.outputs;
        capacity = reply.capacity = slotCapacity(blockSize);
        reply.kind = Reply::Kind::Started;
        return reply;
    }
    if (m.type == kChunk && outputs > 0) {
        reply.seq = r.get<uint64_t>();
        reply.frames = r.get<int32_t>();
        // Chunks must arrive without a gap or a repeat: when nextSeq is 3, both 2 and 4 are
        // refused. The frame count is held to the slot's capacity, and the running total to
        // `longest`.
        if (!r.done() || reply.seq != nextSeq || reply.frames < 1 || reply.frames > capacity ||
            total + uint64_t(reply.frames) > longest)
            return reply;
        ++nextSeq;
        total += uint64_t(reply.frames);
        reply.kind = Reply::Kind::Chunk;
        return reply;
    }
    if (m.type == kDone && outputs > 0) {
        reply.totalFrames = r.get<uint64_t>();
        reply.songFrames = r.get<uint64_t>();
        const uint64_t files = r.get<uint64_t>();
        for (uint64_t i = 0; i < files && r.ok(); ++i) {
            SavedFile f;
            f.name = r.text();
            f.bytes = r.text();
            // Checked against the announced count, so an empty name passes only when `files` is 1,
            // and one bad name refuses the whole message.
            if (!r.ok() || !presetFileName(f.name, files)) return reply;
            reply.preset.push_back(std::move(f));
        }
        const uint64_t count = r.get<uint64_t>();
        for (uint64_t i = 0; i < count && r.ok(); ++i) {
            HeldParameter p;
            p.name = r.text();
            p.value = r.get<float>();
            if (r.ok()) reply.parameters.push_back(std::move(p));
        }
        const uint64_t drawn = r.get<uint64_t>();
        for (uint64_t i = 0; i < drawn && r.ok(); ++i) {
            DrawnValue d;
            d.name = r.text();
            d.value = r.get<double>();
            if (r.ok()) reply.drawn.push_back(std::move(d));
        }
        // The worker's total must equal the frames counted from its chunks, its song length must
        // equal the one known here, and the render must reach at least the song's end. With 1000
        // frames received, a Done that says 1001 is refused.
        if (!r.done() || reply.totalFrames != total || reply.songFrames != songEnd ||
            reply.totalFrames < songEnd)
            return reply;
        done = true;
        reply.kind = Reply::Kind::Done;
        return reply;
    }
    return reply;
}

}  // namespace render::wire
