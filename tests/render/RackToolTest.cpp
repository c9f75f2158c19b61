// corvane-render --rack end to end: each part gets the MIDI its channels, tracks and programs
// take, and nothing else; program changes sent to the host; --info of a rack; bad rack files.
#include "RackToolTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MidiBytes.h"

namespace tooltest {
namespace {

using json = nlohmann::json;
using midibytes::header;
using midibytes::Track;

// A format 1 song at 120 bpm, 480 ticks a quarter: every tick is a multiple of 16, so every
// event falls on a whole frame (16 ticks are 735 frames at 44100 Hz), and no two events share a
// tick, so that the order of a part's events is the song's.
struct SongEvent {
    int track;  // from 1
    uint32_t tick;
    int status, data1, data2;
};
const std::vector<std::string> kTrackNames = {"Conductor", "Drums", "Bass", "Keys", "Lead", ""};
const std::vector<SongEvent> kEvents = {
    {4, 0, 0xC2, 1, 0},      // channel 3 to General MIDI program 2
    {2, 16, 0x99, 36, 100},  // channel 10: its program change counts for no `programs`
    {2, 32, 0xC9, 0, 0},
    {3, 48, 0x91, 40, 100},  // channel 2
    {3, 64, 0xB1, 7, 100},
    {4, 80, 0x92, 60, 100},  // held across channel 3's change to program 3
    {2, 112, 0x89, 36, 0},
    {4, 144, 0x93, 64, 90},  // channel 4 on two tracks
    {5, 176, 0x93, 67, 80},
    {5, 208, 0x94, 72, 100},  // channel 5
    {6, 240, 0x95, 48, 100},  // channel 6 on the unnamed track
    {6, 272, 0xE5, 0, 0x40},
    {4, 304, 0x83, 64, 0},
    {5, 336, 0x83, 67, 0},
    {6, 400, 0x85, 48, 0},
    {3, 448, 0x81, 40, 0},
    {2, 496, 0x99, 38, 90},
    {3, 528, 0x91, 43, 80},
    {2, 592, 0x89, 38, 0},
    {3, 880, 0x81, 43, 0},
    {4, 960, 0xC2, 2, 0},  // channel 3 to program 3 (frame 44100)
    {4, 1008, 0xB2, 10, 32},
    {4, 1040, 0x82, 60, 0},  // to the part that got its note on, under program 2
    {4, 1088, 0x92, 62, 100},
    {4, 1200, 0x82, 62, 0},
    {5, 1280, 0x94, 72, 0},  // a note on of velocity 0 ends channel 5's note
};
constexpr uint32_t kEndTick = 1296;

int64_t frameOf(uint32_t tick) {
    return int64_t(tick) * 735 / 16;
}

bool twoBytes(int status) {
    return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0;
}

std::string songBytes() {
    std::string file = header(1, int(kTrackNames.size()), 480);
    for (int t = 1; t <= int(kTrackNames.size()); ++t) {
        Track track;
        const std::string& name = kTrackNames[std::size_t(t - 1)];
        if (!name.empty()) track.at(0, midibytes::bytes({0xFF, 0x03, int(name.size())}) + name);
        if (t == 1) track.tempo(0, 500000);
        uint32_t now = 0;
        for (const SongEvent& e : kEvents) {
            if (e.track != t) continue;
            track.at(e.tick - now, twoBytes(e.status)
                                       ? midibytes::bytes({e.status, e.data1})
                                       : midibytes::bytes({e.status, e.data1, e.data2}));
            now = e.tick;
        }
        track.end(t == 1 ? kEndTick - now : 0);
        file += track.chunk();
    }
    return file;
}

// A part as the tests choose it; it becomes a rack file's entry with tag = its index + 1.
struct Part {
    Part(std::string name, std::vector<int> channels = {}, json tracks = json::array(),
         std::vector<int> programs = {})
        : name(std::move(name)),
          channels(std::move(channels)),
          tracks(std::move(tracks)),
          programs(std::move(programs)) {}

