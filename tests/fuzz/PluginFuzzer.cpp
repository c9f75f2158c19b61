// libFuzzer target: the input decodes into host calls on up to three Corvane instances made
// through VSTPluginMain, each with arguments and buffers as the VST 2.4 interface defines them.
//
// Input format (reading past the end gives zeros and ends the sequence): a series of steps,
// each opening with one byte, whose low four bits choose the call and whose high bits choose
// the instance (0..2); the call's own arguments follow. Every instance still open at the end is
// closed. Buffers are allocated at exactly the size the interface defines, so AddressSanitizer
// sees every byte written past them.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "BandLimitedBank.h"
#include "Entry.h"
#include "FuzzInput.h"
#include "VstAbi.h"

using namespace vst;

namespace {

// A finding of this fuzzer's own checks: print it and abort, so libFuzzer keeps the input.
[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "plugin_fuzzer finding: %s\n", what);
    std::abort();
}

float fromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// Indexes: the interesting small range, the ends of the type, or anything.
VstInt32 anyIndex(Input& in) {
    static const VstInt32 kEdges[] = {std::numeric_limits<VstInt32>::min(),
                                      std::numeric_limits<VstInt32>::max(),
                                      -1,
                                      0,
                                      1,
                                      2,
                                      9,
                                      10,
                                      11,
                                      15,
                                      16,
                                      17,
                                      127,
                                      128,
                                      129,
                                      255,
                                      1000};
    switch (in.u8() % 4) {
        case 0:
        case 1:
            return VstInt32(in.u8() % 24) - 3;  // -3..20
        case 2:
            return kEdges[in.u8() % (sizeof kEdges / sizeof kEdges[0])];
        default:
            return VstInt32(in.u32());
    }
}

VstIntPtr anyValue(Input& in) {
    static const VstIntPtr kEdges[] = {std::numeric_limits<VstIntPtr>::min(),
                                       std::numeric_limits<VstIntPtr>::max(),
                                       VstIntPtr(std::numeric_limits<VstInt32>::min()),
                                       VstIntPtr(std::numeric_limits<VstInt32>::max()),
                                       VstIntPtr(std::numeric_limits<VstInt32>::max()) + 1,
                                       -1,
                                       0,
                                       1,
                                       127,
                                       128,
                                       VstIntPtr(0x100000000LL) + 5,
                                       -VstIntPtr(0x100000000LL) + 5};
    switch (in.u8() % 4) {
        case 0:
        case 1:
            return VstIntPtr(in.u8()) - 3;  // -3..252
        case 2:
            return kEdges[in.u8() % (sizeof kEdges / sizeof kEdges[0])];
        default:
            return VstIntPtr(in.u64());
    }
}

// Floats: NaN payloads, infinities, huge, subnormal, the edges of 0..1, or any bit pattern.
float anyFloat(Input& in) {
    static const uint32_t kEdges[] = {
        0x00000000u,  // 0
        0x80000000u,  // -0
        0x3F800000u,  // 1
        0x3F000000u,  // 0.5
        0xBF800000u,  // -1
        0x7FC00000u,  // quiet NaN
        0x7FC12345u,  // NaN with a payload
        0x7F800001u,  // signalling NaN
        0xFFC00000u,  // negative NaN
        0x7F800000u,  // +inf
        0xFF800000u,  // -inf
        0x7F7FFFFFu,  // largest float
        0xFF7FFFFFu,  // most negative float
        0x7149F2CAu,  // 1e30
        0x0DA24260u,  // 1e-30
        0x00800000u,  // smallest normal
        0x00000001u,  // smallest subnormal
        0x0006F7A0u,  // a subnormal (about 1e-39)
        0x3F7FFFFFu,  // just below 1
        0x3F800001u,  // just above 1
        0x40000000u,  // 2
        0x42C80000u,  // 100
        0x4F000000u,  // 2^31
        0xCF000001u,  // just below -2^31
    };
    switch (in.u8() % 4) {
        case 0:
            return fromBits(kEdges[in.u8() % (sizeof kEdges / sizeof kEdges[0])]);
        case 1:
            return float(in.u16()) / 65535.0f;  // 0..1
        default:
            return in.bits();
    }
}

