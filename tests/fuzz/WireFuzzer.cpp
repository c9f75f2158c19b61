// libFuzzer target: the tool's side of the wire, reading what a hostile worker sends.
//
// Input format: two bytes (little-endian) choosing the block size (1..8192), three bytes the
// song's end in frames, three bytes the tail in frames (the longest render is their sum), one
// byte the size of the pieces the stream arrives in (1..256); the rest is the byte stream from
// the worker. It is cut into messages by a Framer with the tool's limit, and every message goes
// to decodeFacts, decodeFailure, the check's decoders and one job's JobReplies. A model of the
// protocol says what JobReplies must take: a chunk only in sequence, within its slot and the
// longest render, kDone only after kStarted with the totals the chunks add up to, and nothing
// after kDone.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "Wire.h"

namespace {

using namespace render;
using Kind = wire::JobReplies::Reply::Kind;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "wire_fuzzer finding: %s\n", what);
    std::abort();
}

// What a well-behaved job's replies look like, kept beside the JobReplies under test.
struct Model {
    int32_t blockSize;
    uint64_t songEnd, longest;
    bool started = false, done = false;
    int32_t capacity = 0;
    uint64_t nextSeq = 0, total = 0;

    // The reply the message must give.
    Kind expect(const wire::Message& m) const {
        if (done) return Kind::Broken;
        wire::Reader r(m.body);
        if (m.type == wire::kFailed) {
            WorkerFailure f;
            return wire::decodeFailure(m.body, f) ? Kind::Failed : Kind::Broken;
        }
        if (m.type == wire::kStarted && !started) {
            const int64_t inputs = r.get<int32_t>(), outputs = r.get<int32_t>();
            return r.done() && inputs >= 0 && outputs >= 1 &&
                           inputs + outputs <= wire::kMostChannels
                       ? Kind::Started
                       : Kind::Broken;
        }
        if (m.type == wire::kChunk && started) {
            const uint64_t seq = r.get<uint64_t>();
            const int32_t frames = r.get<int32_t>();
            return r.done() && seq == nextSeq && frames >= 1 && frames <= capacity &&
                           total + uint64_t(frames) <= longest
                       ? Kind::Chunk
                       : Kind::Broken;
        }
        if (m.type == wire::kDone && started) {
            const uint64_t frames = r.get<uint64_t>(), song = r.get<uint64_t>();
            const uint64_t files = r.get<uint64_t>();
            bool named = true;  // every preset file's name one the tool may write
            for (uint64_t i = 0; i < files && r.ok(); ++i) {
                const std::string name = r.text();
                r.text();
                named = named && (name.empty() ? files == 1
                                               : name[0] != '.' && name.size() <= 255 &&
                                                     name.find('/') == std::string::npos &&
                                                     name.find('\0') == std::string::npos);
            }
            const uint64_t parameters = r.get<uint64_t>();
            for (uint64_t i = 0; i < parameters && r.ok(); ++i) {
                r.text();
                r.get<float>();
            }
            const uint64_t drawn = r.get<uint64_t>();
            for (uint64_t i = 0; i < drawn && r.ok(); ++i) {
                r.text();
                r.get<double>();
            }
            return r.done() && named && frames == total && song == songEnd && frames >= songEnd
                       ? Kind::Done
                       : Kind::Broken;
        }
        return Kind::Broken;
    }
};

void check(Model& model, wire::JobReplies& replies, const wire::Message& m) {
    // The bodies the tool decodes outside a job: never a crash, and what decodes is whole.
    PluginFacts facts;
    if (wire::decodeFacts(m.body, facts) && wire::encodeFacts(facts).size() != m.body.size())
        finding("facts decoded from a body of another size");
    WorkerFailure failure;
    if (wire::decodeFailure(m.body, failure)) {
        if (failure.kind == WorkerFailure::Kind::None || failure.kind > WorkerFailure::Kind::Output)
            finding("a failure of a kind a worker may not send");
        if (failure.status != 1 && failure.status != 2) finding("a failure status not 1 or 2");
        if (failure.workerLost) finding("a worker said to be lost by its own message");
    }
    // A check's replies: one line each, and a status the table knows.
    std::string step;
    if (wire::decodeCheckStep(m.body, step) && step.find('\n') != std::string::npos)
        finding("a check's step of more than one line");
    TestOutcome outcome;
    if (wire::decodeCheckDone(m.body, outcome)) {
        if (outcome.finding.find('\n') != std::string::npos)
            finding("a check's finding of more than one line");
        if (!(outcome.seconds >= 0.0) || int(outcome.status) < 0 ||
            outcome.status > TestOutcome::Status::NotApplicable)
            finding("a check's outcome out of range");
        if (wire::encodeCheckDone(outcome) != m.body) finding("a check's outcome read back other");
    }

    const Kind expected = model.expect(m);
    const wire::JobReplies::Reply reply = replies.take(m);
    if (reply.kind != expected) {
        if (model.done) finding("a reply taken after kDone");
        switch (reply.kind) {
            case Kind::Started:
                finding("kStarted taken twice or with channel counts out of range");
            case Kind::Chunk:
                finding("a chunk taken out of sequence, outside its slot or past the longest");
            case Kind::Done:
                finding("kDone taken before kStarted or with totals the chunks do not give");
            case Kind::Failed:
                finding("a damaged kFailed taken");
            case Kind::Broken:
                finding("a well-formed reply in its turn refused");
        }
    }
    switch (reply.kind) {
        case Kind::Started:
            if (reply.capacity != wire::slotCapacity(model.blockSize) || reply.capacity < 1 ||
                reply.capacity % model.blockSize != 0)
                finding("a slot that does not hold whole blocks");
            model.started = true;
            model.capacity = reply.capacity;
            break;
        case Kind::Chunk:
            if (reply.seq != model.nextSeq) finding("a chunk's sequence number changed");
            ++model.nextSeq;
            model.total += uint64_t(reply.frames);
            break;
        case Kind::Done:
            if (reply.totalFrames != model.total || reply.songFrames != model.songEnd)
                finding("kDone's totals changed");
            model.done = true;
            break;
        default:
            break;
    }
    if (replies.frames() != model.total) finding("frames() is not what the chunks added up to");
    if (replies.started() != model.started) finding("started() is wrong");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Input in(data, size);
    const int32_t blockSize = int32_t(in.u16() % 8192) + 1;
    uint64_t songEnd = in.u16();
    songEnd |= uint64_t(in.u8()) << 16;
    uint64_t tail = in.u16();
    tail |= uint64_t(in.u8()) << 16;
    const std::size_t piece = std::size_t(in.u8()) + 1;
    if (in.exhausted()) return 0;
    constexpr std::size_t kPrefix = 9;
    data += kPrefix;
    size -= kPrefix;

    Model model{blockSize, songEnd, songEnd + tail};
    wire::JobReplies replies(blockSize, songEnd, songEnd + tail);
    wire::Framer framer(wire::kLargestReply);
    std::size_t bytes = 0;  // taken as messages, heads included
    for (std::size_t at = 0; at < size; at += piece) {
        framer.append(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at));
        wire::Message m;
        for (;;) {
            const wire::Framer::Next next = framer.next(m);
            if (next == wire::Framer::Next::More) break;
            if (next == wire::Framer::Next::Oversized) return 0;  // the tool stops the worker
            bytes += wire::kHeadBytes + m.body.size();
            if (bytes > size) finding("the framer gave more bytes than it was fed");
            check(model, replies, m);
        }
    }
    return 0;
}
