// The Standard MIDI File reader on small hand-built files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MidiBytes.h"
#include "MidiFile.h"

namespace {

using midibytes::bytes;
using midibytes::header;
using midibytes::smpte;
using midibytes::Track;
using render::MidiParse;

// The casts only change how the bytes are typed, and passing size() keeps the zero bytes these
// files are full of. Several tests pass a temporary string that dies at the end of the statement
// and then read the result, so a MidiParse must not point back into the file's bytes.
MidiParse parse(const std::string& file) {
    return render::parseMidiFile(reinterpret_cast<const uint8_t*>(file.data()), file.size());
}

// Header and chunk length are always consistent here, so a refusal of such a file comes from the
// track's events or from the division the test chose.
std::string oneTrack(const Track& track, int format = 0, uint16_t division = 480) {
    return header(format, 1, division) + track.chunk();
}

// Widened to int so that expected values can be written as plain lists such as {0x90 | c, 60 + c,
// 100} and failures print numbers. The length follows e.size, so a two-byte program change does
// not equal a three-byte list.
std::vector<int> bytesOf(const render::ChannelEvent& e) {
    return std::vector<int>(e.bytes, e.bytes + e.size);
}

// One refusal case: the name labels a failure, and the words need only occur somewhere in the
// error, which leaves the rest of its text free to change.
struct Malformed {
    const char* name;
    std::string file;
    const char* words;  // expected in the error text
};

TEST(MidiFile, RefusesMalformedFilesWithAReason) {
    // A sound track to put after a bad header, so that the header alone can cause the refusal. It
    // also serves as the good first track where the second one is missing or bad.
    const std::string ok = Track().at(0, {0x90, 60, 100}).end().chunk();
    // Wraps raw bytes under a length that matches them. An event cut short then ends exactly at
    // the chunk's end, which tests the event checks and not the check of the chunk's length.
    auto track = [](const std::string& body) { return midibytes::chunk("MTrk", body); };
    // The running status cases belong together. A sysex cancels the status, and a meta event after
    // it does not bring it back, so {62, 100} is refused. After a meta event alone the status
    // still holds: {62, 0x90} is read as a note on with data byte 62, and the complaint is about
    // 0x90 in the place of the second data byte.
    const std::vector<Malformed> cases = {
        {"empty", "", "not a MIDI file"},
        {"other format", "RIFF" + midibytes::be(4, 4) + "WAVE", "not a MIDI file"},
        {"header cut", "MThd" + midibytes::be(6, 4) + bytes({0, 0}), "truncated MIDI header"},
        {"header too short", midibytes::chunk("MThd", bytes({0, 0, 0, 1})),
         "truncated MIDI header"},
        {"format 2", header(2, 1, 480) + ok, "format 2"},
        {"format 3", header(3, 1, 480) + ok, "unknown MIDI format 3"},
        {"no tracks", header(0, 0, 480), "no tracks"},
        {"zero ticks per quarter", header(0, 1, 0) + ok, "zero ticks per quarter"},
        {"23 frames per second", header(0, 1, smpte(23, 40)) + ok, "bad SMPTE"},
        {"zero ticks per frame", header(0, 1, smpte(25, 0)) + ok, "bad SMPTE"},
        {"missing track", header(1, 2, 480) + ok, "ends after 1 of 2 tracks"},
        {"chunk header cut", header(0, 1, 480) + "MTr", "truncated chunk header"},
        {"chunk past the end",
         header(0, 1, 480) + "MTrk" + midibytes::be(100, 4) + bytes({0x00, 0x90}),
         "claims 100 bytes, 2 remain"},
        {"data byte first", header(0, 1, 480) + track(bytes({0, 60, 100})),
         "track 1: data byte without a status byte"},
        {"running status after a sysex",
         oneTrack(Track().at(0, {0x90, 60, 100}).at(0, {0xF0, 0x01, 0xF7}).at(0, {62, 100})),
         "data byte without a status byte"},
        {"running status after a meta after a sysex",
         oneTrack(Track()
                      .at(0, {0x90, 60, 100})
                      .at(0, {0xF0, 0x01, 0xF7})
                      .at(0, {0xFF, 0x01, 0x00})
                      .at(0, {62, 100})),
         "data byte without a status byte"},
        {"status in the data after a meta",
         oneTrack(Track().at(0, {0x90, 60, 100}).at(0, {0xFF, 0x01, 0x00}).at(0, {62, 0x90})),
         "status byte 0x90 where a data byte belongs"},
        {"five-byte time", header(0, 1, 480) + track(bytes({0x81, 0x81, 0x81, 0x81, 0x01})),
         "more than four bytes"},
        {"time cut", header(0, 1, 480) + track(bytes({0x81})), "truncated event time"},
        {"event cut after time", header(0, 1, 480) + track(bytes({0x00})),
         "truncated after an event time"},
        {"meta cut", header(0, 1, 480) + track(bytes({0x00, 0xFF})), "truncated meta event"},
        {"meta past the end", header(0, 1, 480) + track(bytes({0x00, 0xFF, 0x01, 0x05, 'a'})),
         "meta event runs past the end"},
        {"zero tempo", oneTrack(Track().tempo(0, 0).end()), "tempo of zero"},
        {"huge denominator", oneTrack(Track().signature(0, 4, 8).end()), "denominator too large"},
        {"sysex past the end", header(0, 1, 480) + track(bytes({0x00, 0xF0, 0x05, 0x7E})),
         "system exclusive runs past the end"},
        {"system common status", oneTrack(Track().at(0, {0xF1, 0x00}).end()),
         "unexpected status byte 0xF1"},
        {"status in the data", oneTrack(Track().at(0, {0x90, 60, 0x80, 0}).end()),
         "status byte 0x80 where a data byte belongs"},
        {"channel message cut", header(0, 1, 480) + track(bytes({0x00, 0x90, 60})),
         "truncated channel message"},
        {"second track bad",
         header(1, 2, 480) + ok + track(bytes({0x00, 0x90, 60, 100, 0x00, 0xF4})),
         "track 2: unexpected status byte 0xF4"},
    };
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.name);
        const MidiParse result = parse(c.file);
        // EXPECT and not ASSERT, so one case that fails does not hide those after it.
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find(c.words), std::string::npos) << result.error;
    }
}

