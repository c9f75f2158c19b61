// The wire protocol between the tool and its worker: framed messages over a stream socket, each
// a type and a length-prefixed body, and the bodies of every message. Both ends are this
// program, so numbers travel in this machine's byte order. What the worker sends is decoded as
// hostile input: every count is checked before it is used, and a message out of its turn is
// refused (JobReplies).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestResults.h"
#include "Worker.h"

namespace render::wire {

enum Type : uint32_t {
    // to the worker
    kOpen = 1,  // OpenRequest
    kJob,       // a WorkerJob
    kLayout,    // slot capacity in frames, slot count
    kSlot,      // the slot of this sequence number is the worker's (its input filled)
    kStop,      // end the job now
    kInfo,      // print the plug-in's description
    kClose,     // close the plug-in and end
    kCheck,     // run one check: its name
    // from the worker
    kReady = 100,  // PluginFacts
    kFailed,       // kind, status, subject, message
    kStarted,      // resumed: inputs and outputs
    kChunk,        // sequence number, frames
    kDone,         // frames, song frames, preset files, held parameters, drawn values
    kInfoDone,
    kClosed,
    kCheckStep,  // what the check does now, in words
    kCheckDone,  // the check's status and finding
};

constexpr std::size_t kHeadBytes = 12;                   // type, then the body's length
constexpr uint64_t kLargestRequest = uint64_t(8) << 30;  // a job holds a whole song
constexpr uint64_t kLargestReply = uint64_t(1) << 30;    // a program's chunk
constexpr int32_t kMostChannels = 4096;                  // inputs and outputs together

struct Message {
    uint32_t type = 0;
    std::string body;
};

// A message as it goes on the wire: head and body.
std::string frame(uint32_t type, const std::string& body = {});

// Cuts a stream of bytes into messages; a head that claims more than `largest` bytes is refused.
class Framer {
  public:
    explicit Framer(uint64_t largest) : largest(largest) {}
    void append(const char* data, std::size_t size) { pending.append(data, size); }
    enum class Next { Message, More, Oversized };
    Next next(Message& m);

  private:
    uint64_t largest;
    std::string pending;  // bytes received and not yet taken as messages
};

// Body builders and readers: a Reader's shortfall makes ok() false and every later read zero.
class Writer {
  public:
    template <class T>
    Writer& put(T value) {
        body.append(reinterpret_cast<const char*>(&value), sizeof value);
        return *this;
    }
    Writer& bytes(const void* data, std::size_t size);
    Writer& text(const std::string& t) { return bytes(t.data(), t.size()); }
    const std::string& finish() const { return body; }

  private:
    std::string body;
};

class Reader {
  public:
    explicit Reader(const std::string& body) : data(body.data()), size(body.size()) {}
    template <class T>
    T get() {
        T value{};
        if (!ok_ || size - at < sizeof value) {
            ok_ = false;
            return value;
        }
        std::memcpy(&value, data + at, sizeof value);
        at += sizeof value;
        return value;
    }
    std::string text();
    bool ok() const { return ok_; }
    bool done() const { return ok_ && at == size; }  // every byte read, none missing

  private:
    const char* data;
    std::size_t size, at = 0;
    bool ok_ = true;
};

// kOpen: what the worker loads, and how.
struct OpenRequest {
    std::string plugin;
    float sampleRate = 44100.0f;
    int32_t blockSize = 512;
    bool verbose = false;
    WorkerSettings::Instances instances = WorkerSettings::Instances::NewPerJob;
};
std::string encodeOpen(const OpenRequest& open);
bool decodeOpen(const std::string& body, OpenRequest& open);

// kJob. A job with a rate or block size below 1 is refused.
std::string encodeJob(const WorkerJob& job);
bool decodeJob(const std::string& body, WorkerJob& job);

// kReady.
std::string encodeFacts(const PluginFacts& facts);
bool decodeFacts(const std::string& body, PluginFacts& facts);

// kFailed: only the kinds a worker may report (setup, plug-in, output).
std::string encodeFailure(WorkerFailure::Kind kind, int status, const std::string& subject,
                          const std::string& message);
bool decodeFailure(const std::string& body, WorkerFailure& failure);

// kCheck, kCheckStep and kCheckDone. A check's status arrives as a TestOutcome::Status.
std::string encodeCheck(const std::string& name);
bool decodeCheck(const std::string& body, std::string& name);
std::string encodeCheckStep(const std::string& step);
bool decodeCheckStep(const std::string& body, std::string& step);
std::string encodeCheckDone(const TestOutcome& outcome);
bool decodeCheckDone(const std::string& body, TestOutcome& outcome);

// kLayout and kSlot, which only the tool sends.
std::string encodeLayout(int32_t capacity, int32_t slots);
bool decodeLayout(const std::string& body, int32_t& capacity, int32_t& slots);
std::string encodeSlot(uint64_t seq);
bool decodeSlot(const std::string& body, uint64_t& seq);

// kStarted, kChunk, kDone.
std::string encodeStarted(int32_t inputs, int32_t outputs);
std::string encodeChunk(uint64_t seq, int32_t frames);
std::string encodeDone(uint64_t frames, uint64_t songFrames, const std::vector<SavedFile>& preset,
                       const std::vector<HeldParameter>& parameters,
                       const std::vector<DrawnValue>& drawn);
// A saved preset's file name as the worker may give it: empty for the one file of a preset, or
// a plain name (no folder, not hidden) that the tool may write inside the preset's folder.
bool presetFileName(const std::string& name, uint64_t files);

// The frames a slot holds for a block size: whole blocks, at least kSlotFrames of them.
constexpr int32_t kSlotFrames = 32768;
inline int32_t slotCapacity(int32_t blockSize) {
    return blockSize >= kSlotFrames ? blockSize : kSlotFrames / blockSize * blockSize;
}

// The tool's reading of what the worker sends during one job: first kStarted (or kFailed),
// then chunks in sequence, each within a slot and all within the longest render the job can
// give, then kDone with the totals the chunks add up to. Anything else is Broken, and the
// worker is then stopped: it broke the protocol.
class JobReplies {
  public:
    JobReplies(int32_t blockSize, uint64_t songEnd, uint64_t longest)
        : blockSize(blockSize), songEnd(songEnd), longest(longest) {}

    struct Reply {
        enum class Kind { Broken, Failed, Started, Chunk, Done } kind = Kind::Broken;
        WorkerFailure failure;                     // Failed
        int32_t inputs = 0, outputs = 0;           // Started
        int32_t capacity = 0;                      // Started: frames a slot holds
        uint64_t seq = 0;                          // Chunk
        int32_t frames = 0;                        // Chunk
        uint64_t totalFrames = 0, songFrames = 0;  // Done
        std::vector<SavedFile> preset;             // Done: the preset's files asked for
        std::vector<HeldParameter> parameters;     // Done: as the plug-in held them
        std::vector<DrawnValue> drawn;             // Done: the values drawn
    };
    Reply take(const Message& m);
    // Chunks handed on so far: the frames they hold. A chunk the tool drops (once it stopped
    // the job) is still counted, as the worker counts it.
    uint64_t frames() const { return total; }
    bool started() const { return outputs > 0; }

  private:
    const int32_t blockSize;
    const uint64_t songEnd, longest;
    int32_t outputs = 0, capacity = 0;
    uint64_t nextSeq = 0, total = 0;
    bool done = false;
};

}  // namespace render::wire
