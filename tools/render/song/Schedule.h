// The song's channel messages on sample frames, handed out block by block.
#pragma once

#include <cstdint>
#include <vector>

#include "MidiFile.h"

namespace render {

class Timeline;

// A MIDI message at an absolute frame.
struct ScheduledEvent {
    uint64_t frame;
    uint8_t bytes[3];
};

// Every channel message of the song at its frame, in time order.
std::vector<ScheduledEvent> scheduleEvents(const MidiSong& song, const Timeline& timeline);

// A MIDI message at a frame of the block that carries it.
struct BlockEvent {
    int32_t offset;
    uint8_t bytes[3];
    uint8_t size;  // 2 for program change and channel pressure, else 3
};

// The events of the block [start, start + frames). next is the index of the first event not
// yet sent and moves past those returned.
void eventsForBlock(const std::vector<ScheduledEvent>& events, std::size_t& next, uint64_t start,
                    int32_t frames, std::vector<BlockEvent>& out);

}  // namespace render