TEST(MidiFile, ReadsChannelMessagesOnEveryChannelWithRunningStatus) {
    Track track;
    // The first note stands at tick 0 and each later one 10 ticks on, so channel 16 plays at tick
    // 150. The status byte changes with every channel, so none of these sixteen uses running
    // status.
    for (int c = 0; c < 16; ++c) track.at(c == 0 ? 0 : 10, {0x90 | c, 60 + c, 100});
    // Only this first event moves time, to 150 + 5 = 155; the rest follow with delta 0 and must
    // keep their file order. Between them they cover the other channel message kinds, with one and
    // with two data bytes.
    track.at(5, {0xB3, 7, 90})
        .at(0, {91, 40})  // running status: controller 91 on channel 4
        .at(0, {0xC5, 12})
        .at(0, {13})  // running status: one data byte
        .at(0, {0xD6, 50})
        .at(0, {0xE7, 0x00, 0x40})
        .at(0, {0xAF, 60, 20})
        .at(0, {0x80, 60, 0})
        .end();
    const MidiParse result = parse(oneTrack(track));
    ASSERT_TRUE(result.ok) << result.error;
    const auto& events = result.song.events;
    // Sixteen note ons and the eight messages after them.
    ASSERT_EQ(events.size(), 24u);
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(events[c].tick, uint64_t(10 * c));
        EXPECT_EQ(bytesOf(events[c]), (std::vector<int>{0x90 | c, 60 + c, 100}));
    }
    // Events sent under running status are expected with their status byte filled in: {91, 40} in
    // the file comes back as {0xB3, 91, 40}, and {13} as {0xC5, 13}.
    const std::vector<std::vector<int>> rest = {{0xB3, 7, 90},  {0xB3, 91, 40}, {0xC5, 12},
                                                {0xC5, 13},     {0xD6, 50},     {0xE7, 0, 0x40},
                                                {0xAF, 60, 20}, {0x80, 60, 0}};
    for (std::size_t i = 0; i < rest.size(); ++i) {
        EXPECT_EQ(events[16 + i].tick, 155u);
        EXPECT_EQ(bytesOf(events[16 + i]), rest[i]) << i;
    }
    EXPECT_EQ(result.song.endTick, 155u);
}