    std::string name;
    std::vector<int> channels;
    json tracks;  // names and numbers
    std::vector<int> programs;

    bool takesRest() const { return channels.empty() && tracks.empty() && programs.empty(); }
    json entry(int tag) const {
        json extra = json::object();
        if (!channels.empty()) extra["channels"] = channels;
        if (!tracks.empty()) extra["tracks"] = tracks;
        if (!programs.empty()) extra["programs"] = programs;
        return recordingPart(name, tag, extra);
    }
};

bool contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool takes(const Part& p, const SongEvent& e, int channel, int program) {
    if (p.takesRest()) return false;
    if (!p.channels.empty() && !contains(p.channels, channel)) return false;
    if (!p.programs.empty() && (channel == 10 || !contains(p.programs, program))) return false;
    if (p.tracks.empty()) return true;
    const std::string& name = kTrackNames[std::size_t(e.track - 1)];
    for (const json& t : p.tracks)
        if ((t.is_string() && !name.empty() && t == name) || (t.is_number() && t == e.track))
            return true;
    return false;
}

std::string logLine(int64_t frame, int status, int data1, int data2) {
    return std::to_string(frame) + " " + std::to_string(status) + " " + std::to_string(data1) +
           " " + std::to_string(data2);
}

// What each part should log, worked out from the song: a channel's program is 1 until its
// first program change, which counts from its own event on; a note off goes where its note on
// went; a part that chooses nothing takes what no other part takes.
struct Expected {
    std::vector<std::vector<std::string>> logs;  // per part
    std::set<int> dropped;                       // channels, 1 to 16
};

Expected expectedSplit(const std::vector<Part>& parts) {
    Expected x;
    x.logs.resize(parts.size());
    std::map<int, int> program;                                  // per channel, 1 when absent
    std::map<std::pair<int, int>, std::vector<std::size_t>> on;  // channel and note: takers
    for (const SongEvent& e : kEvents) {
        const int channel = (e.status & 0x0F) + 1, kind = e.status & 0xF0;
        if (kind == 0xC0) program[channel] = e.data1 + 1;
        const bool noteOff = kind == 0x80 || (kind == 0x90 && e.data2 == 0);
        std::vector<std::size_t> takers;
        if (noteOff) {
            takers = on[{channel, e.data1}];
            on.erase({channel, e.data1});
        } else {
            const int current = program.count(channel) ? program[channel] : 1;
            for (std::size_t i = 0; i < parts.size(); ++i)
                if (takes(parts[i], e, channel, current)) takers.push_back(i);
            for (std::size_t i = 0; i < parts.size() && takers.empty(); ++i)
                if (parts[i].takesRest()) takers.push_back(i);
            if (kind == 0x90) on[{channel, e.data1}] = takers;
        }
        if (takers.empty()) x.dropped.insert(channel);
        for (std::size_t i : takers)
            x.logs[i].push_back(
                logLine(frameOf(e.tick), e.status, e.data1, twoBytes(e.status) ? 0 : e.data2));
    }
    return x;
}

struct SplitCase {
    const char* name;
    std::vector<Part> parts;
    // Lines a part's log must hold, written out by hand so that the worked-out split above is
    // itself checked: part index and line.
    std::vector<std::pair<std::size_t, std::string>> spot;
};

TEST_F(RackTool, EachPartGetsTheMidiItTakesAndNothingElse) {
    writeFile(path("song.mid"), songBytes());
    const SplitCase cases[] = {
        {"channels",
         {{"drums", {10}}, {"bass", {2}}, {"keys", {3, 4}}, {"rest"}},
         {{0, logLine(1470, 0xC9, 0, 0)}, {3, logLine(frameOf(240), 0x95, 48, 100)}}},
        // Bass and the unnamed track go to no part: channels 2 and 6 are dropped.
        {"tracks by name", {{"keys", {}, {"Keys"}}, {"lead", {}, {"Lead", "Drums"}}}, {}},
        {"tracks by number and name",
         {{"keys", {}, {4}}, {"others", {}, {"Drums", 6}}, {"rest"}},
         {{1, logLine(frameOf(272), 0xE5, 0, 0x40)}}},
        {"programs",
         {{"two", {}, json::array(), {2}},
          {"three", {}, json::array(), {3}},
          {"one", {}, json::array(), {1}},
          {"rest"}},
         {{0, logLine(0, 0xC2, 1, 0)},
          {0, logLine(47775, 0x82, 60, 0)},
          {1, logLine(44100, 0xC2, 2, 0)},
          {3, logLine(frameOf(16), 0x99, 36, 100)}}},
        // Kinds given together must all match. Keys' channel 4 is taken by two parts: a part
        // takes what it matches, whatever other parts take.
        {"kinds combined",
         {{"keys-four", {4}, {"Keys"}},
          {"four", {4}, json::array(), {1}},
          {"lead-five", {5}, {"Lead"}, {1}},
          {"rest"}},
         {{1, logLine(frameOf(176), 0x93, 67, 80)}, {0, logLine(frameOf(144), 0x93, 64, 90)}}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        clearLogs();
        json entries = json::array();
        for (std::size_t i = 0; i < c.parts.size(); ++i)
            entries.push_back(c.parts[i].entry(int(i + 1)));
        writeRack(entries);
        const ToolRun r = runLogged({"song.mid", "out.wav", "--rack", "rack.json", "--block", "512",
                                     "--tail", "0", "--quiet"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Expected x = expectedSplit(c.parts);
        if (x.dropped.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_TRUE(oneErrorLine(r, {"warning", "channel"}));
            for (int channel : x.dropped)
                EXPECT_TRUE(hasWord(r.err, std::to_string(channel)))
                    << "channel " << channel << " in: " << r.err;
        }
        std::size_t logged = 0;
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            EXPECT_EQ(logOf(int(i + 1)), x.logs[i]) << "part " << c.parts[i].name;
            logged += !x.logs[i].empty();
        }
        for (const auto& [index, line] : c.spot) {
            const std::vector<std::string> log = logOf(int(index + 1));
            EXPECT_NE(std::find(log.begin(), log.end(), line), log.end())
                << line << " not in part " << c.parts[index].name;
        }
        EXPECT_EQ(logCount(), logged);
        EXPECT_EQ(files(), (std::set<std::string>{"song.mid", "rack.json", "out.wav"}));
    }
}

// Channel 3's program changes select the instance's program at the start of the block that
// holds them (blocks of 512: frame 0, and 44100 in the block from 44032), and reach it as MIDI
// no more.
TEST_F(RackTool, ProgramChangesGoToTheHostOnRequest) {
    writeFile(path("song.mid"), songBytes());
    writeRack({recordingPart("keys", 1, {{"channels", {3}}, {"program_changes", "host"}}),
               recordingPart("rest", 2, {{"program_changes", "midi"}})});
    const ToolRun r = runLogged(
        {"song.mid", "out.wav", "--rack", "rack.json", "--block", "512", "--tail", "0", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(logOf(1), (std::vector<std::string>{
                            "program 1 0", logLine(3675, 0x92, 60, 100), "program 2 44032",
                            logLine(46305, 0xB2, 10, 32), logLine(47775, 0x82, 60, 0),
                            logLine(49980, 0x92, 62, 100), logLine(55125, 0x82, 62, 0)}));
    EXPECT_EQ(logOf(2), expectedSplit({Part("keys", {3}), Part("rest")}).logs[1]);
}

TEST_F(RackTool, InfoNamesEachPartWhatItTakesAndItsPlugin) {
    writeRack({recordingPart("drumkit", 1, {{"channels", {10}}}),
               recordingPart("lowend", 2, {{"tracks", {"Bass", 6}}}, RECORDING_MONO_PLUGIN_PATH),
               recordingPart("chords", 3, {{"programs", {33}}}), recordingPart("leftover", 4)});
    const ToolRun r = run({"--info", "--rack", "rack.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    struct Shown {
        std::string name, plugin;
        std::vector<std::string> words;  // beside the plug-in
        std::vector<int> numbers;
    };
    const Shown shown[] = {{"drumkit", RECORDING_PLUGIN_PATH, {"channel"}, {10}},
                           {"lowend", RECORDING_MONO_PLUGIN_PATH, {"track", "Bass"}, {6}},
                           {"chords", RECORDING_PLUGIN_PATH, {"program"}, {33}},
                           {"leftover", RECORDING_PLUGIN_PATH, {"other"}, {}}};
    // A part's text runs from its name to the next part's.
    std::size_t at = 0;
    for (std::size_t i = 0; i < std::size(shown); ++i) {
        const Shown& s = shown[i];
        at = r.out.find(s.name, at);
        ASSERT_NE(at, std::string::npos) << s.name << " not in:\n" << r.out;
        const std::size_t end =
            i + 1 < std::size(shown) ? r.out.find(shown[i + 1].name, at) : std::string::npos;
        std::string text = r.out.substr(at, end == std::string::npos ? end : end - at);
        const std::size_t plugin = text.find(s.plugin);
        EXPECT_NE(plugin, std::string::npos) << s.plugin << " not in:\n" << text;
        if (plugin != std::string::npos) text.erase(plugin, s.plugin.size());
        for (const std::string& w : s.words)
            EXPECT_NE(text.find(w), std::string::npos) << w << " not in:\n" << text;
        for (int n : s.numbers)
            EXPECT_TRUE(hasWord(text, std::to_string(n))) << n << " not in:\n" << text;
    }
    EXPECT_EQ(files(), std::set<std::string>{"rack.json"});
}

TEST_F(RackTool, BadRackFilesAreRefusedNamingTheFileAndTheField) {
    writeFile(path("song.mid"), midibytes::oneNote(0, 240));
    const json part = recordingPart("bass", 1);
    auto with = [&](json extra) {
        json p = part;
        p.update(extra);
        return json{{"parts", {p}}}.dump();
    };
    json unnamed = part;
    unnamed.erase("name");
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> words;  // beside rack.json
    };
    const Case cases[] = {
        {"not JSON", "{\"parts\": [", {"JSON"}},
        {"no parts", "{}", {"parts"}},
        {"an empty list of parts", "{\"parts\": []}", {"parts"}},
        {"a part without a name", json{{"parts", {unnamed}}}.dump(), {"name"}},
        {"an empty name", with({{"name", ""}}), {"name"}},
        {"two parts of one name", json{{"parts", {part, part}}}.dump(), {"bass"}},
        {"a name with a slash", with({{"name", "a/b"}}), {"a/b"}},
        {"an unknown field", with({{"volume", 1}}), {"volume"}},
        {"channel 0", with({{"channels", {0}}}), {"channels"}},
        {"channel 17", with({{"channels", {1, 17}}}), {"channels"}},
        {"program 0", with({{"programs", {0}}}), {"programs"}},
        {"program 129", with({{"programs", {129}}}), {"programs"}},
        {"pan beyond 1", with({{"pan", 1.5}}), {"pan"}},
        {"pan below -1", with({{"pan", -1.01}}), {"pan"}},
        {"program changes neither midi nor host",
         with({{"program_changes", "both"}}),
         {"program_changes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("rack.json"), c.text);
        const ToolRun r = run({"song.mid", "out.wav", "--rack", "rack.json", "--quiet"});
        EXPECT_EQ(r.status, 2) << r.err;
        std::vector<std::string> words = {"rack.json"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        EXPECT_TRUE(oneErrorLine(r, words));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(files(), (std::set<std::string>{"song.mid", "rack.json"}));
    }
}

}  // namespace
}  // namespace tooltest
