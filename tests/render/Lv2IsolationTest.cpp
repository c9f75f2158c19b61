// LV2 plug-ins of the test bundle that crash, abort, exit, hang, write NaN or need a feature no
// host has: the tool's exit status, its message and no file left, one row each; and the host's
// side of the worker and of free-wheeling, seen in what the plug-ins play.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "Lv2ToolTest.h"
#include "MidiBytes.h"

namespace tooltest {
namespace {

using midibytes::header;
using midibytes::Track;

// One note from 0 to 3 s (120 bpm, 480 ticks a quarter): 132300 frames at 44.1 kHz.
const std::string kSong =
    header(0, 1, 480) + Track().at(0, {0x90, 60, 100}).at(2880, {0x80, 60, 0}).end().chunk();
constexpr int64_t kSongFrames = 132300;

struct FailureCase {
    const char* name;
    std::vector<std::string> env;  // MISBEHAVE and its helpers
    std::vector<std::string> words;
    std::vector<std::string> args = {};  // after the plug-in
    std::string plugin = kMisbehavingUri;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) {
    return out << c.name;
}

std::vector<std::string> fails(const char* what, const char* in, const char* frame = "0") {
    return {std::string("MISBEHAVE=") + what, std::string("MISBEHAVE_IN=") + in,
            std::string("MISBEHAVE_FRAME=") + frame};
}

class Lv2Failure : public Lv2Tool, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Lv2Failure, FailsCleanlyNamingTheCall) {
    const FailureCase& c = GetParam();
    writeFile(path("song.mid"), kSong);
    std::vector<std::string> args = {"song.mid", "out.wav", "--quiet", "--plugin", c.plugin};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = lv2(args, c.env);
    EXPECT_EQ(r.status, 1) << r.err;
    // A running plug-in's failures are told as the VST 2.4 ones are: "NAME: the plug-in ...".
    std::vector<std::string> words = {c.plugin + ": "};
    if (c.plugin == kMisbehavingUri) words.push_back(": the plug-in");
    words.insert(words.end(), c.words.begin(), c.words.end());
    EXPECT_TRUE(oneErrorLine(r, words));
    EXPECT_EQ(files(), std::set<std::string>{"song.mid"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, Lv2Failure,
    ::testing::Values(FailureCase{"crash in instantiate",
                                  fails("crash", "instantiate"),
                                  {"crashed (signal 11", "during instantiate"}},
                      FailureCase{"abort in activate",
                                  fails("abort", "activate"),
                                  {"aborted (signal 6", "during activate"}},
                      FailureCase{"crash mid-render in run",
                                  fails("crash", "run", "100000"),
                                  {"crashed (signal 11", "during run"}},
                      FailureCase{"abort mid-render in run",
                                  fails("abort", "run", "100000"),
                                  {"aborted (signal 6", "during run"}},
                      FailureCase{"exit(3) mid-render in run",
                                  fails("exit3", "run", "100000"),
                                  {"exit status 3", "during run"}},
                      FailureCase{"exit(0) mid-render in run",
                                  fails("exit0", "run", "100000"),
                                  {"exit status 0", "during run"}},
                      FailureCase{"hang mid-render in run",
                                  fails("hang", "run", "100000"),
                                  {"no progress for 1 s", "during run"},
                                  {"--timeout", "1"}},
                      FailureCase{"hang in instantiate",
                                  fails("hang", "instantiate"),
                                  {"no progress for 1 s", "during instantiate"},
                                  {"--timeout", "1"}},
                      FailureCase{"crash in deactivate after the render",
                                  fails("crash", "deactivate"),
                                  {"crashed", "during deactivate"}},
                      FailureCase{"exit(3) in cleanup after the render",
                                  fails("exit3", "cleanup"),
                                  {"exit status 3", "during cleanup"}},
                      FailureCase{"NaN",
                                  {"MISBEHAVE=nan", "MISBEHAVE_FRAME=1000", "MISBEHAVE_CHANNEL=1"},
                                  {"not a number (NaN) at frame 1000", "channel 2 of 2"}},
                      FailureCase{
                          "infinity late in the song",
                          {"MISBEHAVE=inf", "MISBEHAVE_FRAME=100000", "MISBEHAVE_CHANNEL=0"},
                          {"infinite (-inf) at frame 100000", "channel 1 of 2"}},
                      // Refused on its description: instantiated without the feature it would
                      // return null, and the message would not name the feature.
                      FailureCase{"a required feature the host lacks",
                                  {},
                                  {"urn:corvane:test:feature:unknown"},
                                  {},
                                  "urn:corvane:test:needs-unknown"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p != 0; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// Each held note plays 0.5 once the worker has loaded the plug-in's sample, and its first run()
// asks for that: a host that waits for the work before the song starts hears the first note
// from frame 0, at any block size.
TEST_F(Lv2Tool, WorkerIsWaitedForBeforeTheFirstNote) {
    writeFile(path("note.mid"), midibytes::oneNote(0, 480));  // frames 0 to 22050
    for (const char* block : {"512", "64"}) {
        SCOPED_TRACE(std::string("blocks of ") + block);
        const ToolRun r = lv2({"note.mid", "out.wav", "--plugin", "urn:corvane:test:worker",
                               "--block", block, "--tail", "0", "--quiet"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Wav wav = readWav(path("out.wav"));
        ASSERT_EQ(wav.frames, 22050);
        ASSERT_EQ(wav.channels, 2);
        int64_t other = 0;
        for (int64_t k = 0; k < wav.frames; ++k)
            for (int c = 0; c < 2; ++c) other += wav.at(k, c) != 0.5f;
        EXPECT_EQ(wav.at(0, 0), 0.5f);
        EXPECT_EQ(other, 0) << "samples other than 0.5";
    }
}

// An offline render is free-wheeling: the plug-in plays the flag's value.
TEST_F(Lv2Tool, FreeWheelingIsOnForTheWholeRender) {
    writeFile(path("song.mid"), kSong);
    const ToolRun r =
        lv2({"song.mid", "out.wav", "--plugin", kMisbehavingUri, "--tail", "0", "--quiet"},
            {"MISBEHAVE=report-freewheel"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav wav = readWav(path("out.wav"));
    ASSERT_EQ(wav.frames, kSongFrames);
    int64_t off = 0;
    for (int64_t k = 0; k < wav.frames; ++k)
        for (int c = 0; c < wav.channels; ++c) off += wav.at(k, c) != 1.0f;
    EXPECT_EQ(wav.at(0, 0), 1.0f);
    EXPECT_EQ(off, 0);
}

}  // namespace
}  // namespace tooltest
