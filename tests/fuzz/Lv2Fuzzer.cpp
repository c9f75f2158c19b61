// libFuzzer target: the LV2 instrument through its descriptor, with event sequences a careless
// host might write.
//
// Input format (reading past the end gives zeros and ends the session): one byte choosing the
// sample rate, one choosing the block length the host's options name, then steps, each
// opening with one byte whose low three bits choose the call:
//   0 run: frames (u16, up to 4096), then the sequence: unit (u8: frames, beats or another
//     URID), event count (u8, up to 32), per event its time (i32), a type (u8: MIDI, float, an
//     unknown URID), a size (u8) and that many body bytes; then a lie (u8) to tell: none, the
//     sequence's size cut by some bytes, one event's size raised, the sequence's type changed
//   1 set a control port's value (port u8, value as float bits)
//   2 connect a port (u8, any number) to its buffer or (odd second byte) to nothing
//   3 activate   4 deactivate and activate   5 a new instance in place of the old one
// Buffers are allocated at exactly the size the host hands over, so AddressSanitizer sees
// every read past a sequence and every write past an output.
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"

namespace {

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "lv2_fuzzer finding: %s\n", what);
    std::abort();
}

constexpr uint32_t kPorts = 14;
constexpr uint32_t kFirstControl = 3;

struct Host {
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle handle, const char* uri) {
                         auto& known = static_cast<Host*>(handle)->ids;
                         return known.emplace(uri, LV2_URID(known.size() + 1)).first->second;
                     }};
    LV2_URID id(const char* uri) { return map.map(map.handle, uri); }
};

struct Session {
    Host host;
    const LV2_Descriptor* descriptor = lv2_descriptor(0);
    LV2_Handle instance = nullptr;
    double rate = 44100.0;
    int32_t blockLength = 0;
    float controls[kPorts - kFirstControl] = {};
    bool connected[kPorts] = {};
    std::unique_ptr<uint8_t[]> sequence;  // each block's, at its exact size
    std::unique_ptr<float[]> outputs[2];

    void create() {
        if (instance != nullptr) descriptor->cleanup(instance);
        const LV2_Options_Option options[] = {
            {LV2_OPTIONS_INSTANCE, 0, host.id(LV2_BUF_SIZE__maxBlockLength), sizeof blockLength,
             host.id(LV2_ATOM__Int), &blockLength},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        };
        const LV2_Feature map{LV2_URID__map, &host.map};
        const LV2_Feature optionFeature{LV2_OPTIONS__options,
                                        const_cast<LV2_Options_Option*>(options)};
        const LV2_Feature* features[] = {&map, blockLength != 0 ? &optionFeature : nullptr,
                                         nullptr};
        instance = descriptor->instantiate(descriptor, rate, "", features);
        for (uint32_t p = 0; p < kPorts; ++p) connected[p] = false;
        if (instance == nullptr) return;
        for (uint32_t p = kFirstControl; p < kPorts; ++p) {
            controls[p - kFirstControl] = 0.5f;
            connect(p, true);
        }
    }

    // The sequence and the outputs, when on, get their buffers afresh before each block.
    void connect(uint32_t port, bool on) {
        if (port < kPorts) connected[port] = on;
        const bool control = port >= kFirstControl && port < kPorts;
        descriptor->connect_port(instance, port,
                                 on && control ? &controls[port - kFirstControl] : nullptr);
    }

    void run(Input& in) {
        const uint32_t frames = in.u16() % 4097u;
        writeSequence(in);
        for (int c = 0; c < 2; ++c) {
            outputs[c].reset(frames > 0 ? new float[frames] : nullptr);
            for (uint32_t k = 0; k < frames; ++k) outputs[c][k] = 1e9f;
            if (connected[1 + c])
                descriptor->connect_port(instance, 1 + uint32_t(c), outputs[c].get());
        }
        if (connected[0]) descriptor->connect_port(instance, 0, sequence.get());
        descriptor->run(instance, frames);
        // Whatever the values, only normal floats and zeros leave the plug-in.
        for (int c = 0; c < 2; ++c) {
            if (!connected[1 + c] || frames == 0) continue;
            for (uint32_t k = 0; k < frames; ++k)
                if (outputs[c][k] != 0.0f && std::fpclassify(outputs[c][k]) != FP_NORMAL)
                    finding("a sample that is NaN, infinite or subnormal");
        }
        if (connected[1] && connected[2] && frames > 0 &&
            std::memcmp(outputs[0].get(), outputs[1].get(), frames * sizeof(float)) != 0)
            finding("the two outputs differ");
    }