// Parameter values: mostly within 0..1, where they make sound, and now and then anything.
float parameterValue(Input& in) {
    const uint8_t kind = in.u8();
    if (kind < 160) return float(in.u16()) / 65535.0f;
    return anyFloat(in);
}

float sampleRateValue(Input& in) {
    static const uint32_t kRates[] = {
        0x00000000u,  // 0
        0xBF800000u,  // -1
        0x7FC00000u,  // NaN
        0x7FC0BEEFu,  // NaN with a payload
        0x7F800000u,  // +inf
        0xFF800000u,  // -inf
        0x7149F2CAu,  // 1e30
        0x0DA24260u,  // 1e-30
        0x00000001u,  // smallest subnormal
        0x45FA0000u,  // 8000
        0x46AC4400u,  // 22050
        0x472C4400u,  // 44100
        0x473B8000u,  // 48000
        0x47BB8000u,  // 96000
        0x483B8000u,  // 192000
        0x48BB8000u,  // 384000
        0x49742400u,  // 1e6
        0x4182CCCDu,  // 16.35, about twice the frequency of note 0
        0x42C80000u,  // 100
    };
    switch (in.u8() % 4) {
        case 0:
        case 1:
            return fromBits(kRates[in.u8() % (sizeof kRates / sizeof kRates[0])]);
        case 2:
            return float(in.u16());
        default:
            return in.bits();
    }
}

VstIntPtr blockSizeValue(Input& in) {
    switch (in.u8() % 8) {
        case 0:
            return -VstIntPtr(in.u16());
        case 1:
            return std::numeric_limits<VstInt32>::min();
        case 2:
            return 0;
        case 3:
            return VstIntPtr(1) << (in.u8() % 14);  // 1..8192
        case 4:
            return VstIntPtr(1) << (14 + in.u8() % 7);  // 16384..1048576
        default:
            return VstIntPtr(in.u16() % 8193);
    }
}

// Bounds on one input's cost. A band-limited bank is summed for every sample rate not among
// the engine's eight most recently used ones, and a build under the sanitizers costs about 10 us
// per hertz of rate up to the 384 kHz cap: 4 s for a huge one. So the rates in kWarmRates are
// summed once at start-up and touched again before every input, which keeps them among the
// eight; an input may add kOwnRates rates of its own (more would push a warm one out), whose
// builds are counted against a budget. A rate beyond either bound is replaced by a warm one of
// its kind, one the input already used, or one below 1 kHz. The choice depends on the input alone,
// so a saved input replays exactly.
const float kWarmRates[] = {44100.0f, 384000.0f, 1e6f, 1e30f, INFINITY};
constexpr int kWarmCount = int(sizeof kWarmRates / sizeof kWarmRates[0]);
constexpr int kOwnRates = corvane::BandLimitedBank::kCachedBanks - kWarmCount;
static_assert(kOwnRates >= 2, "room for rates of the input's own");
constexpr double kRateBudget = 20000.0;  // hertz summed, as buildCost counts them
constexpr int64_t kFrameBudget = 65536;
constexpr int kMaxInstances = 3;

uint32_t keyOf(float rate) {
    uint32_t key;
    std::memcpy(&key, &rate, sizeof key);
    return key;
}

bool isWarm(float rate) {
    for (float warm : kWarmRates)
        if (keyOf(warm) == keyOf(rate)) return true;
    return false;
}

double buildCost(float rate) {
    if (!(rate > 0.0f)) return 0.0;
    return std::fmin(double(rate), 384000.0);
}

// Makes the warm rates the most recently used banks.
void touchWarmRates() {
    for (float rate : kWarmRates) corvane::BandLimitedBank::shared(rate);
}

struct Instance {
    AEffect* effect = nullptr;
    VstInt32 blockSize = 0;       // last set, 0 before any
    float sampleRate = 44100.0f;  // last set
};

struct Session {
    Instance slots[kMaxInstances];
    std::vector<float> ownRates;  // beyond the warm ones, each summed once
    double rateCost = 0.0;
    int64_t frames = 0;
    bool refuseVersion = false;
};

Session* session = nullptr;

bool isLive(const AEffect* effect) {
    if (session == nullptr) return false;
    for (const Instance& s : session->slots)
        if (s.effect == effect) return true;
    return false;
}

