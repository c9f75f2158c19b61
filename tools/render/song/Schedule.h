// The song's channel messages on sample frames, and handed out block by block as the VST 2.4
// interface's event records (records only: nothing here calls a plug-in).
#pragma once

#include <cstdint>
#include <vector>

#include "MidiFile.h"
#include "VstAbi.h"

namespace render {

class Timeline;

// A MIDI message at an absolute frame.
struct ScheduledEvent {
    uint64_t frame;
    uint8_t bytes[3];
};

// Every channel message of the song at its frame, in time order.
std::vector<ScheduledEvent> scheduleEvents(const MidiSong& song, const Timeline& timeline);

// The events of the block [start, start + frames), as the plug-in receives them. next is the
// index of the first event not yet sent and moves past those returned.
void eventsForBlock(const std::vector<ScheduledEvent>& events, std::size_t& next, uint64_t start,
                    int32_t frames, std::vector<vst::VstMidiEvent>& out);

}  // namespace render
