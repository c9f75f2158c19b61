// One song split into parts, each the MIDI one instrument of a rack plays: by channel, by
// track (name or number) and by General MIDI program, following each channel's program changes
// through the song. Every part keeps the whole tempo map and the song's end, so that every part
// lasts as long as the song.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MidiFile.h"

namespace render {

// What a part takes. Kinds that are given must all match (channels and tracks and programs);
// within a kind any entry does. A part that gives none takes what no other part takes.
struct PartSelector {
    std::vector<int> channels;            // 1 to 16
    std::vector<int> trackNumbers;        // from 1, in the file's order of track chunks
    std::vector<std::string> trackNames;  // a track's name (its first track-name meta event)
    std::vector<int> programs;            // General MIDI programs, 1 to 128
    bool programChangesToHost = false;    // its channels' program changes are not sent as
                                          // MIDI but returned as program selects
    bool takesAll() const {
        return channels.empty() && trackNumbers.empty() && trackNames.empty() && programs.empty();
    }
};

// A program the host selects in the plug-in at a tick (a program change it did not send).
struct ProgramSelect {
    uint64_t tick;
    int program;  // 0 to 127, as the message carries it
};

struct SongPart {
    MidiSong song;  // the part's events; tempo map, signatures, end, names kept
    std::vector<ProgramSelect> selects;  // in time order, when programChangesToHost
};

struct SongSplit {
    std::vector<SongPart> parts;       // one per selector, in their order
    uint64_t dropped = 0;              // events no part took
    std::vector<int> droppedChannels;  // their channels, 1 to 16, ascending
};

// Splits the song. A channel's program is 1 until its first program change (General MIDI);
// a program change counts from its own event on, and goes to the parts that take the new
// program. Channel 10, General MIDI's percussion, has no program: `programs` never takes it.
// A note off (or a note on of velocity 0) goes where its note on went, whatever the program
// is by then, so that no part keeps a note hanging.
SongSplit splitSong(const MidiSong& song, const std::vector<PartSelector>& selectors);

}  // namespace render