TEST(MidiFile, SysexAndMetaEventsAreNotChannelEvents) {
    const Track track = Track()
                            .at(0, {0xF0, 0x03, 0x7E, 0x7F, 0xF7})
                            .at(0, {0xF7, 0x02, 0x01, 0x02})  // an escape packet
                            .at(0, {0xFF, 0x03, 0x04, 'L', 'e', 'a', 'd'})
                            .at(0, {0xFF, 0x7F, 0x02, 0x00, 0x01})
                            .at(48, {0x90, 60, 100})
                            .at(0, {0xF0, 0x01, 0xF7})
                            .at(0, {0x80, 60, 0})
                            .end(100);
    const MidiParse result = parse(oneTrack(track));
    ASSERT_TRUE(result.ok) << result.error;
    // The two notes alone: neither the sysex and escape packets nor the meta events may leave an
    // entry here.
    ASSERT_EQ(result.song.events.size(), 2u);
    EXPECT_EQ(bytesOf(result.song.events[0]), (std::vector<int>{0x90, 60, 100}));
    EXPECT_EQ(bytesOf(result.song.events[1]), (std::vector<int>{0x80, 60, 0}));
    EXPECT_EQ(result.song.endTick, 148u);  // the end of track counts
    // The two ends differ: the last channel event is at 48, while the end of track stands 100
    // ticks later.
    EXPECT_EQ(result.song.lastEventTick, 48u);
    EXPECT_EQ(result.song.trackNames, std::vector<std::string>{"Lead"});
    // Each note carries its own status byte, so there is no running status to warn about.
    EXPECT_TRUE(result.warnings.empty());
}

// A name is a track's first track-name event, wherever it stands; other text is no name, and a
// chunk that is not a track has no entry.
TEST(MidiFile, NamesEachTrackByItsFirstTrackName) {
    // The header's 4 counts the MTrk chunks only. In turn the tracks test a name that comes after
    // a note, a text event of type 0x01, an empty name followed by another, and a name behind the
    // end of track.
    const std::string file =
        header(1, 4, 480) +
        Track().at(0, {0x90, 60, 100}).name(10, "Bass").name(0, "Later").end().chunk() +
        midibytes::chunk("XFIH", "not a track") +
        Track().at(0, {0xFF, 0x01, 0x04, 'T', 'e', 'x', 't'}).end().chunk() +
        Track().name(0, "").name(0, "Second").end().chunk() +
        Track().end().name(0, "After the end").chunk();
    const MidiParse result = parse(file);
    ASSERT_TRUE(result.ok) << result.error;
    // The third entry is empty because the first name event wins even with no text, so "Second"
    // does not replace it.
    EXPECT_EQ(result.song.trackNames, (std::vector<std::string>{"Bass", "", "", ""}));
    EXPECT_EQ(result.song.events.size(), 1u);
}

// Common players read on where a text event interrupts running status; so do we, saying so
// once, with the track and the byte where it happened.
TEST(MidiFile, CarriesRunningStatusAcrossMetaEventsWithOneWarning) {
    // Eight bytes of body and eight of chunk header, 16 in all, which the offset below has to step
    // over.
    const std::string first = Track().at(0, {0x90, 60, 100}).end().chunk();
    // The status 0xB2 is carried over a meta event twice, at bytes 11 and later, yet one warning
    // is expected, for the first place.
    const Track lenient = Track()
                              .at(0, {0xB2, 7, 90})
                              .at(0, {0xFF, 0x01, 0x02, 'h', 'i'})
                              .at(10, {64, 127})  // byte 11 of the body
                              .at(0, {0xFF, 0x06, 0x00})
                              .at(5, {65, 0})
                              .end();
    const std::string file = header(1, 2, 480) + first + lenient.chunk();
    const MidiParse result = parse(file);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.warnings.size(), 1u);
    // File header 14, first track 16, chunk header 8, then 11 bytes into the body: 49, counted
    // from 0 at the start of the file.
    const std::size_t offset = 14 + first.size() + 8 + 11;
    // Checks the sum itself: the byte there must be controller 64, the data byte found where a
    // status could stand. If the track above is edited, this fails before the warning's text is
    // compared.
    EXPECT_EQ(uint8_t(file[offset]), 64);
    EXPECT_NE(result.warnings[0].find("track 2, byte " + std::to_string(offset) + ": running"),
              std::string::npos)
        << result.warnings[0];
    ASSERT_EQ(result.song.events.size(), 4u);
    // Indices 0 and 1 are the two events at tick 0, one from each track.
    EXPECT_EQ(bytesOf(result.song.events[2]), (std::vector<int>{0xB2, 64, 127}));
    EXPECT_EQ(result.song.events[2].tick, 10u);
    EXPECT_EQ(bytesOf(result.song.events[3]), (std::vector<int>{0xB2, 65, 0}));
    EXPECT_EQ(result.song.events[3].tick, 15u);
}

