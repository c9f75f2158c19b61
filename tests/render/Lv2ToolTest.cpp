// corvane-render with LV2 plug-ins end to end: Corvane.lv2 against Corvane.so, Debian's LV2
// instruments as peers, --info, parameters by symbol and by name, preset bundles, the refusals
// of plug-ins the tool cannot use, and a batch.
#include "Lv2ToolTest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "MidiBytes.h"

namespace tooltest {
namespace {

using midibytes::header;
using midibytes::Track;

// Three overlapping notes, 0.875 s at 120 bpm.
const std::string kPhrase = header(0, 1, 480) + Track()
                                                    .tempo(0, 500000)
                                                    .at(0, {0x90, 60, 100})
                                                    .at(120, {0x90, 64, 90})
                                                    .at(240, {0x90, 67, 70})
                                                    .at(120, {0x80, 60, 0})
                                                    .at(240, {0x80, 64, 0})
                                                    .at(120, {0x80, 67, 0})
                                                    .end()
                                                    .chunk();

// The same patch for each format: VST 2.4 parameter names, LV2 port symbols, the same values.
const std::vector<std::string> kVstPatch = {"--param", "Wave 1=0.7",  "--param", "Detune=0.3",
                                            "--param", "Cutoff=0.45", "--param", "Release=0.2"};
const std::vector<std::string> kLv2Patch = {"--param", "wave1=0.7",   "--param", "detune=0.3",
                                            "--param", "cutoff=0.45", "--param", "release=0.2"};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Lv2Tool, CorvaneLv2RendersTheBytesOfCorvaneSo) {
    writeFile(path("song.mid"), kPhrase);
    struct Case {
        const char *rate, *block;
        std::string plugin;  // the LV2 plug-in as --plugin names it
    };
    for (const Case& c : {Case{"44100", "512", kCorvaneUri}, Case{"48000", "64", kCorvaneUri},
                          Case{"96000", "1000", kCorvaneUri}, Case{"22050", "4096", kCorvaneUri},
                          Case{"44100", "100", CORVANE_LV2_BUNDLE_PATH}}) {
        SCOPED_TRACE(c.plugin + " at " + c.rate + " Hz, blocks of " + c.block);
        const std::vector<std::string> common = {"song.mid", "--rate", c.rate, "--block",
                                                 c.block,    "--tail", "0.3",  "--quiet"};
        ToolRun r =
            lv2(joined(joined(common, {"vst.wav", "--plugin", CORVANE_PLUGIN_PATH}), kVstPatch));
        ASSERT_EQ(r.status, 0) << r.err;
        r = lv2(joined(joined(common, {"lv2.wav", "--plugin", c.plugin}), kLv2Patch));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Wav wav = readWav(path("lv2.wav"));
        EXPECT_EQ(wav.rate, std::stoi(c.rate));
        EXPECT_GT(wav.frames, 0);
        EXPECT_TRUE(readFile(path("lv2.wav")) == readFile(path("vst.wav")))
            << "Corvane.lv2 and Corvane.so differ";
        EXPECT_EQ(files(), (std::set<std::string>{"song.mid", "vst.wav", "lv2.wav"}));
    }
}

// Debian's LV2 instruments, run as a user would run them.
struct Peer {
    const char* name;
    const char* uri;
    const char* bundle;   // in the system's LV2 folder
    const char* package;  // that installs it
    int note, channel;
    bool sounds;  // drumkv1 comes without samples: it loads and plays, but nothing is heard
    bool atOnce;  // the note at frame 0 sounds within the first frames
    // drumkv1's cleanup now and then frees a thread of its own that still runs ("QThread:
    // Destroyed while thread is still running") and aborts, on a busy machine: the tool says so
    // as for any plug-in, and that render has no file to check.
    bool racyCleanup = false;
};

std::ostream& operator<<(std::ostream& out, const Peer& p) {
    return out << p.name;
}

class Lv2Peer : public Lv2Tool, public ::testing::WithParamInterface<Peer> {};

TEST_P(Lv2Peer, RendersFiniteSoundOfTheSongAndItsTail) {
    const Peer& p = GetParam();
    if (access((std::string(SYSTEM_LV2_DIR) + "/" + p.bundle + "/manifest.ttl").c_str(), R_OK) != 0)
        GTEST_SKIP() << p.bundle << " is missing: install the Debian package " << p.package;
    // Half a second: one note from frame 0 to 22050. Qt-based plug-ins run without a display
    // (the tool asks Qt to draw off screen); none frees all it allocates, which a leak-checking
    // tool would report as its own.
    writeFile(path("note.mid"), header(0, 1, 480) + Track()
                                                        .tempo(0, 500000)
                                                        .at(0, {0x90 | p.channel, p.note, 110})
                                                        .at(480, {0x80 | p.channel, p.note, 0})
                                                        .end()
                                                        .chunk());
    const ToolRun r = lv2({"note.mid", "out.wav", "--plugin", p.uri, "--tail", "2", "--quiet"},
                          {"ASAN_OPTIONS=detect_leaks=0"});
    if (p.racyCleanup && r.status == 1 &&
        r.err.find(p.uri + std::string(": the plug-in aborted (signal 6")) != std::string::npos &&
        r.err.find("during cleanup") != std::string::npos)
        GTEST_SKIP() << p.name << " aborted in its own cleanup: " << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav wav = readWav(path("out.wav"));
    ASSERT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 44100);
    expectTailRule(wav, 22050, 2 * 44100);
    double energy = 0.0;
    int64_t first = -1;  // the first frame above -80 dBFS
    for (int64_t k = 0; k < wav.frames; ++k)
        for (int c = 0; c < 2; ++c) {
            ASSERT_TRUE(std::isfinite(wav.at(k, c))) << "frame " << k << " channel " << c;
            energy += double(wav.at(k, c)) * wav.at(k, c);
            if (first < 0 && std::fabs(wav.at(k, c)) > 1e-4f) first = k;
        }
    const double rms = std::sqrt(energy / double(2 * wav.frames));
    if (p.sounds) {
        EXPECT_GT(rms, 1e-3);
    }
    // A host that did not wait for the sample loading its worker started would miss the note.
    if (p.atOnce) {
        EXPECT_GE(first, 0);
        EXPECT_LT(first, 32);
    }
    EXPECT_EQ(files(), (std::set<std::string>{"note.mid", "out.wav"}));
}

