// Ticks to frames and musical position, and events cut into blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MidiBytes.h"
#include "MidiFile.h"
#include "Schedule.h"
#include "Timeline.h"

namespace {

using midibytes::header;
using midibytes::smpte;
using midibytes::Track;
using render::MidiSong;
using render::Timeline;

// Uses EXPECT because an ASSERT cannot return from a function that has a result. After a parse
// error the test therefore carries on with whatever song came back.
MidiSong song(const std::string& file) {
    const render::MidiParse result =
        render::parseMidiFile(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    EXPECT_TRUE(result.ok) << result.error;
    return result.song;
}

// The track must already be ended by the caller. The division is either ticks per quarter or the
// value from smpte().
MidiSong oneTrack(const Track& track, uint16_t division = 480) {
    return song(header(0, 1, division) + track.chunk());
}

TEST(Timeline, FramesAtTheDefaultTempoRoundHalvesUp) {
    // 480 ticks per quarter at 120 bpm and 44100 Hz: a tick is 735 / 16 = 45.9375 frames.
    const Timeline timeline(oneTrack(Track().end()), 44100);
    EXPECT_EQ(timeline.frameOf(0), 0u);
    // 45.9375 rounds to 46, while tick 16 is exactly 735. Sixteen rounded ticks would give 736.
    EXPECT_EQ(timeline.frameOf(1), 46u);
    EXPECT_EQ(timeline.frameOf(16), 735u);
    EXPECT_EQ(timeline.frameOf(480), 22050u);
    // 1102.5 frames: up, where truncation and rounding to even both give 1102.
    EXPECT_EQ(timeline.frameOf(24), 1103u);
    // 3456000 ticks. Multiplying a tick rounded to 46 frames would be 216000 frames too far by
    // then.
    EXPECT_EQ(timeline.frameOf(480u * 7200), 158760000u);  // an hour
}

TEST(Timeline, TempoChangesAreExactAndDoNotAccumulateRounding) {
    // 120 bpm for two quarters, then 240 bpm.
    const Timeline change(oneTrack(Track().tempo(0, 500000).tempo(960, 250000).end()), 44100);
    EXPECT_EQ(change.frameOf(480), 22050u);
    EXPECT_EQ(change.frameOf(960), 44100u);
    EXPECT_EQ(change.frameOf(1440), 55125u);
    EXPECT_EQ(change.frameOf(1441), 55148u);  // 55147.96875

    // Beats (quarter notes) through the same map: a whole tick as frameOf() gives it, a
    // position between ticks on its nearest frame, an SMPTE file none.
    EXPECT_EQ(change.frameOfQuarters(3.0), 55125u);
    EXPECT_EQ(change.frameOfQuarters(1441.0 / 480.0), change.frameOf(1441));
    EXPECT_EQ(change.frameOfQuarters(2.25), 46856u);               // 44100 + 0.0625 s: 46856.25
    EXPECT_EQ(change.frameOfQuarters(2.0 + 1.0 / 960.0), 44111u);  // 44111.48 at 240 bpm
    EXPECT_EQ(change.frameOfQuarters(1.0 / 960.0), 23u);           // half a tick: 22.96875
    EXPECT_EQ(Timeline(oneTrack(Track().end(), smpte(25, 40)), 44100).frameOfQuarters(1.0), 0u);

    // A tempo event on every tick: each segment starts half-way between frames at times, so
    // rounding per segment would drift by a frame every other tick.
    Track everyTick;
    for (int tick = 0; tick <= 16; ++tick) everyTick.tempo(tick == 0 ? 0 : 1, 500000);
    const Timeline dense(oneTrack(everyTick.end()), 44100);
    EXPECT_EQ(dense.frameOf(8), 368u);  // 367.5
    EXPECT_EQ(dense.frameOf(16), 735u);
    EXPECT_EQ(dense.frameOf(17), 781u);  // 780.9375

    // At one tick the last tempo wins; an odd tempo over ten hours stays exact.
    const Timeline overridden(oneTrack(Track().tempo(0, 1000000).tempo(0, 333333).end()), 44100);
    EXPECT_EQ(overridden.frameOf(17280000), 529199471u);  // 529199470.8
}

TEST(Timeline, SmpteDivisionsIgnoreTheTempoMap) {
    struct Case {
        int fps, ticksPerFrame;
        uint64_t tick, frame;
    };
    // For the rows with 24 and 30 frames a second, 24 * 10 = 240 and 30 * 80 = 2400 ticks make
    // exactly one second.
    const Case cases[] = {
        {25, 40, 500, 22050},    // 1000 ticks a second
        {25, 40, 5, 221},        // 220.5
        {24, 10, 240, 44100},    //
        {30, 80, 2400, 44100},   //
        {29, 100, 3000, 44144},  // 29.97 frames a second: 3000 ticks are 1.001 s
        {29, 100, 2997, 44100},  // 0.999999 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fps) + " fps, tick " + std::to_string(c.tick));
        // One tempo change lies at tick 0 and one at tick 100, so most rows would cross both if
        // the map were used.
        const Timeline timeline(oneTrack(Track().tempo(0, 250000).tempo(100, 2000000).end(),
                                         smpte(c.fps, c.ticksPerFrame)),
                                44100);
        EXPECT_EQ(timeline.frameOf(c.tick), c.frame);
    }
}

TEST(Timeline, PositionFollowsTempoAndSignatureChanges) {
    // 3/4 at 120 bpm, 60 bpm from quarter 2, 6/8 from quarter 6 (five seconds in).
    const Timeline timeline(oneTrack(Track()
                                         .signature(0, 3, 2)
                                         .tempo(0, 500000)
                                         .tempo(960, 1000000)
                                         .signature(1920, 6, 3)
                                         .end()),
                            44100);
    struct Case {
        double seconds, quarters, tempo, barStart;
        int numerator, denominator;
        double bar;
    };
    const Case cases[] = {
        {0.0, 0.0, 120, 0, 3, 4, 0}, {0.25, 0.5, 120, 0, 3, 4, 0}, {1.5, 2.5, 60, 0, 3, 4, 0},
        {2.5, 3.5, 60, 3, 3, 4, 1},  {5.0, 6.0, 60, 6, 6, 8, 2},   {6.75, 7.75, 60, 6, 6, 8, 2},
        {9.5, 10.5, 60, 9, 6, 8, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const Timeline::Position at = timeline.positionAt(uint64_t(c.seconds * 44100));
        EXPECT_NEAR(at.quarters, c.quarters, 1e-9);
        EXPECT_DOUBLE_EQ(at.tempo, c.tempo);
        EXPECT_NEAR(at.barStartQuarters, c.barStart, 1e-9);
        EXPECT_EQ(at.numerator, c.numerator);
        EXPECT_EQ(at.denominator, c.denominator);
        EXPECT_EQ(at.bar, c.bar);
    }

    // Without metas: 4/4 at 120 bpm.
    const Timeline::Position plain =
        Timeline(oneTrack(Track().end()), 44100).positionAt(3 * 44100 + 22050);
    EXPECT_NEAR(plain.quarters, 7.0, 1e-9);
    EXPECT_DOUBLE_EQ(plain.tempo, 120.0);
    EXPECT_NEAR(plain.barStartQuarters, 4.0, 1e-9);
    EXPECT_EQ(plain.bar, 1.0);
    EXPECT_EQ(plain.numerator, 4);
    EXPECT_EQ(plain.denominator, 4);
}

// Note numbers count up from 60 in list order, so a test can tell which event it got back. List
// the frames in ascending order, as the walk through the blocks expects.
std::vector<render::ScheduledEvent> at(std::initializer_list<uint64_t> frames) {
    std::vector<render::ScheduledEvent> events;
    uint8_t note = 60;
    for (uint64_t frame : frames) events.push_back({frame, {0x90, note++, 100}});
    return events;
}

TEST(EventsForBlock, GivesEachEventItsOffsetInTheBlockHoldingIt) {
    const auto events = at({0, 511, 512, 1023, 1030, 5000});
    struct Block {
        uint64_t start;
        std::vector<int32_t> deltas;
        std::vector<int> notes;
    };
    const Block blocks[] = {
        {0, {0, 511}, {60, 61}}, {512, {0, 511}, {62, 63}}, {1024, {6}, {64}},
        {1536, {}, {}},          {4608, {392}, {65}},       {5120, {}, {}},
    };
    std::size_t next = 0;
    std::vector<render::BlockEvent> out;
    for (const Block& b : blocks) {
        SCOPED_TRACE(b.start);
        render::eventsForBlock(events, next, b.start, 512, out);
        ASSERT_EQ(out.size(), b.deltas.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].offset, b.deltas[i]);
            EXPECT_EQ(out[i].size, 3);
            EXPECT_EQ(out[i].bytes[0], 0x90);
            EXPECT_EQ(out[i].bytes[1], b.notes[i]);
            EXPECT_EQ(out[i].bytes[2], 100);
        }
    }
    EXPECT_EQ(next, events.size());
}

TEST(EventsForBlock, SchedulesTheSongsMessagesOnTheirFrames) {
    const MidiSong s =
        oneTrack(Track().at(24, {0x90, 60, 100}).at(0, {0xC1, 5}).at(456, {0x80, 60, 0}).end());
    const auto events = render::scheduleEvents(s, Timeline(s, 44100));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].frame, 1103u);
    EXPECT_EQ(events[1].frame, 1103u);
    EXPECT_EQ(events[2].frame, 22050u);
    EXPECT_EQ(std::vector<int>(events[1].bytes, events[1].bytes + 3),
              (std::vector<int>{0xC1, 5, 0}));
    EXPECT_EQ(std::vector<int>(events[2].bytes, events[2].bytes + 3),
              (std::vector<int>{0x80, 60, 0}));

    // A program change is two bytes long on the way to the plug-in.
    std::size_t next = 0;
    std::vector<render::BlockEvent> out;
    render::eventsForBlock(events, next, 1024, 512, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size, 3);
    EXPECT_EQ(out[1].size, 2);
}

}  // namespace