VstIntPtr hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 /*index*/, VstIntPtr /*value*/,
                       void* /*ptr*/, float /*opt*/) {
    if (opcode == audioMasterVersion)
        return session != nullptr && session->refuseVersion ? 0 : 2400;
    if (effect != nullptr && !isLive(effect)) finding("host callback with a record not alive");
    return 0;
}

// A host buffer of exactly n bytes, filled with a sentinel.
struct Buffer {
    explicit Buffer(std::size_t n, uint8_t fill = 0x55) : size(n), data(new uint8_t[n ? n : 1]) {
        std::memset(data.get(), fill, size);
    }
    std::size_t size;
    std::unique_ptr<uint8_t[]> data;
    char* text() { return reinterpret_cast<char*>(data.get()); }
    // A text the plug-in wrote must end within the buffer.
    void checkText(std::size_t offset, std::size_t length, uint8_t fill = 0x55) const {
        bool touched = false;
        for (std::size_t i = offset; i < offset + length; ++i)
            if (data[i] != fill) touched = true;
        if (touched && std::memchr(data.get() + offset, 0, length) == nullptr)
            finding("text written without a terminator inside the buffer");
    }
};

// A NUL-terminated text of arbitrary bytes, allocated at its exact length.
std::unique_ptr<Buffer> inputText(Input& in) {
    const std::size_t length = in.u8() % 48;
    auto b = std::make_unique<Buffer>(length + 1);
    for (std::size_t i = 0; i < length; ++i) b->data[i] = in.u8();
    b->data[length] = 0;
    return b;
}

std::unique_ptr<Buffer> canDoText(Input& in) {
    static const char* const kKnown[] = {"receiveVstEvents",   "receiveVstMidiEvent",
                                         "midiProgramNames",   "sendVstEvents",
                                         "receiveVstTimeInfo", "",
                                         "receiveVstEvent"};
    if (in.u8() % 2 == 0) {
        const char* known = kKnown[in.u8() % (sizeof kKnown / sizeof kKnown[0])];
        auto b = std::make_unique<Buffer>(std::strlen(known) + 1);
        std::memcpy(b->data.get(), known, b->size);
        return b;
    }
    return inputText(in);
}

// An event list: the header with room for exactly the pointers declared (at least the two
// the record names), each event its own allocation of its record's size.
struct EventList {
    std::unique_ptr<uint8_t[]> header;
    std::vector<std::unique_ptr<uint8_t[]>> records;
    VstEvents* list() { return reinterpret_cast<VstEvents*>(header.get()); }
};

template <typename T>
T* newRecord(EventList& e, std::size_t size = sizeof(T)) {
    e.records.emplace_back(new uint8_t[size]());
    return reinterpret_cast<T*>(e.records.back().get());
}

VstInt32 deltaFramesValue(Input& in, VstInt32 blockSize) {
    const VstInt32 block = blockSize > 0 ? blockSize : 1024;
    switch (in.u8() % 4) {
        case 0:
        case 1:
            return VstInt32(in.u16() % uint32_t(block));
        case 2:
            return VstInt32(in.u16() % (2 * uint32_t(block) + 1)) - VstInt32(in.u8() % 2) * 70000;
        default:
            return VstInt32(in.u32());
    }
}

