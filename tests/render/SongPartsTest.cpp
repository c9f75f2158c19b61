// A song split into a rack's parts: what each selector takes, what nobody takes, and the note
// offs and program changes that must not follow the selectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MidiBytes.h"
#include "MidiFile.h"
#include "SongParts.h"

namespace {

using midibytes::header;
using midibytes::Track;
using render::PartSelector;
using render::SongSplit;

render::MidiSong songOf(const std::string& file) {
    const render::MidiParse parse =
        render::parseMidiFile(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    EXPECT_TRUE(parse.ok) << parse.error;
    return parse.song;
}

// Every event stands at a tick of its own, so a part's events are told by their ticks.
std::vector<uint64_t> ticksOf(const render::MidiSong& song) {
    std::vector<uint64_t> ticks;
    for (const render::ChannelEvent& e : song.events) ticks.push_back(e.tick);
    return ticks;
}

// Three tracks: "Piano" plays channel 1 and moves it from program 1 to 33 at tick 9; "Drums"
// plays channel 10 and sends it program 33 too; the third, unnamed, plays channels 2 and 3.
render::MidiSong threeTracks() {
    const std::string file = header(1, 3, 480) +
                             Track()
                                 .name(0, "Piano")
                                 .tempo(0, 500000)
                                 .at(0, {0x90, 60, 100})
                                 .at(4, {0x80, 60, 0})
                                 .at(5, {0xC0, 32})
                                 .at(1, {0x90, 40, 100})
                                 .at(1, {0xB0, 7, 90})
                                 .at(1, {0x90, 40, 0})
                                 .end()
                                 .chunk() +
                             Track()
                                 .name(0, "Drums")
                                 .at(1, {0x99, 36, 100})
                                 .at(4, {0xC9, 32})
                                 .at(1, {0x89, 36, 0})
                                 .at(7, {0x99, 38, 100})
                                 .at(1, {0x89, 38, 0})
                                 .end(6)
                                 .chunk() +
                             Track()
                                 .at(2, {0x91, 50, 100})
                                 .at(1, {0x92, 52, 100})
                                 .at(4, {0x81, 50, 0})
                                 .at(1, {0x82, 52, 0})
                                 .end()
                                 .chunk();
    return songOf(file);
}

PartSelector channels(std::vector<int> list) {
    PartSelector s;
    s.channels = std::move(list);
    return s;
}
PartSelector programs(std::vector<int> list) {
    PartSelector s;
    s.programs = std::move(list);
    return s;
}
PartSelector trackNumbers(std::vector<int> list) {
    PartSelector s;
    s.trackNumbers = std::move(list);
    return s;
}
PartSelector trackNames(std::vector<std::string> list) {
    PartSelector s;
    s.trackNames = std::move(list);
    return s;
}
PartSelector both(PartSelector a, const PartSelector& b) {
    a.channels.insert(a.channels.end(), b.channels.begin(), b.channels.end());
    a.trackNumbers.insert(a.trackNumbers.end(), b.trackNumbers.begin(), b.trackNumbers.end());
    a.trackNames.insert(a.trackNames.end(), b.trackNames.begin(), b.trackNames.end());
    a.programs.insert(a.programs.end(), b.programs.begin(), b.programs.end());
    return a;
}

struct SplitCase {
    const char* name;
    std::vector<PartSelector> selectors;
    std::vector<std::vector<uint64_t>> parts;  // each part's events, by tick
    uint64_t dropped;
    std::vector<int> droppedChannels;
};

TEST(SongParts, EachSelectorTakesItsEventsAndTheRestGoToDefaultPartsOrAreDropped) {
    const render::MidiSong song = threeTracks();
    ASSERT_EQ(song.events.size(), 15u);
    const std::vector<uint64_t> channel1 = {0, 4, 9, 10, 11, 12}, channel10 = {1, 5, 6, 13, 14};
    const std::vector<uint64_t> track3 = {2, 3, 7, 8}, program33 = {9, 10, 11, 12};
    const std::vector<SplitCase> cases = {
        {"channels", {channels({1}), channels({10, 16})}, {channel1, channel10}, 4, {2, 3}},
        {"a track by name", {trackNames({"Drums"})}, {channel10}, 10, {1, 2, 3}},
        {"a track by number", {trackNumbers({3})}, {track3}, 11, {1, 10}},
        {"tracks by number or name",
         {both(trackNumbers({3}), trackNames({"Piano"}))},
         {{0, 2, 3, 4, 7, 8, 9, 10, 11, 12}},
         5,
         {10}},
        {"an unnamed track has no name, not even an empty one",
         {trackNames({""})},
         {{}},
         15,
         {1, 2, 3, 10}},
        // The program change itself belongs to the new program; channel 10 has none, whatever
        // it is sent.
        {"programs, following the program change",
         {programs({1}), programs({33})},
         {{0, 2, 3, 4, 7, 8}, program33},
         5,
         {10}},
        {"kinds given together must all match",
         {both(trackNumbers({3}), channels({3})), both(channels({1, 2}), programs({33}))},
         {{3, 8}, program33},
         9,
         {1, 2, 10}},
        {"parts that overlap both take",
         {channels({1}), programs({33})},
         {channel1, program33},
         9,
         {2, 3, 10}},
        {"a default part takes what no selector takes",
         {channels({10}), PartSelector{}, both(channels({1}), programs({33})), PartSelector{}},
         {channel10, {0, 2, 3, 4, 7, 8}, program33, {0, 2, 3, 4, 7, 8}},
         0,
         {}},
        {"a default part alone takes everything",
         {PartSelector{}},
         {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
         0,
         {}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SongSplit split = render::splitSong(song, c.selectors);
        ASSERT_EQ(split.parts.size(), c.parts.size());
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            const render::MidiSong& part = split.parts[i].song;
            EXPECT_EQ(ticksOf(part), c.parts[i]) << "part " << i;
            EXPECT_EQ(part.lastEventTick, c.parts[i].empty() ? 0 : c.parts[i].back());
            EXPECT_TRUE(split.parts[i].selects.empty());
            // Every part lasts as the song does, on the song's clock.
            EXPECT_EQ(part.endTick, 20u);
            EXPECT_EQ(part.division.ticksPerQuarter, 480);
            EXPECT_EQ(part.format, 1);
            EXPECT_EQ(part.trackCount, 3);
            EXPECT_EQ(part.tempos.size(), 1u);
            EXPECT_EQ(part.trackNames, song.trackNames);
        }
        EXPECT_EQ(split.dropped, c.dropped);
        EXPECT_EQ(split.droppedChannels, c.droppedChannels);
    }
}

// Struck under program 1 and released under program 33, a note ends in the part that played
// it; a key struck twice is released in the order it was struck, and a note dropped at its
// start stays dropped at its end.
TEST(SongParts, ANoteOffGoesWhereItsNoteOnWent) {
    const render::MidiSong song = songOf(header(0, 1, 480) + Track()
                                                                 .at(0, {0x90, 60, 100})
                                                                 .at(0, {0x90, 62, 100})
                                                                 .at(1, {0xC0, 32})
                                                                 .at(1, {0x90, 60, 0})
                                                                 .at(1, {0x90, 62, 90})
                                                                 .at(1, {0x80, 62, 0})
                                                                 .at(1, {0x80, 62, 0})
                                                                 .at(1, {0x80, 65, 0})
                                                                 .end()
                                                                 .chunk());
    // The note off without a note on (key 65) follows the program like any event.
    const std::vector<uint64_t> second = {1, 3, 5, 6};
    {
        SCOPED_TRACE("two parts by program");
        const SongSplit split = render::splitSong(song, {programs({1}), programs({33})});
        ASSERT_EQ(ticksOf(split.parts[0].song), (std::vector<uint64_t>{0, 0, 2, 4}));
        const int keys[] = {60, 62, 60, 62};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(split.parts[0].song.events[i].bytes[1], keys[i]) << i;
        EXPECT_EQ(ticksOf(split.parts[1].song), second);
        EXPECT_EQ(split.dropped, 0u);
    }
    {
        SCOPED_TRACE("nobody took the first notes");
        const SongSplit split = render::splitSong(song, {programs({33})});
        EXPECT_EQ(ticksOf(split.parts[0].song), second);
        EXPECT_EQ(split.dropped, 4u);
        EXPECT_EQ(split.droppedChannels, std::vector<int>{1});
    }
}

// A part that hands program changes to the host gets them as selects of its own, at the
// change's tick with the message's program; others still get them as MIDI.
TEST(SongParts, ProgramChangesToTheHostBecomeSelects) {
    const render::MidiSong song = songOf(header(0, 1, 480) + Track()
                                                                 .at(0, {0xC0, 5})
                                                                 .at(0, {0xC1, 5})
                                                                 .at(1, {0x90, 60, 100})
                                                                 .at(1, {0x91, 60, 100})
                                                                 .at(1, {0xC0, 0})
                                                                 .at(1, {0xC0, 7})
                                                                 .end()
                                                                 .chunk());
    PartSelector hosted = channels({1});
    hosted.programChangesToHost = true;
    PartSelector sixOnHost = programs({6});
    sixOnHost.programChangesToHost = true;
    const SongSplit split = render::splitSong(song, {hosted, channels({2}), sixOnHost});
    ASSERT_EQ(split.parts.size(), 3u);
    EXPECT_EQ(ticksOf(split.parts[0].song), std::vector<uint64_t>{1});
    ASSERT_EQ(split.parts[0].selects.size(), 3u);
    const uint64_t ticks[] = {0, 3, 4};
    const int numbers[] = {5, 0, 7};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(split.parts[0].selects[i].tick, ticks[i]) << i;
        EXPECT_EQ(split.parts[0].selects[i].program, numbers[i]) << i;
    }
    EXPECT_EQ(ticksOf(split.parts[1].song), (std::vector<uint64_t>{0, 2}));
    EXPECT_TRUE(split.parts[1].selects.empty());
    // Program 6 holds on channel 1 from tick 0 to 3 and on channel 2 throughout.
    EXPECT_EQ(ticksOf(split.parts[2].song), (std::vector<uint64_t>{1, 2}));
    ASSERT_EQ(split.parts[2].selects.size(), 2u);
    EXPECT_EQ(split.parts[2].selects[0].tick, 0u);
    EXPECT_EQ(split.parts[2].selects[1].tick, 0u);
    EXPECT_EQ(split.parts[2].selects[1].program, 5);
    EXPECT_EQ(split.dropped, 0u);
}

}  // namespace