INSTANTIATE_TEST_SUITE_P(
    Debian, Lv2Peer,
    ::testing::Values(Peer{"avldrums", "http://gareus.org/oss/lv2/avldrums#BlackPearl",
                           "avldrums.lv2", "avldrums.lv2", 36, 9, true, true},
                      Peer{"synthv1", "http://synthv1.sourceforge.net/lv2", "synthv1.lv2",
                           "synthv1-lv2", 60, 0, true, false},
                      Peer{"drumkv1", "http://drumkv1.sourceforge.net/lv2", "drumkv1.lv2",
                           "drumkv1-lv2", 36, 9, false, false, true},
                      Peer{"zynaddsubfx", "http://zynaddsubfx.sourceforge.net", "ZynAddSubFX.lv2",
                           "zynaddsubfx-lv2", 60, 0, true, false}),
    [](const ::testing::TestParamInfo<Peer>& info) { return std::string(info.param.name); });

// The text --info gives for one port: from its symbol to the next port's.
std::string portText(const std::string& info, const std::string& symbol, const std::string& next) {
    const std::size_t at = info.find(symbol);
    if (at == std::string::npos) return "";
    return info.substr(at, info.find(next, at) - at);
}

TEST_F(Lv2Tool, InfoDescribesCorvaneLv2) {
    const ToolRun r = lv2({"--info", "--plugin", kCorvaneUri});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(kCorvaneUri), std::string::npos) << r.out;
    const std::string wave = portText(r.out, "wave1", "detune");
    EXPECT_NE(wave.find("Wave 1"), std::string::npos) << "wave1's name, in:\n" << r.out;
    EXPECT_TRUE(hasRangeZeroTo(wave, "1")) << "wave1's range, in:\n" << r.out;
    EXPECT_NE(r.out.find("urn:ostreva:corvane:preset:basic"), std::string::npos) << r.out;
    EXPECT_TRUE(files().empty());
}

