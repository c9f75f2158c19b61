// Fixed sizes of the engine, named once.
#pragma once

#include <cstdint>

namespace corvane {

constexpr int kVoiceCount = 16;
constexpr int kOutputCount = 2;

// One waveform period is this many table points; shape tables carry one guard point more.
constexpr int kTableSize = 4096;
constexpr int kTableMask = kTableSize - 1;
// Band-limited tables lie this far apart in their bank: each ends with a guard point equal to
// its point 0, so a reader can take any two neighbouring points in one load.
constexpr int kBankTableStride = kTableSize + 1;

// The band-limited bank: at most one table per MIDI note, and a map with half-hertz steps.
constexpr int kMaxBankTables = 128;
constexpr int kTableMapSize = 32768;

// Scratch frames each voice owns until the host sets a block size.
constexpr int kDefaultBlockSize = 1024;

constexpr float kDefaultSampleRate = 44100.0f;
constexpr float kReferencePitch = 440.0f;  // MIDI note 69

}  // namespace corvane
