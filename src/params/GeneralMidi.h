// General MIDI Level 1 program and category names, for the hosts' program-name queries.
#pragma once

#include <cstdint>

namespace corvane {

extern const char* const kGmProgramNames[128];
constexpr int kGmCategoryCount = 17;
extern const char* const kGmCategoryNames[kGmCategoryCount];
// Category i holds the programs from entry i up to, not including, entry i + 1; "Clavi" (7)
// opens "Percussion", and the last category holds none.
extern const int16_t kGmCategoryFirstIndex[kGmCategoryCount];

// The category of a program 0..127, or -1.
int32_t gmCategoryOf(int32_t program) noexcept;

constexpr int kMidiChannelCount = 16;
constexpr int kDrumChannel = 9;

}  // namespace corvane
