// libFuzzer target: the renderer's MIDI file reading and event scheduling, from raw bytes.
//
// Input format: one byte choosing the sample rate, two bytes (little-endian) choosing the block
// size (1..4096), then the MIDI file itself. The file goes to parseMidiFile as it is; when it
// parses, its events are scheduled on a Timeline at that rate and handed out block by block as
// the render loop does, and the results are checked.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "MidiFile.h"
#include "Schedule.h"
#include "Timeline.h"

namespace {

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "midi_fuzzer finding: %s\n", what);
    std::abort();
}

// Above this many blocks the song is walked only through the blocks that hold events.
constexpr uint64_t kMaxWalkedBlocks = 1u << 20;

void checkPosition(const render::Timeline& timeline, uint64_t frame) {
    const render::Timeline::Position at = timeline.positionAt(frame);
    if (!std::isfinite(at.quarters) || !std::isfinite(at.tempo) ||
        !std::isfinite(at.barStartQuarters) || !(at.tempo > 0.0))
        finding("a position that is not finite");
    if (at.numerator < 1 || at.numerator > 255 || at.denominator < 1 || at.denominator > 128)
        finding("a time signature out of range");
}

// One block as renderSong asks for it; every event must land inside it, in order.
void takeBlock(const std::vector<render::ScheduledEvent>& events, std::size_t& next, uint64_t start,
               int32_t block, std::vector<render::BlockEvent>& out) {
    const std::size_t first = next;
    render::eventsForBlock(events, next, start, block, out);
    if (next < first || next - first != out.size()) finding("events skipped or repeated");
    for (std::size_t k = 0; k < out.size(); ++k) {
        const render::BlockEvent& m = out[k];
        if (m.offset < 0 || m.offset >= block) finding("an offset outside the block");
        if (k > 0 && m.offset < out[k - 1].offset) finding("events out of order");
        if (m.size != 2 && m.size != 3) finding("a MIDI message of a size no channel message has");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const uint32_t kRates[] = {8000, 44100, 48000, 96000, 384000};
    if (size < 3) {
        render::parseMidiFile(data, size);
        return 0;
    }
    const uint32_t rate = kRates[data[0] % 5];
    const int32_t block = int32_t((data[1] | (data[2] << 8)) % 4096) + 1;
    const render::MidiParse parsed = render::parseMidiFile(data + 3, size - 3);
    if (!parsed.ok) {
        if (parsed.error.empty()) finding("refused without a message");
        return 0;
    }
    const render::MidiSong& song = parsed.song;
    for (std::size_t k = 1; k < song.events.size(); ++k)
        if (song.events[k].tick < song.events[k - 1].tick) finding("events out of tick order");
    for (const render::ChannelEvent& e : song.events) {
        if (!(e.bytes[0] & 0x80) || (e.size != 2 && e.size != 3)) finding("a malformed event");
        if (e.tick > song.endTick) finding("an event after the end");
    }

    const render::Timeline timeline(song, rate);
    const std::vector<render::ScheduledEvent> events = render::scheduleEvents(song, timeline);
    if (events.size() != song.events.size()) finding("events lost in scheduling");
    for (std::size_t k = 1; k < events.size(); ++k)
        if (events[k].frame < events[k - 1].frame) finding("frames decreasing");

    const uint64_t songFrames = timeline.frameOf(song.endTick);
    const uint64_t lastFrame =
        events.empty() ? songFrames : std::max(songFrames, events.back().frame);
    std::vector<render::BlockEvent> out;
    std::size_t next = 0;
    if (lastFrame / uint64_t(block) <= kMaxWalkedBlocks) {
        // Every block, as renderSong walks them.
        for (uint64_t start = 0; start <= lastFrame; start += uint64_t(block))
            takeBlock(events, next, start, block, out);
    } else {
        // Only the blocks that hold an event, at the same block boundaries.
        while (next < events.size()) {
            const uint64_t start = events[next].frame / uint64_t(block) * uint64_t(block);
            takeBlock(events, next, start, block, out);
            if (out.empty()) finding("a block that should hold an event is empty");
        }
    }
    if (next != events.size()) finding("events left over after the last block");

    checkPosition(timeline, 0);
    checkPosition(timeline, songFrames);
    checkPosition(timeline, lastFrame / 2);
    if (!events.empty()) checkPosition(timeline, events[events.size() / 2].frame);
    checkPosition(timeline, UINT64_MAX);
    return 0;
}
