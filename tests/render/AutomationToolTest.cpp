// --automation end to end: a step takes effect on its exact frame at any block size, in Corvane
// as VST 2.4 and as LV2; a ramp's values on the frames it sets them; the errors of bad files;
// automation in a manifest's job and in a rack's part.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "MidiBytes.h"
#include "RackToolTest.h"

namespace tooltest {
namespace {

using json = nlohmann::json;
using midibytes::header;
using midibytes::Track;

// A4 held from the start for 2.5 s (120 bpm, 480 ticks a quarter).
const std::string kHeldNote = midibytes::oneNote(0, 2400);

// The first frame where two renders differ on any channel; -1 when they do not.
int64_t firstDifference(const Wav& a, const Wav& b) {
    const int64_t frames = a.frames < b.frames ? a.frames : b.frames;
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < a.channels && c < b.channels; ++c)
            if (a.at(f, c) != b.at(f, c)) return f;
    return a.frames == b.frames ? -1 : frames;
}

TEST_F(ToolTest, AStepChangesTheOutputFirstOnItsFrameAtAnyBlockSize) {
    writeFile(path("song.mid"), kHeldNote);
    writeFile(path("volume.csv"), "time,parameter,value\n1.0,Volume,0.3\n");
    writeFile(path("volume.json"), R"([{"time": 1.0, "parameter": "volume", "value": 0.3}])");
    struct Plugin {
        const char* name;
        std::vector<std::string> args, env;
        const char* automation;
    };
    std::vector<Plugin> plugins = {{"VST 2.4", {}, {}, "volume.csv"}};
#ifdef CORVANE_LV2_BUNDLE_PATH
    plugins.push_back({"LV2",
                       {"--plugin", CORVANE_LV2_BUNDLE_PATH},
                       {std::string("LV2_PATH=") + CORVANE_LV2_DIR},
                       "volume.json"});
#endif
    for (const Plugin& plugin : plugins)
        for (const char* block : {"64", "512", "1000", "4096"}) {
            SCOPED_TRACE(std::string(plugin.name) + ", block " + block);
            std::vector<std::string> args = {"song.mid", "plain.wav", "--block", block,
                                             "--tail",   "0.1",       "--quiet"};
            args.insert(args.end(), plugin.args.begin(), plugin.args.end());
            ToolRun r = run(args, plugin.env);
            ASSERT_EQ(r.status, 0) << r.err;
            args[1] = "automated.wav";
            args.insert(args.end(), {"--automation", plugin.automation});
            r = run(args, plugin.env);
            ASSERT_EQ(r.status, 0) << r.err;
            const Wav plain = readWav(path("plain.wav")),
                      automated = readWav(path("automated.wav"));
            EXPECT_EQ(plain.frames, automated.frames);
            EXPECT_EQ(firstDifference(plain, automated), 44100);
        }
}

// Level (the recording instrument's parameter that logs each set with its frame) ramps up
// from 0 to 1 by 10 ms, down to 0.25 by beat 1 (0.5 s), and is set twice on one frame: the
// later line wins. Blocks of 100 frames are cut at every change; the note off inside one of
// them still lands on its frame.
TEST_F(RackTool, ARampSetsItsValuesOnItsFramesAndReachesItsEnd) {
    writeFile(path("song.mid"), header(0, 1, 480) + Track()
                                                        .tempo(0, 500000)
                                                        .at(0, {0x90, 69, 100})
                                                        .at(100, {0x80, 69, 0})
                                                        .end(1100)
                                                        .chunk());
    writeFile(path("level.csv"),
              "\xEF\xBB\xBFtime,parameter,value,shape\r\n"
              "# up, then down to beat 1\n"
              "0,Level,0\n"
              "\n"
              "0.01,\"Level\",1,linear\n"
              "1b,Level,0.25,linear\n"
              "0.6,Level,0.1\n"
              "0.6,Level,0.2,step\n");
    const ToolRun r =
        runLogged({"song.mid", "out.wav", "--plugin", RECORDING_PLUGIN_PATH, "--param", "Tag=0.05",
                   "--block", "100", "--automation", "level.csv", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::pair<uint64_t, float>> expected = {{0, 0.0f}};
    auto ramp = [&](uint64_t f0, double v0, uint64_t f1, double v1) {
        for (uint64_t f = f0 + 32; f < f1; f += 32)
            expected.push_back({f, float(v0 + (v1 - v0) * double(f - f0) / double(f1 - f0))});
        expected.push_back({f1, float(v1)});
    };
    ramp(0, 0.0, 441, 1.0);
    ramp(441, 1.0, 22050, 0.25);
    expected.push_back({26460, 0.1f});
    expected.push_back({26460, 0.2f});

    std::vector<std::pair<uint64_t, float>> levels;
    std::vector<std::string> midi;
    for (const std::string& line : logOf(5)) {
        if (line.rfind("level ", 0) == 0) {
            char* end = nullptr;
            const uint64_t frame = std::strtoull(line.c_str() + 6, &end, 10);
            levels.push_back({frame, std::strtof(end, nullptr)});
        } else if (line.rfind("program", 0) != 0) {
            midi.push_back(line);
        }
    }
    EXPECT_EQ(levels, expected);
    // 100 ticks are 4593.75 frames: the note off is on frame 4594, inside a cut block.
    EXPECT_EQ(midi, (std::vector<std::string>{"0 144 69 100", "4594 128 69 0"}));
}

TEST_F(ToolTest, BadAutomationFilesAreRefusedWithTheirLine) {
    writeFile(path("song.mid"), kHeldNote);
    writeFile(path("smpte.mid"),
              header(0, 1, midibytes::smpte(25, 40)) +
                  Track().at(0, {0x90, 60, 100}).at(500, {0x80, 60, 0}).end().chunk());
    const struct {
        const char* file;
        const char* text;
        std::vector<std::string> words;
        const char* song = "song.mid";
    } cases[] = {
        {"bad.csv", "x,Cutoff,0.5\n", {"bad.csv:1:", "the time must be seconds", "\"x\""}},
        {"bad.csv", "# from 0\n-1,Cutoff,0.5\n", {"bad.csv:2:", "the time must be seconds"}},
        {"bad.csv", "1,Cutoff,0.5,smooth\n", {"bad.csv:1:", "step or linear", "\"smooth\""}},
        {"bad.csv", "time,parameter,value\n1,Cutoff\n", {"bad.csv:2:", "expected", "2 fields"}},
        {"bad.csv", "1,Cutoff,high\n", {"bad.csv:1:", "the value must be a number"}},
        {"bad.csv", "1,\"Cutoff,0.5\n", {"bad.csv:1:", "quoted value is not closed"}},
        {"bad.csv",
         "0,Cutoff,0.5\n\n1,Cutoff,1.5\n",
         {"bad.csv:3:", "the value must be from 0 to 1 (the range of Cutoff)"}},
        {"bad.csv", "0,Cutoff,0.5\n1,Nope,0.5\n", {"bad.csv:2:", "no parameter named Nope"}},
        {"bad.csv",
         "0,Volume,0.5\n1,Cutoff,0.5,linear\n",
         {"bad.csv:2:", "a linear ramp needs an earlier point of Cutoff"}},
        {"bad.csv", "1b,Cutoff,0.5\n", {"bad.csv:1:", "SMPTE"}, "smpte.mid"},
        {"bad.json",
         R"([{"time": 0, "parameter": "Cutoff", "value": 0.5}, {"time": "1x", "parameter": "Cutoff", "value": 1}])",
         {"bad.json: item 2:", "the time must be"}},
        {"bad.json", R"({"time": 0})", {"bad.json:", "JSON array"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(path(c.file), c.text);
        const ToolRun r = run({c.song, "out.wav", "--automation", c.file, "--quiet"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(oneErrorLine(r, c.words)) << r.err;
        EXPECT_EQ(files().count("out.wav"), 0u);
        std::remove(path(c.file).c_str());
    }
    // A file that is not there is not the user's syntax to fix.
    const ToolRun r = run({"song.mid", "out.wav", "--automation", "missing.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(oneErrorLine(r, {"missing.csv", "No such file"}));
}

// A manifest's job: its automation file beside the manifest, named in the report, and its
// contents part of what a resumed run compares.
TEST_F(RackTool, ABatchJobFollowsItsAutomationFile) {
    writeFile(path("song.mid"), kHeldNote);
    std::filesystem::create_directory(path("jobs"));
    writeFile(path("jobs/level.csv"), "0.5,Level,0.75\n");
    writeFile(path("jobs/jobs.jsonl"), json{{"input", "../song.mid"},
                                            {"output", "out.wav"},
                                            {"params", {{"Tag", 0.07}}},
                                            {"automation", "level.csv"}}
                                               .dump() +
                                           "\n");
    const std::vector<std::string> batch = {
        "batch", "--quiet", "--tail", "0.1", "--plugin", RECORDING_PLUGIN_PATH, "jobs/jobs.jsonl"};
    // The report's last record: the journal keeps the runs before it too.
    auto reportStatus = [&]() {
        const std::string text = readFile(path("jobs/jobs.jsonl.report.jsonl"));
        const std::size_t last = text.rfind('\n', text.size() - 2);
        const json line = json::parse(text.substr(last == std::string::npos ? 0 : last + 1));
        EXPECT_EQ(line["automation"], "level.csv");
        return line["status"].get<std::string>();
    };
    ToolRun r = runLogged(batch);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reportStatus(), "done");
    // Every render of the job (the batch may check its instance with a second) sets it there.
    const std::vector<std::string> log = logOf(7);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
              (std::vector<std::string>{"0 144 69 100", "level 22050 0.75", "110250 128 69 0"}));
    r = runLogged(batch);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reportStatus(), "skipped");
    writeFile(path("jobs/level.csv"), "0.5,Level,0.5\n");
    r = runLogged(batch);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reportStatus(), "done");
}

// A rack's part: its automation file beside the rack file, for that part alone; --automation
// for a whole rack is refused, as --param is.
TEST_F(RackTool, ARackPartPlaysItsOwnAutomation) {
    writeFile(path("song.mid"), kHeldNote);
    std::filesystem::create_directory(path("rack"));
    writeFile(path("rack/up.csv"), "0,Level,0.1\n1b,Level,0.3\n");
    writeRack({recordingPart("first", 1, {{"automation", "up.csv"}}),
               recordingPart("second", 2, {{"channels", {2}}})},
              "rack/rack.json");
    ToolRun r =
        runLogged({"song.mid", "mix.wav", "--rack", "rack/rack.json", "--tail", "0.1", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The point on frame 0 is set before the first block, whose events follow.
    EXPECT_EQ(logOf(1), (std::vector<std::string>{"level 0 0.100000001", "0 144 69 100",
                                                  "level 22050 0.300000012", "110250 128 69 0"}));
    EXPECT_TRUE(logOf(2).empty());

    r = runLogged({"song.mid", "mix.wav", "--rack", "rack/rack.json", "--automation", "rack/up.csv",
                   "--quiet"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(oneErrorLine(r, {"--automation", "per part"}));
}

}  // namespace
}  // namespace tooltest
