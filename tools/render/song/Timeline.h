// Where a MIDI file's ticks fall in sample frames and in musical time.
#pragma once

#include <cstdint>
#include <vector>

#include "MidiFile.h"

namespace render {

// A tick's time is exact (integer arithmetic over the tempo map or the SMPTE clock); its
// frame is the nearest sample to that time, halves rounding up:
//   frame = floor(seconds * rate + 1/2).
class Timeline {
  public:
    Timeline(const MidiSong& song, uint32_t sampleRate);

    uint64_t frameOf(uint64_t tick) const;
    // The frame of a position in quarter notes from the song's start, through the tempo map
    // (PPQN files only; an SMPTE file has none: 0). A whole tick is exact, as frameOf() is;
    // between ticks the time is computed in double. Beyond UINT64_MAX: UINT64_MAX.
    uint64_t frameOfQuarters(double quarters) const;

    // Musical position at a frame, for the host's transport answers.
    struct Position {
        double quarters;          // from the start of the song
        double tempo;             // beats per minute
        double barStartQuarters;  // where the bar holding this position began
        double bar;               // that bar's number, from 0
        int numerator;
        int denominator;
    };
    Position positionAt(uint64_t frame) const;

  private:
    // Tempo segments on the exact clock: each starts at a tick with its time in
    // units of 1 / (ticksPerQuarter * 1e6) seconds (PPQN files).
    struct Segment {
        uint64_t tick;
        unsigned __int128 time;
        uint32_t microsPerQuarter;
        double seconds;   // the same start time, for musical lookups
        double quarters;  // musical position at the start
    };
    struct Bar {
        double quarters;  // where the signature takes effect
        int numerator, denominator;
        double index;  // the number of the bar it starts
    };

    unsigned __int128 timeOf(uint64_t tick) const;  // in clock units
    double secondsOf(uint64_t tick) const;

    Division division;
    uint32_t rate;
    unsigned __int128 unitsPerSecond;  // clock units in one second
    std::vector<Segment> segments;     // at least one, from tick 0
    std::vector<Bar> bars;             // at least one, from quarter 0
};

}  // namespace render