std::unique_ptr<EventList> eventList(Input& in, VstInt32 blockSize) {
    auto e = std::make_unique<EventList>();
    VstInt32 declared;
    VstInt32 count;
    const uint8_t kind = in.u8();
    if (kind == 0) {
        declared = in.u8() % 2 ? -1 : std::numeric_limits<VstInt32>::min();
        count = 0;
    } else {
        count = VstInt32(kind % 48);
        declared = count;
    }
    const std::size_t slots = std::size_t(count > 2 ? count : 2);
    const std::size_t bytes = offsetof(VstEvents, events) + slots * sizeof(VstEvent*);
    e->header.reset(new uint8_t[bytes]());
    VstEvents* list = e->list();
    list->numEvents = declared;
    list->reserved = 0;
    VstEvent** pointers = list->events;  // the plain pointer: room for slots entries
    for (VstInt32 i = 0; i < count; ++i) {
        const uint8_t type = in.u8() % 10;
        if (type == 0) {
            pointers[i] = nullptr;
        } else if (type == 1) {
            auto* sysex = newRecord<VstMidiSysexEvent>(*e);
            sysex->type = kVstSysExType;
            sysex->byteSize = VstInt32(sizeof(VstMidiSysexEvent) - 8);
            sysex->deltaFrames = deltaFramesValue(in, blockSize);
            sysex->flags = 0;
            const std::size_t dump = in.u8() % 40;
            sysex->dumpBytes = VstInt32(dump);
            if (dump > 0) {
                e->records.emplace_back(new uint8_t[dump]);
                uint8_t* d = e->records.back().get();
                for (std::size_t k = 0; k < dump; ++k) d[k] = in.u8();
                sysex->sysexDump = reinterpret_cast<char*>(d);
            } else {
                sysex->sysexDump = nullptr;
            }
            pointers[i] = reinterpret_cast<VstEvent*>(sysex);
        } else if (type == 2) {
            // A record of the generic size with any type and contents.
            auto* event = newRecord<VstEvent>(*e);
            event->type = VstInt32(in.u32());
            event->byteSize = VstInt32(in.u32());
            event->deltaFrames = deltaFramesValue(in, blockSize);
            event->flags = VstInt32(in.u32());
            for (char& c : event->data) c = char(in.u8());
            pointers[i] = event;
        } else {
            auto* midi = newRecord<VstMidiEvent>(*e);
            midi->type = kVstMidiType;
            midi->byteSize = in.u8() % 8 ? VstInt32(sizeof(VstMidiEvent) - 8) : VstInt32(in.u32());
            midi->deltaFrames = deltaFramesValue(in, blockSize);
            midi->flags = in.u8() % 4 ? 0 : VstInt32(in.u32());
            static const uint8_t kStatus[] = {0x90, 0x80, 0xB0, 0x90, 0x90, 0x80};
            const uint8_t pick = in.u8();
            const uint8_t status = pick < 192 ? uint8_t(kStatus[pick % 6] | (pick & 0x0F)) : pick;
            midi->midiData[0] = char(status);
            midi->midiData[1] = char(in.u8());
            midi->midiData[2] = char(in.u8());
            midi->midiData[3] = char(in.u8() % 8 ? 0 : in.u8());
            if (in.u8() % 8 == 0) {
                midi->noteLength = VstInt32(in.u32());
                midi->noteOffset = VstInt32(in.u32());
                midi->detune = char(in.u8());
                midi->noteOffVelocity = char(in.u8());
            }
            pointers[i] = reinterpret_cast<VstEvent*>(midi);
        }
    }
    return e;
}

class Fuzz {
  public:
    explicit Fuzz(Input& input) : in(input) { session = &s; }
    ~Fuzz() {
        for (Instance& i : s.slots) close(i);
        session = nullptr;
    }

    void run() {
        while (true) {
            const uint8_t step = in.u8();
            if (in.exhausted()) return;
            Instance& i = s.slots[(step >> 4) % kMaxInstances];
            const int call = step & 0x0F;
            if (call == 0) {
                create(i, in.u8() % 8 == 0);
                continue;
            }
            if (call == 1) {
                close(i);
                continue;
            }
            if (i.effect == nullptr && !create(i, false)) continue;
            switch (call) {
                case 2:
                case 3:
                case 4:
                    dispatch(i);
                    break;
                case 5:
                case 6:
                    sendEvents(i);
                    break;
                case 7:
                case 8:
                    processReplacing(i);
                    break;
                case 9:
                    i.effect->setParameter(i.effect, anyIndexForParameter(), parameterValue(in));
                    break;
                case 10:
                    getParameter(i);
                    break;
                case 11:
                    setSampleRate(i, sampleRateValue(in));
                    break;
                case 12:
                    setBlockSize(i, blockSizeValue(in));
                    break;
                case 13:
                    deprecatedProcessing(i);
                    break;
                default:
                    prepare(i);
                    break;
            }
        }
    }

  private:
    VstInt32 anyIndexForParameter() {
        const uint8_t kind = in.u8();
        if (kind < 224) return VstInt32(kind % 18) - 3;  // -3..14
        return VstInt32(in.u32());
    }

