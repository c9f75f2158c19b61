// The misbehaving instrument's faults for the plug-in checks, as one render through the tool
// shows them: a subnormal output, a stuck note, a level kept across instances, work on the
// audio thread it should not do, and failures held back to one sample rate, block size or call.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "MidiBytes.h"
#include "ToolRunner.h"

namespace tooltest {
namespace {

using midibytes::header;
using midibytes::Track;

// 120 bpm, 480 ticks a quarter: a note from 0 to 0.25 s, all notes off at 0.375 s, the end at
// 0.5 s (22050 frames at 44.1 kHz).
const std::string kSong =
    header(0, 1, 480) +
    Track().at(0, {0x90, 60, 100}).at(240, {0x80, 60, 0}).at(120, {0xB0, 123, 0}).end(120).chunk();
// Frames while the note is held, after its note-off (and the 512-frame block that holds it),
// and after all notes off.
constexpr int64_t kHeld = 5000, kReleased = 14000, kAllOff = 21000;

struct FaultCase {
    const char* name;
    std::vector<std::string> env = {};
    std::vector<std::string> args = {};  // after song.mid out.wav
    int status = 0;
    std::vector<std::string> words = {};  // in the one error line
    float held = 0.25f, released = 0.0f, allOff = 0.0f;
    bool twice = false;  // rendered again in a new process, to the same bytes
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) {
    return out << c.name;
}

class FaultModes : public ToolTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultModes, RenderAsDescribed) {
    const FaultCase& c = GetParam();
    writeFile(path("song.mid"), kSong);
    std::vector<std::string> args = {
        "song.mid", "out.wav", "--quiet", "--tail", "0", "--plugin", MISBEHAVING_PLUGIN_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = run(args, c.env);
    ASSERT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
        EXPECT_TRUE(oneErrorLine(r, c.words));
        return;
    }
    const Wav out = readWav(path("out.wav"));
    ASSERT_EQ(out.frames, 22050);
    for (int channel = 0; channel < out.channels; ++channel) {
        EXPECT_EQ(out.at(kHeld, channel), c.held) << channel;
        EXPECT_EQ(out.at(kReleased, channel), c.released) << channel;
        EXPECT_EQ(out.at(kAllOff, channel), c.allOff) << channel;
    }
    if (c.twice) {
        const std::string first = readFile(path("out.wav"));
        ASSERT_EQ(run(args, c.env).status, 0);
        EXPECT_TRUE(readFile(path("out.wav")) == first);
    }
}

std::vector<std::string> fails(const char* what, const char* in, const char* condition) {
    return {std::string("MISBEHAVE=") + what, std::string("MISBEHAVE_IN=") + in, condition};
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultModes,
    ::testing::Values(
        FaultCase{"subnormal while a note is held", {"MISBEHAVE=subnormal"}, {}, 0, {}, 1e-40f},
        FaultCase{"stuck past its note-off until all notes off",
                  {"MISBEHAVE=stuck"},
                  {},
                  0,
                  {},
                  0.25f,
                  0.25f},
        FaultCase{"keepstate alone renders alike in each process",
                  {"MISBEHAVE=keepstate"},
                  {},
                  0,
                  {},
                  0.25f,
                  0.0f,
                  0.0f,
                  true},
        FaultCase{"alloc sounds right", {"MISBEHAVE=alloc"}},
        FaultCase{"lock sounds right", {"MISBEHAVE=lock"}},
        FaultCase{"slow sounds right", {"MISBEHAVE=slow"}},
        FaultCase{"a crash kept to 192 kHz spares 44.1 kHz",
                  fails("crash", "process", "MISBEHAVE_WHEN_RATE=192000")},
        FaultCase{"a crash kept to 192 kHz happens there",
                  fails("crash", "process", "MISBEHAVE_WHEN_RATE=192000"),
                  {"--rate", "192000"},
                  1,
                  {"crashed", "during processReplacing"}},
        FaultCase{"a hang kept to blocks of 7 spares 512",
                  fails("hang", "process", "MISBEHAVE_WHEN_BLOCK=7")},
        FaultCase{"a hang kept to blocks of 7 happens there",
                  fails("hang", "process", "MISBEHAVE_WHEN_BLOCK=7"),
                  {"--block", "7", "--timeout", "1"},
                  1,
                  {"no progress", "during processReplacing"}},
        FaultCase{"a crash in the selection of one of 4 programs",
                  fails("crash", "program", "MISBEHAVE_PROGRAMS=4"),
                  {"--program", "3"},
                  1,
                  {"crashed", "during effSetProgram"}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p != 0; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

}  // namespace
}  // namespace tooltest
