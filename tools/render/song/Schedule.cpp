// Scheduling events into blocks.
#include "Schedule.h"

#include "Timeline.h"

namespace render {

using namespace vst;

std::vector<ScheduledEvent> scheduleEvents(const MidiSong& song, const Timeline& timeline) {
    std::vector<ScheduledEvent> events;
    events.reserve(song.events.size());
    for (const ChannelEvent& e : song.events)
        events.push_back({timeline.frameOf(e.tick),
                          {e.bytes[0], e.bytes[1], e.size > 2 ? e.bytes[2] : uint8_t(0)}});
    return events;
}

void eventsForBlock(const std::vector<ScheduledEvent>& events, std::size_t& next, uint64_t start,
                    int32_t frames, std::vector<VstMidiEvent>& out) {
    out.clear();
    const uint64_t end = start + uint64_t(frames);
    for (; next < events.size() && events[next].frame < end; ++next) {
        VstMidiEvent m{};
        m.type = kVstMidiType;
        m.byteSize = sizeof(VstMidiEvent);
        m.deltaFrames = VstInt32(events[next].frame - start);
        for (int i = 0; i < 3; ++i) m.midiData[i] = char(events[next].bytes[i]);
        out.push_back(m);
    }
}

}  // namespace render