    bool create(Instance& i, bool refuse) {
        if (i.effect != nullptr) return true;
        s.refuseVersion = refuse;
        AEffect* e = VSTPluginMain(hostCallback);
        s.refuseVersion = false;
        if (refuse) {
            if (e != nullptr) finding("an instance despite the host refusing its version");
            return false;
        }
        if (e == nullptr) finding("no instance");
        if (e->magic != kEffectMagic || e->numParams != 11 || e->numPrograms != 128 ||
            e->numOutputs != 2 || e->numInputs != 0 || e->dispatcher == nullptr ||
            e->processReplacing == nullptr || e->setParameter == nullptr ||
            e->getParameter == nullptr)
            finding("a record with unexpected fields");
        i = Instance{};
        i.effect = e;
        return true;
    }

    void close(Instance& i) {
        if (i.effect == nullptr) return;
        AEffect* e = i.effect;
        // The callback must not see the record any more while it goes.
        i.effect = nullptr;
        if (e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f) != 1)
            finding("effClose did not answer 1");
    }

    float affordableRate(float rate) {
        if (isWarm(rate)) return rate;
        for (float own : s.ownRates)
            if (keyOf(own) == keyOf(rate)) return rate;
        if (int(s.ownRates.size()) >= kOwnRates) return s.ownRates[in.u8() % s.ownRates.size()];
        if (s.rateCost + buildCost(rate) > kRateBudget) {
            // Of the same kind where a warm rate is: huge, or a usual audio rate.
            if (rate > 384000.0f) return 1e6f;
            if (rate >= 8000.0f) return 44100.0f;
            rate = float(in.u16() % 1000);
            for (float own : s.ownRates)
                if (keyOf(own) == keyOf(rate)) return rate;
        }
        s.ownRates.push_back(rate);
        s.rateCost += buildCost(rate);
        return rate;
    }

    void setSampleRate(Instance& i, float wanted) {
        const float rate = affordableRate(wanted);
        if (std::getenv("PLUGIN_FUZZER_TRACE")) std::fprintf(stderr, "rate %g\n", double(rate));
        i.sampleRate = rate;
        i.effect->dispatcher(i.effect, effSetSampleRate, 0, 0, nullptr, rate);
    }

    void setBlockSize(Instance& i, VstIntPtr size) {
        i.blockSize = VstInt32(size);
        i.effect->dispatcher(i.effect, effSetBlockSize, 0, size, nullptr, 0.0f);
    }

    // The usual start of a session: rate, block size, resume, start.
    void prepare(Instance& i) {
        static const float kRates[] = {44100.0f, 48000.0f, 8000.0f, 96000.0f};
        setSampleRate(i, kRates[in.u8() % 4]);
        setBlockSize(i, VstIntPtr(32) << (in.u8() % 6));
        i.effect->dispatcher(i.effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        i.effect->dispatcher(i.effect, effStartProcess, 0, 0, nullptr, 0.0f);
    }

    void getParameter(Instance& i) {
        const VstInt32 index = anyIndexForParameter();
        const float value = i.effect->getParameter(i.effect, index);
        if ((index < 0 || index >= 11) && value != 0.0f)
            finding("a parameter outside 0..10 answered other than 0");
    }

    void sendEvents(Instance& i) {
        auto events = eventList(in, i.blockSize);
        if (i.effect->dispatcher(i.effect, effProcessEvents, 0, 0, events->list(), 0.0f) != 1)
            finding("effProcessEvents did not answer 1");
    }

    void processReplacing(Instance& i) {
        const int64_t block = i.blockSize > 0 ? i.blockSize : 1024;
        int64_t frames = int64_t(in.u16()) % (2 * block + 1);
        if (frames > kFrameBudget - s.frames) frames = kFrameBudget - s.frames;
        s.frames += frames;
        const uint8_t shape = in.u8();
        const std::size_t n = std::size_t(frames);
        Buffer out0(n * sizeof(float), 0x7F), out1(n * sizeof(float), 0x7F);
        float* channels[2] = {reinterpret_cast<float*>(out0.data.get()),
                              reinterpret_cast<float*>(out1.data.get())};
        float** outputs = channels;
        switch (shape % 16) {
            case 0:
                outputs = nullptr;
                break;
            case 1:
                channels[0] = nullptr;
                break;
            case 2:
                channels[1] = nullptr;
                break;
            case 3:
                channels[1] = channels[0];
                break;
            default:
                break;
        }
        i.effect->processReplacing(i.effect, nullptr, outputs, VstInt32(frames));
        if (outputs == nullptr || channels[0] == nullptr || frames == 0) return;
        // Whatever the values and rates, only normal floats and zeros leave the plug-in.
        for (std::size_t k = 0; k < n; ++k)
            if (channels[0][k] != 0.0f && std::fpclassify(channels[0][k]) != FP_NORMAL)
                finding("a sample that is NaN, infinite or subnormal");
        if (channels[1] != nullptr && channels[1] != channels[0] &&
            std::memcmp(channels[0], channels[1], n * sizeof(float)) != 0)
            finding("the two outputs differ");
    }

    // process and processDoubleReplacing must leave the host's buffers alone.
    void deprecatedProcessing(Instance& i) {
        const std::size_t n = in.u8();
        Buffer a(n * sizeof(float), 0x3C), b(n * sizeof(float), 0x3C);
        float* single[2] = {reinterpret_cast<float*>(a.data.get()),
                            reinterpret_cast<float*>(b.data.get())};
        i.effect->process(i.effect, nullptr, single, VstInt32(n));
        Buffer c(n * sizeof(double), 0x3C), d(n * sizeof(double), 0x3C);
        double* twice[2] = {reinterpret_cast<double*>(c.data.get()),
                            reinterpret_cast<double*>(d.data.get())};
        i.effect->processDoubleReplacing(i.effect, nullptr, twice, VstInt32(n));
        for (const Buffer* buffer : {&a, &b, &c, &d})
            for (std::size_t k = 0; k < buffer->size; ++k)
                if (buffer->data[k] != 0x3C) finding("a deprecated process entry wrote output");
    }

    void dispatch(Instance& i) {
        const VstInt32 opcode = VstInt32(in.u8() % 101) - 5;  // -5..95
        VstInt32 index = anyIndex(in);
        VstIntPtr value = anyValue(in);
        float opt = anyFloat(in);
        const bool withPointer = in.u8() % 4 != 0;
        AEffect* e = i.effect;
        auto call = [&](void* ptr) { return e->dispatcher(e, opcode, index, value, ptr, opt); };

        switch (opcode) {
            case effClose:
                close(i);  // only ever as the last call of an instance
                return;
            case effSetSampleRate:
                setSampleRate(i, sampleRateValue(in));
                return;
            case effSetBlockSize:
                setBlockSize(i, blockSizeValue(in));
                return;
            case effProcessEvents: {
                if (!withPointer) {
                    call(nullptr);
                    return;
                }
                auto events = eventList(in, i.blockSize);
                call(events->list());
                return;
            }
            case effSetProgramName:
            case effString2Parameter:
            case effCanDo: {
                if (!withPointer) {
                    call(nullptr);
                    return;
                }
                auto text = opcode == effCanDo ? canDoText(in) : inputText(in);
                call(text->text());
                return;
            }
            case effGetProgramName:
            case effGetProgramNameIndexed:
                outputText(call, withPointer, kVstMaxProgNameLen + 1);
                return;
            case effGetParamLabel:
            case effGetParamDisplay:
            case effGetParamName:
                outputText(call, withPointer, kVstMaxParamStrLen + 1);
                return;
            case effGetEffectName:
                outputText(call, withPointer, kVstMaxEffectNameLen + 1);
                return;
            case effGetErrorText:
                outputText(call, withPointer, 256 + 1);
                return;
            case effGetVendorString:
            case effGetProductString:
            case effShellGetNextPlugin:
                outputText(call, withPointer, kVstMaxVendorStrLen + 1);
                return;
            case effGetInputProperties:
            case effGetOutputProperties:
                record(call, withPointer, sizeof(VstPinProperties),
                       offsetof(VstPinProperties, label), kVstMaxLabelLen);
                return;
            case effGetMidiProgramName:
            case effGetCurrentMidiProgram: {
                Buffer b(sizeof(MidiProgramName));
                reinterpret_cast<MidiProgramName*>(b.data.get())->thisProgramIndex = anyIndex(in);
                callRecord(call, withPointer, b, offsetof(MidiProgramName, name), kVstMaxNameLen);
                return;
            }
            case effGetMidiProgramCategory: {
                Buffer b(sizeof(MidiProgramCategory));
                reinterpret_cast<MidiProgramCategory*>(b.data.get())->thisCategoryIndex =
                    anyIndex(in);
                callRecord(call, withPointer, b, offsetof(MidiProgramCategory, name),
                           kVstMaxNameLen);
                return;
            }
            case effGetMidiKeyName: {
                Buffer b(sizeof(MidiKeyName));
                auto* key = reinterpret_cast<MidiKeyName*>(b.data.get());
                key->thisProgramIndex = anyIndex(in);
                key->thisKeyNumber = anyIndex(in);
                callRecord(call, withPointer, b, offsetof(MidiKeyName, keyName), kVstMaxNameLen);
                return;
            }
            case effGetSpeakerArrangement: {
                // Two pointer cells, in value and ptr; each must hold null afterwards.
                VstSpeakerArrangement* cells[2] = {
                    reinterpret_cast<VstSpeakerArrangement*>(&cells),
                    reinterpret_cast<VstSpeakerArrangement*>(&cells)};
                const uint8_t which = in.u8();
                value = which & 1 ? reinterpret_cast<VstIntPtr>(&cells[0]) : 0;
                call(which & 2 ? &cells[1] : nullptr);
                if (((which & 1) && cells[0] != nullptr) || ((which & 2) && cells[1] != nullptr))
                    finding("effGetSpeakerArrangement left a cell other than null");
                return;
            }
            case effSetSpeakerArrangement: {
                auto input = std::make_unique<VstSpeakerArrangement>();
                auto output = std::make_unique<VstSpeakerArrangement>();
                input->type = VstInt32(in.u32());
                input->numChannels = VstInt32(in.u8()) - 1;
                output->type = VstInt32(in.u32());
                output->numChannels = VstInt32(in.u8()) - 1;
                const uint8_t which = in.u8();
                value = which & 1 ? reinterpret_cast<VstIntPtr>(input.get()) : 0;
                call(which & 2 ? output.get() : nullptr);
                return;
            }
            case effGetChunk: {
                void* cell = nullptr;
                call(withPointer ? &cell : nullptr);
                return;
            }
            case effSetChunk: {
                Buffer chunk(in.u8() * std::size_t(in.u8() % 4 + 1), 0);
                for (std::size_t k = 0; k < chunk.size; ++k) chunk.data[k] = in.u8();
                value = VstIntPtr(chunk.size);
                call(withPointer ? chunk.data.get() : nullptr);
                return;
            }
            case effEditGetRect: {
                void* cell = nullptr;
                call(withPointer ? &cell : nullptr);
                return;
            }
            case effEditOpen:
            case effEditDraw:
            case effVendorSpecific:
            case effProcessVarIo:
            case effBeginLoadBank:
            case effBeginLoadProgram:
            case effGetParameterProperties: {
                // Records the plug-in must not need: a window handle, a rectangle,
                // VstVariableIo, VstPatchChunkInfo, VstParameterProperties (152 bytes).
                Buffer b(opcode == effGetParameterProperties ? 152 : 64, 0);
                call(withPointer ? b.data.get() : nullptr);
                return;
            }
            case effOfflineNotify:
            case effOfflinePrepare:
            case effOfflineRun: {
                // One VstAudioFile or VstOfflineTask; value is the count.
                Buffer b(1024, 0);
                value = withPointer ? 1 : 0;
                call(withPointer ? b.data.get() : nullptr);
                return;
            }
            default:
                call(nullptr);
                return;
        }
    }

    template <typename Call>
    void outputText(Call& call, bool withPointer, std::size_t size) {
        if (!withPointer) {
            call(nullptr);
            return;
        }
        Buffer b(size);
        call(b.data.get());
        b.checkText(0, size);
    }

    template <typename Call>
    void record(Call& call, bool withPointer, std::size_t size, std::size_t nameAt,
                std::size_t nameSize) {
        Buffer b(size);
        callRecord(call, withPointer, b, nameAt, nameSize);
    }

    template <typename Call>
    void callRecord(Call& call, bool withPointer, Buffer& b, std::size_t nameAt,
                    std::size_t nameSize) {
        call(withPointer ? b.data.get() : nullptr);
        if (withPointer) b.checkText(nameAt, nameSize);
    }

    Input& in;
    Session s;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    touchWarmRates();  // the one time they are summed
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    touchWarmRates();
    Input in(data, size);
    Fuzz fuzz(in);
    fuzz.run();
    return 0;
}