TEST_F(Lv2Tool, ParametersGoBySymbolOrNameInThePortsOwnRange) {
    writeFile(path("song.mid"), kPhrase);
    auto render = [&](const std::string& plugin, const std::string& out,
                      const std::vector<std::string>& params) {
        const ToolRun r =
            lv2(joined({"song.mid", out, "--plugin", plugin, "--tail", "0", "--quiet"}, params));
        EXPECT_EQ(r.status, 0) << r.err;
    };
    render(kCorvaneUri, "default.wav", {});
    render(kCorvaneUri, "symbol.wav", {"--param", "wave1=0.7", "--param", "level1=0.2"});
    render(kCorvaneUri, "name.wav", {"--param", "Wave 1=0.7", "--param", "Levl 1=0.2"});
    EXPECT_TRUE(readFile(path("symbol.wav")) == readFile(path("name.wav")));
    EXPECT_FALSE(readFile(path("symbol.wav")) == readFile(path("default.wav")));

    // The gain runs from 0 to 2: a value is the port's own, not a fraction of its range. Three
    // notes are held at the song's 360th tick (frame 16537.5).
    render(kMisbehavingUri, "gain-symbol.wav", {"--param", "gain=1.5"});
    render(kMisbehavingUri, "gain-name.wav", {"--param", "Output Gain=1.5"});
    for (const char* name : {"gain-symbol.wav", "gain-name.wav"}) {
        const Wav wav = readWav(path(name));
        ASSERT_GT(wav.frames, 20000) << name;
        EXPECT_EQ(wav.at(0, 0), 0.375f) << name;
        EXPECT_EQ(wav.at(20000, 1), 3 * 0.375f) << name;
    }

    // Drawn in the port's range, which only the worker knows: beyond 1 here.
    const ToolRun drawn = lv2({"song.mid", "drawn.wav", "--plugin", kMisbehavingUri, "--tail", "0",
                               "--param", "gain={\"uniform\": [1.2, 1.8]}"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const std::size_t at = drawn.err.find("drew gain=");
    ASSERT_NE(at, std::string::npos) << drawn.err;
    const double gain = std::strtod(drawn.err.c_str() + at + 10, nullptr);
    EXPECT_TRUE(gain >= 1.2 && gain <= 1.8) << gain;
    EXPECT_EQ(readWav(path("drawn.wav")).at(0, 0), float(0.25 * double(float(gain))));

    struct Refused {
        std::string plugin, param, range;
    };
    for (const Refused& c :
         {Refused{kCorvaneUri, "wave1=1.5", "1"}, Refused{kMisbehavingUri, "gain=2.5", "2"},
          Refused{kMisbehavingUri, "Output Gain=-0.5", "2"},
          Refused{kMisbehavingUri, "gain={\"uniform\": [1, 2.5]}", "2"},
          Refused{kMisbehavingUri, "gain={\"normal\": [3, 0.1]}", "2"}}) {
        const ToolRun r =
            lv2({"song.mid", "bad.wav", "--plugin", c.plugin, "--param", c.param, "--quiet"});
        EXPECT_EQ(r.status, 2) << c.param << ": " << r.err;
        EXPECT_TRUE(oneErrorLine(r, {"--param " + c.param}));
        EXPECT_TRUE(hasRangeZeroTo(r.err, c.range)) << r.err;
    }
    EXPECT_EQ(files().count("bad.wav"), 0u);
}

TEST_F(Lv2Tool, SavedPresetBundleRendersLikeTheRenderThatSavedIt) {
    writeFile(path("song.mid"), kPhrase);
    const std::vector<std::string> common = {"song.mid", "--plugin", kCorvaneUri,
                                             "--tail",   "0.2",      "--quiet"};
    ToolRun r =
        lv2(joined(joined(common, {"saving.wav", "--save-preset", "patch.lv2"}), kLv2Patch));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(access(path("patch.lv2/manifest.ttl").c_str(), R_OK), 0) << "no preset bundle";
    r = lv2(joined(common, {"loaded.wav", "--preset", "patch.lv2"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(path("loaded.wav")) == readFile(path("saving.wav")));

    // The bundle's own preset holds the defaults.
    r = lv2(joined(common, {"default.wav"}));
    ASSERT_EQ(r.status, 0) << r.err;
    r = lv2(joined(common, {"basic.wav", "--preset", "urn:ostreva:corvane:preset:basic"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(path("basic.wav")) == readFile(path("default.wav")));
    EXPECT_FALSE(readFile(path("basic.wav")) == readFile(path("saving.wav")));
}

TEST_F(Lv2Tool, PluginsItCannotChooseOrFindAreRefusedByName) {
    writeFile(path("song.mid"), kPhrase);
    struct Case {
        std::string plugin;
        std::vector<std::string> words;
    };
    for (const Case& c :
         {Case{LV2_FIXTURE_BUNDLE,
               {kMisbehavingUri, "urn:corvane:test:needs-unknown", "urn:corvane:test:worker"}},
          Case{"urn:corvane:test:nothing", {"urn:corvane:test:nothing"}}}) {
        for (const bool info : {false, true}) {
            SCOPED_TRACE(c.plugin + (info ? " --info" : ""));
            const ToolRun r = lv2(info ? std::vector<std::string>{"--info", "--plugin", c.plugin}
                                       : std::vector<std::string>{"song.mid", "out.wav", "--plugin",
                                                                  c.plugin, "--quiet"});
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_TRUE(oneErrorLine(r, c.words));
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(files(), std::set<std::string>{"song.mid"});
        }
    }
}

// A folder of LV2_PATH given relative to the current folder is searched from there.
TEST_F(Lv2Tool, RelativeSearchFoldersAreTakenFromTheCurrentFolder) {
    writeFile(path("song.mid"), kPhrase);
    std::filesystem::create_directory(path("mine"));
    std::filesystem::copy(CORVANE_LV2_BUNDLE_PATH, path("mine/Corvane.lv2"));
    const ToolRun r =
        run({"song.mid", "out.wav", "--plugin", kCorvaneUri, "--quiet"}, {"LV2_PATH=mine"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(readWav(path("out.wav")).frames, 0);
}

TEST_F(Lv2Tool, BatchRendersJobsOfAnLv2Plugin) {
    writeFile(path("a.mid"), kPhrase);
    writeFile(path("b.mid"), midibytes::oneNote(0, 240));
    writeFile(
        path("jobs.jsonl"),
        "{\"input\": \"a.mid\", \"output\": \"a.wav\", \"plugin\": \"urn:ostreva:corvane\", "
        "\"params\": {\"cutoff\": 0.3}}\n"
        "{\"input\": \"b.mid\", \"output\": \"b.wav\", \"plugin\": \"urn:ostreva:corvane\"}\n");
    ToolRun r = lv2({"batch", "jobs.jsonl", "--tail", "0.2", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = lv2({"a.mid", "single.wav", "--plugin", kCorvaneUri, "--param", "cutoff=0.3", "--tail",
             "0.2", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(path("a.wav")) == readFile(path("single.wav")));

    const std::string text = readFile(path("jobs.jsonl.report.jsonl"));
    int lines = 0;
    for (std::size_t at = 0; at < text.size(); ++lines) {
        const std::size_t end = text.find('\n', at);
        const nlohmann::json line = nlohmann::json::parse(text.substr(at, end - at));
        at = end + 1;
        EXPECT_EQ(line["status"], "done") << line;
        EXPECT_EQ(line["plugin_id"], kCorvaneUri) << line;
        ASSERT_TRUE(line["plugin_sha256"].is_string()) << line;
        EXPECT_FALSE(line["plugin_sha256"].get<std::string>().empty()) << line;
    }
    EXPECT_EQ(lines, 2);
    EXPECT_GT(readWav(path("b.wav")).frames, 0);

    // One instance for both jobs, brought back between them, renders the same bytes.
    writeFile(path("reuse.jsonl"),
              "{\"input\": \"a.mid\", \"output\": \"ra.wav\", \"params\": {\"cutoff\": 0.3}}\n"
              "{\"input\": \"b.mid\", \"output\": \"rb.wav\"}\n");
    r = lv2({"batch", "reuse.jsonl", "--plugin", kCorvaneUri, "--tail", "0.2", "--quiet", "--jobs",
             "1", "--reuse", "--verify-reset", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(path("ra.wav")) == readFile(path("a.wav")));
    EXPECT_TRUE(readFile(path("rb.wav")) == readFile(path("b.wav")));
}

// A job is done again when any file of the plug-in's bundle changed, and only then.
TEST_F(Lv2Tool, ResumeFollowsTheBundlesFiles) {
    std::filesystem::copy(CORVANE_LV2_BUNDLE_PATH, path("Copy.lv2"));
    writeFile(path("a.mid"), midibytes::oneNote(0, 240));
    writeFile(path("jobs.jsonl"),
              "{\"input\": \"a.mid\", \"output\": \"a.wav\", \"plugin\": \"Copy.lv2\"}\n");
    auto status = [&] {
        const ToolRun r = lv2({"batch", "jobs.jsonl", "--tail", "0.2", "--quiet"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The report gains a record of the job each run: the last one is this run's.
        std::string text = readFile(path("jobs.jsonl.report.jsonl"));
        text.pop_back();
        return nlohmann::json::parse(text.substr(text.rfind('\n') + 1))["status"]
            .get<std::string>();
    };
    EXPECT_EQ(status(), "done");
    EXPECT_EQ(status(), "skipped");
    writeFile(path("Copy.lv2/presets.ttl"), readFile(path("Copy.lv2/presets.ttl")) + "\n");
    EXPECT_EQ(status(), "done");
}

}  // namespace
}  // namespace tooltest
