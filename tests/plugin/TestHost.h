// A small host for tests: creates instances through the exported entry, drives them only
// through the record, and records every callback the plug-in makes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "VstAbi.h"

namespace testhost {

using vst::AEffect;
using vst::VstInt32;
using vst::VstIntPtr;

struct HostCall {
    AEffect* effect;
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    void* ptr;
    float opt;
};

// The callback answers audioMasterVersion with versionAnswer and everything else with 0.
struct Host {
    VstIntPtr versionAnswer = 2400;
    std::vector<HostCall> calls;

    Host();
    ~Host();
    static VstIntPtr callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                              void* ptr, float opt);
    int count(VstInt32 opcode) const;
};

// One MIDI message at a frame of the coming block.
struct Midi {
    uint8_t status, data1, data2;
    VstInt32 deltaFrames = 0;
};

// The entry a Plugin uses unless given one; each test program defines it.
vst::VstPluginMainProc defaultEntry();

// An instance made through an entry, closed on destruction.
class Plugin {
  public:
    explicit Plugin(vst::VstPluginMainProc entry = nullptr);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    AEffect* effect() const { return e; }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f);
    void setParameter(VstInt32 index, float value) { e->setParameter(e, index, value); }
    float getParameter(VstInt32 index) { return e->getParameter(e, index); }
    // Sample rate, block size and resume, as a host does before playing.
    void prepare(float sampleRate = 44100.0f, VstInt32 blockSize = 512);
    void send(const std::vector<Midi>& messages);
    // One block; returns output 0 and checks nothing.
    std::vector<float> render(VstInt32 frames, std::vector<float>* output1 = nullptr);
    // Closes now (the record is gone afterwards); returns the dispatcher's answer.
    VstIntPtr close();

  private:
    AEffect* e;
};

std::string text(const char* buffer);

// Host-side buffers and records are filled with this byte, so that every byte the plug-in
// writes, and every byte it leaves alone, can be told apart.
constexpr char kSentinel = 0x55;

std::vector<char> sentinelBuffer(std::size_t size);

// A record of the host's with every byte kSentinel.
template <class Record>
Record sentinelRecord() {
    Record record;
    std::memset(static_cast<void*>(&record), kSentinel, sizeof record);
    return record;
}

template <class Record>
bool sameBytes(const Record& a, const Record& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The bytes a bounded copy with this limit leaves: expected, zero bytes after it up to and
// including byte limit, and kSentinel in every byte from limit + 1 to the end of the buffer.
::testing::AssertionResult boundedText(const char* buffer, std::size_t size,
                                       const std::string& expected, int limit);
::testing::AssertionResult boundedText(const std::vector<char>& buffer, const std::string& expected,
                                       int limit);
// Every byte still kSentinel.
::testing::AssertionResult untouched(const char* buffer, std::size_t size);
::testing::AssertionResult untouched(const std::vector<char>& buffer);

// A text query through the dispatcher into a fresh sentinel buffer of the given size.
std::vector<char> textQuery(Plugin& plugin, VstInt32 opcode, VstInt32 index, std::size_t size,
                            VstIntPtr* result = nullptr, VstIntPtr value = 0);

uint32_t bitsOf(float x);
float floatOfBits(uint32_t bits);
uint64_t bitsOf(double x);

}  // namespace testhost