    void writeSequence(Input& in) {
        const uint8_t unit = in.u8() % 3u;
        const int count = in.u8() % 33;
        std::vector<uint8_t> bytes(sizeof(LV2_Atom_Sequence), 0);
        const LV2_URID units[3] = {0, host.id(LV2_ATOM__beatTime), host.id(LV2_ATOM__frameTime)};
        const LV2_URID types[3] = {host.id(LV2_MIDI__MidiEvent), host.id(LV2_ATOM__Float),
                                   host.id("urn:example:unknown")};
        std::vector<std::size_t> eventOffsets;
        for (int e = 0; e < count && !in.exhausted(); ++e) {
            LV2_Atom_Event event{};
            event.time.frames = int64_t(int32_t(in.u32()));
            event.body.type = types[in.u8() % 3u];
            event.body.size = in.u8() % 16u;
            eventOffsets.push_back(bytes.size());
            const auto* header = reinterpret_cast<const uint8_t*>(&event);
            bytes.insert(bytes.end(), header, header + sizeof event);
            for (uint32_t b = 0; b < event.body.size; ++b) bytes.push_back(in.u8());
            while (bytes.size() % 8u != 0) bytes.push_back(0);
        }
        auto* atom = reinterpret_cast<LV2_Atom_Sequence*>(bytes.data());
        atom->atom.type = host.id(LV2_ATOM__Sequence);
        atom->atom.size = uint32_t(bytes.size() - sizeof(LV2_Atom));
        atom->body.unit = units[unit];
        const uint8_t lie = in.u8();
        switch (lie % 4u) {
            case 1:  // cut short: the buffer ends where the size says
                atom->atom.size -= std::min<uint32_t>(atom->atom.size, lie / 4u);
                bytes.resize(sizeof(LV2_Atom) + atom->atom.size);
                break;
            case 2:
                if (!eventOffsets.empty()) {
                    auto* event = reinterpret_cast<LV2_Atom_Event*>(
                        bytes.data() + eventOffsets[(lie / 4u) % eventOffsets.size()]);
                    event->body.size += in.u32();
                }
                break;
            case 3:
                atom->atom.type = host.id(LV2_ATOM__Chunk);
                break;
            default:
                break;
        }
        // Exactly the bytes handed over (new[] aligns them for the atom headers).
        sequence.reset(new uint8_t[bytes.size()]);
        std::memcpy(sequence.get(), bytes.data(), bytes.size());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Input in(data, size);
    static const double kRates[] = {
        44100.0, 48000.0, 22050.0, 96000.0,
        8000.0,  0.0,     -1.0,    std::numeric_limits<double>::quiet_NaN(),
        1e300,   384000.0};
    static const int32_t kBlockLengths[] = {0, 512, 64, 1, 4096, -5, 1 << 30, 2048};
    Session s;
    s.rate = kRates[in.u8() % (sizeof kRates / sizeof kRates[0])];
    s.blockLength = kBlockLengths[in.u8() % (sizeof kBlockLengths / sizeof kBlockLengths[0])];
    s.create();
    if (s.instance == nullptr) return 0;
    for (uint32_t p = 0; p < kFirstControl; ++p) s.connected[p] = true;
    s.descriptor->activate(s.instance);
    for (int step = 0; step < 256 && !in.exhausted(); ++step) {
        const uint8_t op = in.u8();
        switch (op % 8u) {
            case 0:
                s.run(in);
                break;
            case 1: {
                const uint32_t port = in.u8() % kPorts;
                const uint32_t bits = in.u32();
                float value;
                std::memcpy(&value, &bits, sizeof value);
                if (port >= kFirstControl) s.controls[port - kFirstControl] = value;
                break;
            }
            case 2: {
                const uint32_t port = in.u8();
                s.connect(port, (in.u8() & 1u) == 0);
                break;
            }
            case 3:
                s.descriptor->activate(s.instance);
                break;
            case 4:
                s.descriptor->deactivate(s.instance);
                s.descriptor->activate(s.instance);
                break;
            case 5:
                s.create();
                if (s.instance == nullptr) return 0;
                for (uint32_t p = 0; p < kFirstControl; ++p) s.connected[p] = true;
                break;
            default:
                break;
        }
    }
    s.descriptor->cleanup(s.instance);
    return 0;
}
