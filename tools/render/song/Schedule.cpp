// Scheduling events into blocks.
#include "Schedule.h"

#include "Timeline.h"

namespace render {

// Puts each channel message on its sample frame, then deals the list out in blocks. The caller
// keeps one index, next, across calls, so blocks must follow each other upwards without gaps for
// the offsets to fall inside their block.
std::vector<ScheduledEvent> scheduleEvents(const MidiSong& song, const Timeline& timeline) {
    std::vector<ScheduledEvent> events;
    events.reserve(song.events.size());
    for (const ChannelEvent& e : song.events)
        events.push_back({timeline.frameOf(e.tick),
                          {e.bytes[0], e.bytes[1], e.size > 2 ? e.bytes[2] : uint8_t(0)}});
    return events;
}

void eventsForBlock(const std::vector<ScheduledEvent>& events, std::size_t& next, uint64_t start,
                    int32_t frames, std::vector<BlockEvent>& out) {
    out.clear();
    const uint64_t end = start + uint64_t(frames);
    // The end is exclusive: for start 512 and 256 frames, frame 767 gets offset 255 and frame 768
    // waits.
    for (; next < events.size() && events[next].frame < end; ++next) {
        const uint8_t* b = events[next].bytes;
        const uint8_t kind = b[0] & 0xF0;
        const uint8_t size = kind == 0xC0 || kind == 0xD0 ? 2 : 3;
        out.push_back({int32_t(events[next].frame - start), {b[0], b[1], b[2]}, size});
    }
}

}  // namespace render
