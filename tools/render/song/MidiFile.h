// Standard MIDI Files (format 0 and 1) read from bytes into what rendering needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace render {

// A channel message (note on/off, controller, program change, pressure, pitch bend) at a
// tick, with its running status resolved.
struct ChannelEvent {
    uint64_t tick;
    uint8_t bytes[3];
    uint8_t size;  // 2 or 3
    uint16_t track;
};

struct TempoChange {
    uint64_t tick;
    uint32_t microsPerQuarter;
};

struct TimeSignature {
    uint64_t tick;
    uint8_t numerator;
    uint8_t denominator;  // the note value itself (4 for quarters), not its power of two
};

// The file's clock: ticks per quarter note, or SMPTE frames per second with ticks per frame.
struct Division {
    bool smpte = false;
    uint16_t ticksPerQuarter = 0;  // when !smpte
    int framesPerSecond = 0;       // 24, 25, 29 (29.97 drop-frame) or 30, when smpte
    uint8_t ticksPerFrame = 0;     // when smpte
};

struct MidiSong {
    int format = 0;
    int trackCount = 0;
    Division division;
    std::vector<ChannelEvent> events;  // every track's, in time order, stable by track
    std::vector<TempoChange> tempos;   // in time order
    std::vector<TimeSignature> signatures;
    uint64_t endTick = 0;        // the last End of Track (a track without one: its last event)
    uint64_t lastEventTick = 0;  // the last channel message, 0 without any
    // One per track chunk, in order: the text of its first track-name meta event, or empty.
    std::vector<std::string> trackNames;
};

struct MidiParse {
    bool ok = false;
    std::string error;  // what is wrong, for "FILE: error"
    MidiSong song;
    // Things read leniently, for one line each on stderr: at most one, for running status
    // carried across a meta event.
    std::vector<std::string> warnings;
};

// Refuses format 2, truncated chunks, data bytes without a status, bad lengths and other
// corruption with a message; never reads outside data. Same-tick events of different tracks
// stay in track order. One leniency, as common players have it: a data byte right after a
// meta event takes the running status from before the meta event (the standard cancels it),
// with a warning; a file that follows the standard never meets it.
MidiParse parseMidiFile(const uint8_t* data, std::size_t size);

}  // namespace render
