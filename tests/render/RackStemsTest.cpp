// corvane-render --stems end to end: a file per part beside the mix, all of one length, that sum
// to the mix to the bit; a part's gain and pan by their laws; a split by channel without a rack;
// a part that crashes fails the whole render and leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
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

// 120 bpm, 480 ticks a quarter: channel 1 from frame 0 to 22050, channel 2 from 11025 to the
// song's end at 66150.
const std::string kSong = header(0, 1, 480) + Track()
                                                  .tempo(0, 500000)
                                                  .at(0, {0x90, 60, 100})
                                                  .at(240, {0x91, 62, 100})
                                                  .at(240, {0x80, 60, 0})
                                                  .at(960, {0x81, 62, 0})
                                                  .end()
                                                  .chunk();
constexpr int64_t kSongFrames = 66150;

struct Frame {
    float left, right;
};

// The recording instrument's 0.25 after a part's gain and pan: a mono part by the constant-power
// law, a stereo part balanced; in double, rounded to float once.
Frame panned(bool mono, double pan, double gainDb) {
    const double theta = (pan + 1.0) * std::acos(-1.0) / 4.0;
    const double gain = 0.25 * std::pow(10.0, gainDb / 20.0);
    if (mono) return {float(gain * std::cos(theta)), float(gain * std::sin(theta))};
    return {float(gain * std::min(1.0, std::sqrt(2.0) * std::cos(theta))),
            float(gain * std::min(1.0, std::sqrt(2.0) * std::sin(theta)))};
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The stem holds `sound` on frames [from, to) and silence elsewhere.
void expectStem(const Wav& stem, Frame sound, int64_t from, int64_t to) {
    ASSERT_EQ(stem.channels, 2);
    int64_t wrong = 0, first = -1;
    for (int64_t k = 0; k < stem.frames; ++k) {
        const bool on = k >= from && k < to;
        if (stem.at(k, 0) != (on ? sound.left : 0.0f) ||
            stem.at(k, 1) != (on ? sound.right : 0.0f)) {
            if (first < 0) first = k;
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0) << "first at frame " << first << ": " << stem.at(first, 0) << " "
                        << stem.at(first, 1);
}

// The stems summed in their order, in float, are the mix sample for sample.
void expectStemsSumToMix(const std::vector<Wav>& stems, const Wav& mix) {
    ASSERT_EQ(mix.channels, 2);
    for (const Wav& stem : stems) {
        ASSERT_EQ(stem.channels, 2);
        ASSERT_EQ(stem.frames, mix.frames);
        EXPECT_EQ(stem.rate, mix.rate);
    }
    int64_t differing = 0, first = -1;
    for (int64_t k = 0; k < mix.frames; ++k)
        for (int c = 0; c < 2; ++c) {
            float sum = 0.0f;
            for (const Wav& stem : stems) sum += stem.at(k, c);
            if (sum != mix.at(k, c)) {
                if (first < 0) first = k;
                ++differing;
            }
        }
    EXPECT_EQ(differing, 0) << "first at frame " << first;
}

TEST_F(RackTool, StemsSumToTheMixWithEachPartsGainAndPan) {
    writeFile(path("song.mid"), kSong);
    writeRack(
        {recordingPart("mono", 1, {{"channels", {1}}, {"pan", -0.5}}, RECORDING_MONO_PLUGIN_PATH),
         recordingPart("stereo", 2, {{"channels", {2}}, {"pan", 0.3}, {"gain_db", -6}})});
    auto render = [&](const std::string& out, const std::string& stems) {
        const ToolRun r = runLogged(
            {"song.mid", out, "--rack", "rack.json", "--stems", stems, "--tail", "2", "--quiet"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(namesIn(path(stems)), (std::set<std::string>{"mono.wav", "stereo.wav"}));
    };
    render("out.wav", "stems");
    const Wav mix = readWav(path("out.wav"));
    const std::vector<Wav> stems = {readWav(path("stems/mono.wav")),
                                    readWav(path("stems/stereo.wav"))};
    // The mono part falls quiet well within the song; the stereo part at its end, and the half
    // second of quiet after it is the longest tail: every file lasts the song and that.
    EXPECT_EQ(mix.rate, 44100);
    EXPECT_EQ(mix.frames, kSongFrames + 22050);
    expectStemsSumToMix(stems, mix);
    expectStem(stems[0], panned(true, -0.5, 0.0), 0, 22050);
    expectStem(stems[1], panned(false, 0.3, -6.0), 11025, kSongFrames);

    // Parts rendered in parallel give the same bytes every time.
    render("again.wav", "again");
    EXPECT_TRUE(readFile(path("again.wav")) == readFile(path("out.wav")));
    for (const char* name : {"mono.wav", "stereo.wav"})
        EXPECT_TRUE(readFile(path(std::string("again/") + name)) ==
                    readFile(path(std::string("stems/") + name)))
            << name;
    EXPECT_EQ(files(), (std::set<std::string>{"song.mid", "rack.json", "out.wav", "stems",
                                              "again.wav", "again"}));
}

// Without a rack, a part per channel that has events, each an instance of --plugin; a channel
// with only a controller change has a silent stem.
TEST_F(RackTool, StemsWithoutARackSplitTheSongByChannel) {
    writeFile(path("song.mid"), header(0, 1, 480) + Track()
                                                        .tempo(0, 500000)
                                                        .at(0, {0x90, 60, 100})
                                                        .at(96, {0xB4, 7, 100})
                                                        .at(144, {0x92, 64, 100})
                                                        .at(240, {0x80, 60, 0})
                                                        .at(128, {0x9F, 67, 100})
                                                        .at(112, {0x82, 64, 0})
                                                        .at(240, {0x8F, 67, 0})
                                                        .end()
                                                        .chunk());
    const ToolRun r = run({"song.mid", "out.wav", "--plugin", RECORDING_PLUGIN_PATH, "--stems",
                           "stems", "--tail", "0", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(namesIn(path("stems")), (std::set<std::string>{"channel-01.wav", "channel-03.wav",
                                                             "channel-05.wav", "channel-16.wav"}));
    struct Held {
        const char* stem;
        int64_t from, to;
    };
    const Frame full = {0.25f, 0.25f};
    std::vector<Wav> stems;
    for (const Held& h : {Held{"channel-01.wav", 0, 22050}, Held{"channel-03.wav", 11025, 33075},
                          Held{"channel-05.wav", 0, 0}, Held{"channel-16.wav", 27930, 44100}}) {
        SCOPED_TRACE(h.stem);
        stems.push_back(readWav(path(std::string("stems/") + h.stem)));
        EXPECT_EQ(stems.back().frames, 44100);
        expectStem(stems.back(), full, h.from, h.to);
    }
    const Wav mix = readWav(path("out.wav"));
    EXPECT_EQ(mix.frames, 44100);
    expectStemsSumToMix(stems, mix);
}

TEST_F(RackTool, APartThatCrashesFailsTheRenderAndLeavesNoFiles) {
    writeFile(path("song.mid"), kSong);
    writeRack({recordingPart("lead", 1, {{"channels", {1}}}),
               recordingPart("bass", 2, {{"channels", {2}}})});
    const ToolRun r =
        runLogged({"song.mid", "out.wav", "--rack", "rack.json", "--stems", "stems", "--quiet"},
                  {"RECORD_CRASH=2", "RECORD_CRASH_FRAME=20000"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(oneErrorLine(r, {"part bass: ", "crashed (signal 11"}));
    // The part got as far as the crash: the render was under way.
    EXPECT_FALSE(logOf(2).empty());
    // The stems' folder, made by the render, goes with it.
    EXPECT_EQ(files(), (std::set<std::string>{"song.mid", "rack.json"}));
}

// A batch job names a rack and a stems folder: it renders what the single render does, under
// any --jobs, and again only when the rack, a part's preset or a part's plug-in changed.
TEST_F(RackTool, BatchJobsOfARackGiveTheSingleRendersBytesAndFollowTheirFiles) {
    writeFile(path("song.mid"), kSong);
    auto savePreset = [&](const char* tag) {
        const ToolRun r =
            runLogged({"song.mid", "scratch.wav", "--plugin", RECORDING_PLUGIN_PATH, "--param",
                       std::string("Tag=") + tag, "--save-preset", "part.fxp", "--quiet"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::filesystem::remove(path("scratch.wav"));
    };
    savePreset("0.02");
    json stereo = recordingPart("stereo", 2, {{"channels", {2}}, {"pan", 0.3}});
    stereo.erase("params");
    stereo["preset"] = "part.fxp";
    writeRack({recordingPart("mono", 1, {{"channels", {1}}}, RECORDING_MONO_PLUGIN_PATH), stereo});
    ToolRun r = runLogged({"song.mid", "single.wav", "--rack", "rack.json", "--stems", "single",
                           "--tail", "2", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string manifest;
    for (const char* job : {"a", "b", "c"})
        manifest += std::string("{\"input\": \"song.mid\", \"output\": \"") + job +
                    ".wav\", \"rack\": \"rack.json\", \"stems\": \"" + job + "\", \"tail\": 2}\n";
    writeFile(path("jobs.jsonl"), manifest);
    auto statuses = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = {"batch", "jobs.jsonl", "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        const ToolRun b = runLogged(args);
        EXPECT_EQ(b.status, 0) << b.err;
        std::string text = readFile(path("jobs.jsonl.report.jsonl")), out;
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        for (std::size_t i = lines.size() - 3; i < lines.size(); ++i)
            out += json::parse(lines[i])["status"].get<std::string>() + " ";
        return out;
    };
    EXPECT_EQ(statuses({"--jobs", "3"}), "done done done ");
    for (const char* job : {"a", "b", "c"}) {
        SCOPED_TRACE(job);
        EXPECT_TRUE(readFile(path(std::string(job) + ".wav")) == readFile(path("single.wav")));
        for (const char* stem : {"/mono.wav", "/stereo.wav"})
            EXPECT_TRUE(readFile(path(job + std::string(stem))) ==
                        readFile(path(std::string("single") + stem)))
                << stem;
    }
    EXPECT_EQ(statuses({"--jobs", "1"}), "skipped skipped skipped ");
    savePreset("0.03");                            // the stereo part's preset: other bytes
    std::filesystem::remove(logs + "/tag-3.log");  // what the save's own render logged
    EXPECT_EQ(statuses({"--jobs", "2"}), "done done done ");
    EXPECT_FALSE(logOf(3).empty()) << "the new preset's part rendered";
}

// The batch's floor holds for a rack's mix: a rack that plays none of the song's notes fails its
// job and keeps no file; a rack that plays them gets its loudness in the report.
TEST_F(RackTool, ARacksBatchJobIsMeasuredAndASilentOneFails) {
    writeFile(path("song.mid"), kSong);
    writeRack(json::array({recordingPart("nothing", 1, {{"channels", {16}}})}), "silent.json");
    writeRack(json::array({recordingPart("all", 2)}), "plays.json");
    writeFile(path("jobs.jsonl"),
              "{\"input\": \"song.mid\", \"output\": \"silent.wav\", \"rack\": \"silent.json\"}\n"
              "{\"input\": \"song.mid\", \"output\": \"plays.wav\", \"rack\": \"plays.json\"}\n");
    const ToolRun b = runLogged({"batch", "jobs.jsonl", "--quiet"});
    EXPECT_EQ(b.status, 1) << b.err;
    const std::string text = readFile(path("jobs.jsonl.report.jsonl"));
    const json silent = json::parse(text.substr(0, text.find('\n')));
    const json plays = json::parse(text.substr(text.find('\n') + 1));
    const json& first = silent["line"] == 1 ? silent : plays;
    const json& second = silent["line"] == 1 ? plays : silent;
    EXPECT_EQ(first["status"], "failed") << first;
    EXPECT_NE(first["reason"].get<std::string>().find("stayed silent"), std::string::npos) << first;
    EXPECT_EQ(second["status"], "done") << second;
    EXPECT_TRUE(second["loudness"].is_number()) << second;
    EXPECT_EQ(files().count("silent.wav"), 0u);
    EXPECT_EQ(files().count("plays.wav"), 1u);
}

}  // namespace
}  // namespace tooltest
