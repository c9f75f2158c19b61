// Plug-ins that crash, abort, exit, hang, write NaN, change their outputs or take audio: the
// tool's exit status, its message, the files left and the inputs untouched, one row each.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "MidiBytes.h"
#include "ToolRunner.h"

namespace tooltest {
namespace {

using midibytes::header;
using midibytes::Track;

// One note from 0 to 3 s (120 bpm, 480 ticks a quarter): 132300 frames at 44.1 kHz.
const std::string kSong =
    header(0, 1, 480) + Track().at(0, {0x90, 60, 100}).at(2880, {0x80, 60, 0}).end().chunk();
// The length expected with --tail 0. It is not a multiple of the block size: 132300 = 258 * 512 +
// 204, so a render rounded up to whole blocks of 512 would give 132608 and fail.
constexpr int64_t kSongFrames = 132300;
// One second longer than the song, so the row that feeds in.wav to the effect can tell whether the
// length came from the input or from the MIDI file.
constexpr int64_t kAudioFrames = 176400;  // in.wav: 4 s of stereo

// Also copied under the name Corvane.so for the row that tests which folder is searched.
const std::string kSynth = MISBEHAVING_PLUGIN_PATH;
const std::string kEffect = MISBEHAVING_EFFECT_PATH;

// One run with its expected outcome. The fields are filled by position in the table, and the
// trailing ones have defaults, so a failing row can stop after words.
struct IsolationCase {
    const char* name;
    std::vector<std::string> args;  // after song.mid out.wav
    // Channels count from 0 here and from 1 in the tool's message: MISBEHAVE_CHANNEL=1 is reported
    // as channel 2 of 2.
    std::vector<std::string> env;   // MISBEHAVE and its helpers
    int status;
    // Numbers in these words follow from the song: 264600 clipped samples is 132300 frames times 2
    // channels, that is, every sample of the render.
    std::vector<std::string> words;  // in the one error line; for status 0 in the output
    // Negative means that no out.wav may exist afterwards, which makes the default right for
    // failing rows. Zero or more expects the file with exactly that many frames.
    int64_t frames = -1;             // out.wav's length, when it is written
    bool lonelyTool = false;         // a copy of the tool alone in a folder, a Corvane.so here
};

// GoogleTest prints a parameter with this operator when a test fails; without it the struct would
// be shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const IsolationCase& c) {
    return out << c.name;
}

// Builds the environment for a fault at a named point: fails("crash", "process", "100000") gives
// MISBEHAVE=crash, MISBEHAVE_IN=process and MISBEHAVE_FRAME=100000. Frame 100000 is about 2.27 s
// into the 3 s song, hence mid-render.
std::vector<std::string> fails(const char* what, const char* in, const char* frame = "0") {
    return {std::string("MISBEHAVE=") + what, std::string("MISBEHAVE_IN=") + in,
            std::string("MISBEHAVE_FRAME=") + frame};
}

// Stereo float WAV bytes of a slow sine at half scale, made through a file at `scratch`.
std::string wav(const std::string& scratch, int rate, int64_t frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(scratch.c_str(), SFM_WRITE, &info);
    // libsndfile takes interleaved samples, so a stereo frame needs two floats. The sine runs over
    // that interleaved index, which puts the right channel one small step ahead of the left.
    std::vector<float> samples(std::size_t(frames) * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(std::sin(double(i) * 0.001)) * 0.5f;
    // The count is in frames, not samples; passing samples.size() would read past the end of the
    // vector.
    sf_writef_float(file, samples.data(), frames);
    // Closing completes the header and flushes the data, so the bytes must not be read back before
    // this.
    sf_close(file);
    const std::string bytes = readFile(scratch);
    // Frees the scratch name, which SetUp uses again for the second file.
    std::filesystem::remove(scratch);
    return bytes;
}

class PluginIsolation : public ToolTest, public ::testing::WithParamInterface<IsolationCase> {
  protected:
    // The base SetUp has to come first, because home and the work folder behind path() are used
    // right after it.
    void SetUp() override {
        ToolTest::SetUp();
        const std::string scratch = home + "/scratch.wav";
        // The bytes are kept as well as written, so the test can list the expected names and
        // compare each file with its original afterwards. in48.wav needs only a differing sample
        // rate, so 4800 frames, a tenth of a second, are enough.
        made = {{"song.mid", kSong},
                {"in.wav", wav(scratch, 44100, kAudioFrames)},
                {"in48.wav", wav(scratch, 48000, 4800)}};
        for (const auto& [name, bytes] : made) writeFile(path(name), bytes);
    }
    std::map<std::string, std::string> made;
};

TEST_P(PluginIsolation, FailsCleanlyOrWarns) {
    const IsolationCase& c = GetParam();
    // The case's arguments are appended after these, so c.args still starts with --plugin, and the
    // checks below can look at fixed positions in it.
    std::vector<std::string> args = {"song.mid", "out.wav", "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string program = CORVANE_RENDER_PATH;
    std::set<std::string> expected;
    for (const auto& entry : made) expected.insert(entry.first);
    if (c.lonelyTool) {
        // The row expects the tool to find no plug-in at all, which cannot be shown on a machine
        // where one is installed.
        if (access(CORVANE_INSTALL_PLUGIN_PATH, F_OK) == 0)
            GTEST_SKIP() << "an installed Corvane.so would be loaded";
        // The tool's copy stands alone in bin, while the current folder, work, holds a Corvane.so
        // that is told to crash in its entry. Were that one loaded, the error would speak of a
        // crash instead of the missing plug-in.
        std::filesystem::create_directory(path("bin"));
        program = path("bin/corvane-render");
        std::filesystem::copy_file(CORVANE_RENDER_PATH, program);
        std::filesystem::copy_file(kSynth, path("Corvane.so"));
        expected.insert({"bin", "Corvane.so"});
    }
    const ToolRun r = runProgram(program, args, work, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    // A failing run must give a single error line with all the words. A successful one may put its
    // warnings on either stream, so both are searched.
    if (c.status != 0) {
        EXPECT_TRUE(oneErrorLine(r, c.words));
    } else {
        for (const std::string& w : c.words)
            EXPECT_NE((r.out + r.err).find(w), std::string::npos) << w << " in: " << r.err;
    }
    // Added just for rows that expect a length, so in the others a partial out.wav left by a
    // failed run makes the comparison fail.
    if (c.frames >= 0) expected.insert("out.wav");
    EXPECT_EQ(files(), expected);
    // Holds for failing and successful rows alike, since out.wav is never one of the inputs.
    for (const auto& [name, bytes] : made) EXPECT_TRUE(readFile(path(name)) == bytes) << name;
    if (c.frames < 0) return;
    const Wav out = readWav(path("out.wav"));
    EXPECT_EQ(out.frames, c.frames);
    // Index 1 is the plug-in path after --plugin. The size is tested first because a case may have
    // no arguments.
    if (c.args.size() > 1 && c.args[1] == kEffect && out.frames > 0) {
        // The effect copies its inputs: in.wav comes back as it went in.
        const Wav in = readWav(path("in.wav"));
        // With --plugin, the effect and --input before it, the file name is at index 3. In the row
        // without --input that place holds the "0" of --tail, so fed is false and silence is
        // expected.
        bool fed = c.args.size() > 3 && c.args[3] == "in.wav";
        // Looks at every 997th frame of the second channel, 177 of the 176400 in in.wav, and stops
        // at the shorter file. The comparison is exact because the effect copies its input and
        // both files are float.
        for (int64_t k = 0; k < in.frames && k < out.frames; k += 997)
            EXPECT_EQ(out.at(k, 1), fed ? in.at(k, 1) : 0.0f) << k;
    }
}

// Comes first in the argument list of a row that names a plug-in, which keeps the plug-in's path
// at index 1, where the test looks for it.
const std::string kPath = "--plugin";

// Rows that state a length also pass --tail 0, so the count does not depend on how long the
// plug-in rings on. The --timeout rows keep a hang to a couple of seconds, and the words repeat
// the value given, so the two must be changed together. An environment left empty makes the
// plug-in behave normally.
INSTANTIATE_TEST_SUITE_P(
    Table, PluginIsolation,
    ::testing::Values(
        IsolationCase{"crash in the entry",
                      {kPath, kSynth},
                      fails("crash", "entry"),
                      1,
                      {kSynth + ": ", "crashed (signal 11", "during the entry"}},
        IsolationCase{"abort in effOpen",
                      {kPath, kSynth},
                      fails("abort", "open"),
                      1,
                      {"aborted (signal 6", "during effOpen"}},
        IsolationCase{"crash in effSetSampleRate",
                      {kPath, kSynth},
                      fails("crash", "rate"),
                      1,
                      {"crashed", "during effSetSampleRate"}},
        IsolationCase{"abort in effSetBlockSize",
                      {kPath, kSynth},
                      fails("abort", "block"),
                      1,
                      {"aborted", "during effSetBlockSize"}},
        IsolationCase{"crash in effMainsChanged",
                      {kPath, kSynth},
                      fails("crash", "mains"),
                      1,
                      {"crashed", "during effMainsChanged"}},
        IsolationCase{"abort in effStartProcess",
                      {kPath, kSynth},
                      fails("abort", "start"),
                      1,
                      {"aborted", "during effStartProcess"}},
        IsolationCase{"crash in setParameter",
                      {kPath, kSynth, "--param", "0=0.5"},
                      fails("crash", "param"),
                      1,
                      {"crashed", "during setParameter"}},
        IsolationCase{"crash mid-render in processReplacing",
                      {kPath, kSynth},
                      fails("crash", "process", "100000"),
                      1,
                      {"crashed (signal 11", "during processReplacing"}},
        IsolationCase{"abort mid-render in effProcessEvents",
                      {kPath, kSynth},
                      fails("abort", "events", "100000"),
                      1,
                      {"aborted (signal 6", "during effProcessEvents"}},
        IsolationCase{"crash in effClose after the render",
                      {kPath, kSynth},
                      fails("crash", "close"),
                      1,
                      {"crashed", "during effClose"}},
        IsolationCase{"exit(0) mid-render",
                      {kPath, kSynth},
                      fails("exit0", "events", "100000"),
                      1,
                      {"exit status 0", "during effProcessEvents"}},
        IsolationCase{"exit(3) in effOpen",
                      {kPath, kSynth},
                      fails("exit3", "open"),
                      1,
                      {"exit status 3", "during effOpen"}},
        IsolationCase{"hang mid-render",
                      {kPath, kSynth, "--timeout", "2"},
                      fails("hang", "process", "100000"),
                      1,
                      {"no progress for 2 s", "during processReplacing"}},
        IsolationCase{"hang in effOpen",
                      {kPath, kSynth, "--timeout", "1.5"},
                      fails("hang", "open"),
                      1,
                      {"no progress for 1.5 s", "during effOpen"}},
        IsolationCase{"NaN",
                      {kPath, kSynth},
                      {"MISBEHAVE=nan", "MISBEHAVE_FRAME=1000", "MISBEHAVE_CHANNEL=1"},
                      1,
                      {"not a number (NaN) at frame 1000", "channel 2 of 2"}},
        IsolationCase{"infinity late in the song",
                      {kPath, kSynth},
                      {"MISBEHAVE=inf", "MISBEHAVE_FRAME=100000", "MISBEHAVE_CHANNEL=0"},
                      1,
                      {"infinite (-inf) at frame 100000", "channel 1 of 2"}},
        IsolationCase{"NaN allowed",
                      {kPath, kSynth, "--allow-nonfinite", "--tail", "0"},
                      {"MISBEHAVE=nan", "MISBEHAVE_FRAME=1000"},
                      0,
                      {},
                      kSongFrames},
        IsolationCase{"outputs change mid-render",
                      {kPath, kSynth},
                      {"MISBEHAVE=outputs", "MISBEHAVE_FRAME=50000"},
                      1,
                      {"changed its channels mid-render", "2 outputs to 0 and 4"}},
        IsolationCase{"clipping in 16-bit PCM is a warning",
                      {kPath, kSynth, "--format", "pcm16", "--tail", "0"},
                      {"MISBEHAVE=loud"},
                      0,
                      {"warning", "264600 samples clipped"},
                      kSongFrames},
        IsolationCase{"tail 0 is the song exactly, not whole blocks",
                      {kPath, kSynth, "--tail", "0", "--block", "512"},
                      {},
                      0,
                      {},
                      kSongFrames},
        IsolationCase{"an effect without --input is warned about",
                      {kPath, kEffect, "--tail", "0"},
                      {},
                      0,
                      {"warning", "2 audio inputs", "--input FILE", "takes no MIDI"},
                      kSongFrames},
        IsolationCase{"an effect gets --input and lasts as long as it",
                      {kPath, kEffect, "--input", "in.wav", "--tail", "0"},
                      {},
                      0,
                      {"takes no MIDI"},
                      kAudioFrames},
        IsolationCase{"--input at another rate",
                      {kPath, kEffect, "--input", "in48.wav"},
                      {},
                      1,
                      {"in48.wav: ", "48000 Hz", "--rate 48000"}},
        IsolationCase{"--input to an instrument",
                      {kPath, kSynth, "--input", "in.wav"},
                      {},
                      2,
                      {"--input: ", "no audio inputs"}},
        IsolationCase{"no Corvane.so beside the tool: never the current folder's",
                      {},
                      fails("crash", "entry"),
                      1,
                      {"no Corvane.so beside the tool", "give --plugin"},
                      -1,
                      true}),
    [](const ::testing::TestParamInfo<IsolationCase>& info) {
        // Test names may hold letters, digits and underscores, so other characters become
        // underscores: "exit(0) mid-render" turns into exit_0__mid_render. Two rows whose names
        // differ only in punctuation would clash.
        std::string name;
        for (const char* p = info.param.name; *p != 0; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

}  // namespace
}  // namespace tooltest
