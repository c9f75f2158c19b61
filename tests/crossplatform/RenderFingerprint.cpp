// Plays one fixed session through a VST 2.4 instrument and writes every output sample, raw, to
// a file: the same program built for Linux and for Windows must write the same bytes from the
// plug-in built for each, since the arithmetic is defined to the bit.
//
// Usage: render_fingerprint PLUGIN OUTPUT
//
// Before the session it checks that a pointer-sized answer comes back at its full width.
//
// The session changes the sample rate (a second bank), every parameter, programs and block
// sizes, and plays chords of up to sixteen notes that start and end inside blocks. Its values
// come from std::mt19937, whose sequence the standard fixes, used without distributions.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "VstAbi.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using namespace vst;

VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

VstPluginMainProc findEntry(const char* path) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<VstPluginMainProc>(
        reinterpret_cast<void*>(GetProcAddress(module, "VSTPluginMain")));
#else
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<VstPluginMainProc>(dlsym(module, "VSTPluginMain"));
#endif
}

struct Session {
    explicit Session(AEffect* effect) : e(effect) {}

    AEffect* e;
    std::mt19937 rng{20261222u};
    std::vector<float> left, right, written;
    int blockSize = 0;

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f) {
        return e->dispatcher(e, opcode, index, value, ptr, opt);
    }

    // A value in 0..1 in steps of 1/1024, often an end.
    float value() {
        const uint32_t r = rng() % 1100u;
        return r >= 1024u ? float(r % 2u) : float(r) / 1024.0f;
    }

    void prepare(float rate, int block) {
        dispatch(effMainsChanged, 0, 0);
        dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        dispatch(effSetBlockSize, 0, block);
        dispatch(effMainsChanged, 0, 1);
        blockSize = block;
        left.assign(std::size_t(block), 0.0f);
        right.assign(std::size_t(block), 0.0f);
    }

    void block(const std::vector<VstMidiEvent>& notes) {
        std::vector<char> storage(sizeof(VstEvents) + notes.size() * sizeof(VstEvent*));
        auto* list = reinterpret_cast<VstEvents*>(storage.data());
        list->numEvents = VstInt32(notes.size());
        list->reserved = 0;
        for (std::size_t i = 0; i < notes.size(); ++i)
            list->events[i] = reinterpret_cast<VstEvent*>(const_cast<VstMidiEvent*>(&notes[i]));
        dispatch(effProcessEvents, 0, 0, list);
        float* outputs[2] = {left.data(), right.data()};
        e->processReplacing(e, nullptr, outputs, blockSize);
        written.insert(written.end(), left.begin(), left.end());
        written.insert(written.end(), right.begin(), right.end());
    }

    VstMidiEvent midi(uint8_t status, uint8_t data1, uint8_t data2, int delta) {
        VstMidiEvent m{};
        m.type = kVstMidiType;
        m.byteSize = sizeof(VstMidiEvent);
        m.deltaFrames = delta;
        m.midiData[0] = char(status);
        m.midiData[1] = char(data1);
        m.midiData[2] = char(data2);
        return m;
    }

    void play(int rounds) {
        for (int round = 0; round < rounds; ++round) {
            if (rng() % 4u == 0) dispatch(effSetProgram, 0, VstIntPtr(rng() % 128u));
            for (int p = 0; p < e->numParams; ++p)
                if (rng() % 3u == 0) e->setParameter(e, p, value());
            std::vector<VstMidiEvent> notes;
            const int chord = 1 + int(rng() % 16u);
            std::vector<uint8_t> keys;
            for (int n = 0; n < chord; ++n) {
                const uint8_t key = uint8_t(24 + rng() % 84u);
                keys.push_back(key);
                notes.push_back(
                    midi(0x90, key, uint8_t(1 + rng() % 127u), int(rng() % uint32_t(blockSize))));
            }
            block(notes);
            const int held = 1 + int(rng() % 12u);
            for (int b = 0; b < held; ++b) block({});
            std::vector<VstMidiEvent> offs;
            for (const uint8_t key : keys)
                offs.push_back(midi(0x80, key, 0, int(rng() % uint32_t(blockSize))));
            block(offs);
            block({});
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PLUGIN OUTPUT\n", argv[0]);
        return 2;
    }
    const VstPluginMainProc entry = findEntry(argv[1]);
    if (entry == nullptr) {
        std::fprintf(stderr, "render_fingerprint: %s: cannot load it or find VSTPluginMain\n",
                     argv[1]);
        return 1;
    }
    AEffect* const effect = entry(hostCallback);
    if (effect == nullptr || effect->magic != kEffectMagic || effect->numOutputs < 2) {
        std::fprintf(stderr, "render_fingerprint: %s: no usable instrument\n", argv[1]);
        return 1;
    }
    Session session(effect);
    session.dispatch(effOpen);
    // Pointer-sized values cross whole on both systems (a long has 32 bits on 64-bit Windows):
    // a count beyond 32 bits comes back as it went.
    const VstIntPtr wide = VstIntPtr(sizeof(VstIntPtr) == 8 ? 0x123456789LL : 0x12345678LL);
    const VstIntPtr answer = session.dispatch(effSetTotalSampleToProcess, 0, wide);
    if (answer != wide) {
        std::fprintf(
            stderr, "render_fingerprint: effSetTotalSampleToProcess answered %llx for %llx\n",
            static_cast<unsigned long long>(answer), static_cast<unsigned long long>(wide));
        return 1;
    }
    session.prepare(44100.0f, 512);
    session.play(40);
    session.prepare(48000.0f, 300);
    session.play(40);
    session.dispatch(effMainsChanged, 0, 0);
    session.dispatch(effClose);

    std::FILE* out = std::fopen(argv[2], "wb");
    const std::size_t bytes = session.written.size() * sizeof(float);
    if (out == nullptr || std::fwrite(session.written.data(), 1, bytes, out) != bytes ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "render_fingerprint: %s: cannot write it\n", argv[2]);
        return 1;
    }
    std::printf("render_fingerprint: %zu samples\n", session.written.size());
    return 0;
}