TEST(MidiFile, MergesFormat1TracksInTimeOrderStableByTrack) {
    // The tempo track has no end event, and the foreign chunk stands between tracks to show that
    // it takes no track number. The second track ends 300 ticks after its notes, well past the
    // third.
    const std::string file =
        header(1, 3, 96) +
        Track().tempo(0, 400000).signature(0, 3, 2).tempo(96, 600000).signature(96, 6, 3).chunk() +
        midibytes::chunk("XFIH", "not a track, skipped") +
        Track().at(10, {0x90, 60, 1}).at(0, {0x90, 61, 2}).end(300).chunk() +
        Track().at(5, {0x91, 62, 3}).at(5, {0x91, 63, 4}).end().chunk();
    const MidiParse result = parse(file);
    ASSERT_TRUE(result.ok) << result.error;
    const render::MidiSong& song = result.song;
    EXPECT_EQ(song.format, 1);
    EXPECT_EQ(song.trackCount, 3);
    EXPECT_FALSE(song.division.smpte);
    EXPECT_EQ(song.division.ticksPerQuarter, 96);
    ASSERT_EQ(song.events.size(), 4u);
    // Sorted by tick, then by track, then by file order: 62 at tick 5 comes first although its
    // track is last, and at tick 10 track 1 gives 60 and 61 before track 2 gives 63. Track numbers
    // count from 0 here, while error texts count from 1.
    const int notes[] = {62, 60, 61, 63};
    const uint64_t ticks[] = {5, 10, 10, 10};
    const uint16_t tracks[] = {2, 1, 1, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(song.events[i].bytes[1], notes[i]) << i;
        EXPECT_EQ(song.events[i].tick, ticks[i]) << i;
        EXPECT_EQ(song.events[i].track, tracks[i]) << i;
    }
    ASSERT_EQ(song.tempos.size(), 2u);
    EXPECT_EQ(song.tempos[0].tick, 0u);
    EXPECT_EQ(song.tempos[0].microsPerQuarter, 400000u);
    EXPECT_EQ(song.tempos[1].tick, 96u);
    EXPECT_EQ(song.tempos[1].microsPerQuarter, 600000u);
    ASSERT_EQ(song.signatures.size(), 2u);
    EXPECT_EQ(song.signatures[0].numerator, 3);
    // The file stores a power of two: 2 gives 4, and 3 in the second signature gives 8.
    EXPECT_EQ(song.signatures[0].denominator, 4);
    // Deltas add up across event kinds: the tempo at 96 and then 96 more.
    EXPECT_EQ(song.signatures[1].tick, 192u);
    EXPECT_EQ(song.signatures[1].numerator, 6);
    EXPECT_EQ(song.signatures[1].denominator, 8);
    // The latest end among the tracks, 10 + 300, and not the last note's tick.
    EXPECT_EQ(song.endTick, 310u);
}

TEST(MidiFile, AcceptsATrackWithoutEndOfTrackAndIgnoresBytesAfterIt) {
    // With no end event, the track ends at its last event, tick 20.
    const MidiParse open = parse(oneTrack(Track().at(0, {0x90, 60, 100}).at(20, {0x80, 60, 0})));
    ASSERT_TRUE(open.ok) << open.error;
    EXPECT_EQ(open.song.events.size(), 2u);
    EXPECT_EQ(open.song.endTick, 20u);

    // The note after the end of track is well formed, so it is missing from the result because of
    // its place alone, and it does not move the end from 7.
    const MidiParse ended = parse(oneTrack(Track().end(7).at(0, {0x90, 60, 100})));
    ASSERT_TRUE(ended.ok) << ended.error;
    EXPECT_TRUE(ended.song.events.empty());
    EXPECT_EQ(ended.song.endTick, 7u);
}

TEST(MidiFile, ReadsSmpteDivisions) {
    for (int fps : {24, 25, 29, 30}) {
        SCOPED_TRACE(fps);
        // The rate is stored as a negative byte above the ticks: 25 and 80 give 0xE7 and 0x50, the
        // word 0xE750. Its top bit sets it apart from ticks per quarter, and the reader must give
        // the rate back as a positive number.
        const MidiParse result = parse(oneTrack(Track().end(), 0, smpte(fps, 80)));
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_TRUE(result.song.division.smpte);
        EXPECT_EQ(result.song.division.framesPerSecond, fps);
        EXPECT_EQ(result.song.division.ticksPerFrame, 80);
    }
}

}  // namespace
