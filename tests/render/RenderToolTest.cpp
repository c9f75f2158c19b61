// corvane-render end to end: renders of the demo and of small files, timing seen by a probe
// plug-in, --info, --verbose, --help, and a third-party instrument.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MidiBytes.h"
#include "ToolRunner.h"

namespace tooltest {
namespace {

using midibytes::header;
using midibytes::Track;

// Runs the built tool as a separate command and judges it by its exit status, its two output
// streams and the files it leaves. Sound is checked by reading the WAV back: its length in frames,
// the silence before a note or at the end, and the level. What a plug-in is told is checked with a
// probe that prints each call on stdout, which readProbe splits into transport answers and other
// calls. Each test ends by comparing the directory with the files it expects, so a stray temporary
// file fails it too.
const std::string kDemo = std::string(CORVANE_SOURCE_DIR) + "/examples/demo.mid";
// As scripts/render-demo.sh plays it.
const std::vector<std::string> kDemoPatch = {
    "--param", "Wave 1=0.7",    "--param", "Detune=1",     "--param", "Levl 1=0.35",
    "--param", "Levl 2=0.9",    "--param", "Attack=0.005", "--param", "Decay=0.4",
    "--param", "Sustain=0.5",   "--param", "Release=0.25", "--param", "Cutoff=0.5",
    "--param", "Resonance=0.3", "--param", "Volume=0.7"};
// The demo's last event is at tick 15350 (32 quarters less 10 ticks, 480 a quarter) at 96 bpm:
// 19.98698 s, frame 881425.78.
constexpr int64_t kDemoSongFrames = 881426;
constexpr int64_t kQuietFrames = 22050;  // half a second at 44100 Hz
// -96 dBFS as a linear level: 10^(-96/20) = 10^-4.8, about 0.0000158 of full scale.
constexpr float kQuietLevel = 1.5848931924611134e-05f;

// The first list is taken by value, so the caller's own list stays as it was. The order of the
// arguments is the order on the command line.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Frames just before `end` where every channel stays below -96 dBFS.
int64_t quietRunBefore(const Wav& wav, int64_t end) {
    int64_t run = 0;
    // Walks back from the frame before `end` and stops at the first loud one. The comparison is
    // negated so that a NaN, which is not less than anything, also ends the run instead of passing
    // as quiet.
    for (int64_t k = end - 1; k >= 0; --k, ++run)
        for (int c = 0; c < wav.channels; ++c)
            if (!(std::fabs(wav.at(k, c)) < kQuietLevel)) return run;
    // Reached when no loud frame was met: the run is then all `end` frames, or 0 when `end` is 0.
    return run;
}

// Only channel 0 is tested for finite values and for its peak. Channel 1 is covered by the
// comparison: a NaN or an infinity there differs from the finite sample beside it. Differences are
// counted and reported once, as one failure per frame would flood the log.
void expectStereoIdenticalAndAudible(const Wav& wav) {
    ASSERT_EQ(wav.channels, 2);
    float peak = 0.0f;
    int64_t differing = 0;
    for (int64_t k = 0; k < wav.frames; ++k) {
        ASSERT_TRUE(std::isfinite(wav.at(k, 0))) << k;
        differing += wav.at(k, 0) != wav.at(k, 1);
        peak = std::max(peak, std::fabs(wav.at(k, 0)));
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(peak, 0.1f);
}

TEST_F(ToolTest, DemoLastsTheSongAndTheTailLimitAndRendersAlike) {
    // The second run gives the options before the files: each --param takes one value.
    auto render = [&](const std::string& name, bool optionsFirst) {
        const std::vector<std::string> files{kDemo, name, "--tail", "0.3", "--quiet"};
        const ToolRun r = run(optionsFirst ? joined(kDemoPatch, files) : joined(files, kDemoPatch));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
    };
    const std::time_t started = std::time(nullptr);
    render("a.wav", false);
    // So that anything stamped with the time of writing would differ: the next second, no more.
    while (std::time(nullptr) == started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    render("b.wav", true);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both files' bytes when they
    // differ.
    EXPECT_TRUE(readFile(path("a.wav")) == readFile(path("b.wav"))) << "two runs differ";
    const Wav wav = readWav(path("a.wav"));
    EXPECT_EQ(wav.rate, 44100);
    // 881426 + 13230 = 894656 frames, which is 1747 blocks of 512 and 192 frames more. A tool that
    // wrote whole blocks would give 894976.
    EXPECT_EQ(wav.frames, kDemoSongFrames + 13230);  // 0.3 s, not rounded up to a block
    expectStereoIdenticalAndAudible(wav);
    EXPECT_EQ(files(), (std::set<std::string>{"a.wav", "b.wav"}));
}

// Without --tail the render goes on after the song until the sound has died away, and without
// --quiet it sums up the result on stderr.
TEST_F(ToolTest, DemoStopsOnTheFrameThatEndsHalfASecondOfQuiet) {
    const ToolRun r = run(joined({kDemo, "out.wav"}, kDemoPatch));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("out.wav: "), std::string::npos) << r.err;  // the summary
    EXPECT_NE(r.err.find("2 channels at 44100 Hz"), std::string::npos) << r.err;
    const Wav wav = readWav(path("out.wav"));
    EXPECT_GT(wav.frames, kDemoSongFrames);
    EXPECT_LT(wav.frames, kDemoSongFrames + 5 * 44100);  // well before the default 5 s
    // Equality checks both sides. A shorter run would mean that the render stopped too soon or at
    // the time limit; a longer one, that it went on past the deciding frame, for example to the
    // end of its block.
    EXPECT_EQ(quietRunBefore(wav, wav.frames), kQuietFrames);
    expectStereoIdenticalAndAudible(wav);
    EXPECT_EQ(files(), (std::set<std::string>{"out.wav"}));
}

TEST_F(ToolTest, NoteStartsOnItsExactFrame) {
    // Tick 480 is half a second. A pulse without attack: the first sample is clearly not zero.
    writeFile(path("note.mid"), midibytes::oneNote(480, 96));
    struct Case {
        const char *rate, *block;
        int64_t frame;
    };
    // The two cases place the note differently in its block: frame 22050 is 34 frames into block
    // 43 of 512, while frame 24000 is the very start of block 240 of 100.
    for (const Case& c : {Case{"44100", "512", 22050}, Case{"48000", "100", 24000}}) {
        SCOPED_TRACE(std::string(c.rate) + " Hz, blocks of " + c.block);
        const ToolRun r = run({"note.mid", "out.wav", "--rate", c.rate, "--block", c.block,
                               "--tail", "0.2", "--quiet", "--param", "Wave 1=0.45", "--param",
                               "Attack=0", "--param", "Levl 2=0"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Wav wav = readWav(path("out.wav"));
        ASSERT_GT(wav.frames, c.frame);
        EXPECT_EQ(wav.rate, std::stoi(c.rate));
        float before = 0.0f;
        for (int64_t k = 0; k < c.frame; ++k)
            for (int ch = 0; ch < 2; ++ch) before = std::max(before, std::fabs(wav.at(k, ch)));
        // This and the next check work as a pair: a note that starts early fails the first, one
        // that starts late fails the second.
        EXPECT_LT(before, 1e-6f);
        EXPECT_GT(std::fabs(wav.at(c.frame, 0)), 1e-3f);
        EXPECT_EQ(files(), (std::set<std::string>{"note.mid", "out.wav"}));
    }
}

struct ProbeReport {
    std::vector<std::string> calls;  // every line but the transport's
    struct Time {
        uint64_t frame;
        double samplePos, ppq, tempo, barStart;
        std::string signature;
        int flags;
    };
    std::vector<Time> times;
};

// Splits what the probe printed, keeping the order within each list. Order matters for the calls,
// since a test compares them with one expected sequence.
ProbeReport readProbe(const std::string& out) {
    ProbeReport report;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 5, "time ") != 0) {
            report.calls.push_back(line);
            continue;
        }
        std::istringstream in(line.substr(5));
        // Zeroed first, so that a line with too few fields leaves zeros in the rest and not
        // undefined values.
        ProbeReport::Time t{};
        in >> t.frame >> t.samplePos >> t.ppq >> t.tempo >> t.barStart >> t.signature >> t.flags;
        report.times.push_back(t);
    }
    return report;
}

// Picks out the MIDI events for tests that don't care about the opening and closing calls.
std::vector<std::string> eventsOf(const ProbeReport& report) {
    std::vector<std::string> events;
    for (const std::string& line : report.calls)
        if (line.compare(0, 6, "event ") == 0) events.push_back(line);
    return events;
}

TEST_F(ToolTest, PlugInGetsEveryChannelMessageOnItsFrameAndTheTransport) {
    // Format 1: 3/4 at 120 bpm, 240 bpm from tick 960 (one second). Blocks of 441 frames put
    // the events at ticks 960 and 1440 on block starts.
    Track notes;
    // The first number of each entry is the ticks since the entry before, so 24, 936, 480, 1 and
    // 479 lead to ticks 24, 960, 1440, 1441 and 1920. The system exclusive message and the text
    // are there to be left out: the expected calls have no event for either.
    notes
        .at(24, {0x90, 0x3C, 0x64})  // 1102.5 frames: 1103
        .at(0, {0x3E, 0x64})         // running status
        .at(0, {0xF0, 0x03, 0x7E, 0x7F, 0xF7})
        .at(0, {0xFF, 0x01, 0x04, 't', 'e', 'x', 't'});
    for (int c = 0; c < 16; ++c) notes.at(c == 0 ? 936 : 0, {0xB0 | c, 0x07, 0x64});
    notes.at(480, {0xE0, 0x00, 0x40}).at(0, {0xD5, 0x30});
    notes.at(1, {0x80, 0x3C, 0x00}).at(0, {0x3E, 0x00}).end(479);  // 55147.97 frames: 55148
    // The signature's 2 is a power of two, as MIDI files store it, so 3, 2 reads 3/4. Tempos are
    // in microseconds a quarter: 500000 gives 45.9375 frames a tick and 250000 gives half of that.
    writeFile(path("probe.mid"),
              header(1, 2, 480) +
                  Track().signature(0, 3, 2).tempo(0, 500000).tempo(960, 250000).end().chunk() +
                  notes.chunk());

    const ToolRun r = run({"probe.mid", "out.wav", "--plugin", PROBE_PLUGIN_PATH, "--block", "441",
                           "--quiet", "--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    const ProbeReport report = readProbe(r.out);

    // The whole life of the plug-in in order: rate and block size are set before it is switched
    // on, and it is stopped and switched off before it is closed. An event line holds the frame in
    // the song, the offset in the block and the message in hex: frame 1103 is 2 blocks of 441 and
    // 221 more. The second note shows its 90 although the file left it out.
    std::vector<std::string> expected = {"host can sendVstTimeInfo: 1",
                                         "host can acceptIOChanges: 0",
                                         "open",
                                         "sample rate 44100",
                                         "block size 441",
                                         "mains 1",
                                         "start",
                                         "event 1103 221 90 3C 64",
                                         "event 1103 221 90 3E 64"};
    // All sixteen fall on frame 44100, the start of block 100, and must arrive in the order of the
    // file, with the channel as the last hex digit of the status.
    for (int c = 0; c < 16; ++c) {
        char line[40];
        std::snprintf(line, sizeof line, "event 44100 0 B%X 07 64", c);
        expected.push_back(line);
    }
    for (const char* line :
         {"event 55125 0 E0 00 40", "event 55125 0 D5 30 00", "event 55148 23 80 3C 00",
          "event 55148 23 80 3E 00", "stop", "mains 0", "close"})
        expected.push_back(line);
    EXPECT_EQ(report.calls, expected);

    // One transport answer a block; the song ends silent at tick 1920, frame 66150.
    ASSERT_EQ(report.times.size(), 150u);
    for (std::size_t i = 0; i < report.times.size(); ++i) {
        const ProbeReport::Time& t = report.times[i];
        EXPECT_EQ(t.frame, 441 * i);
        EXPECT_EQ(t.samplePos, double(t.frame));
        EXPECT_EQ(t.signature, "3/4");
        EXPECT_EQ(t.flags & 3, i == 0 ? 3 : 2) << i;  // playing; changed on the first only
    }
    struct At {
        std::size_t block;
        double ppq, tempo, barStart;
    };
    // Block 50 starts at frame 22050, one quarter in. From block 100 a quarter takes 11025 frames,
    // so block 125 is at quarter 3, where the second bar of 3/4 begins. Block 149, at frame 65709,
    // is 21609 frames past quarter 2: 2 + 1.96 = 3.96, still in that bar.
    for (const At& a : {At{0, 0, 120, 0}, At{50, 1, 120, 0}, At{100, 2, 240, 0}, At{125, 3, 240, 3},
                        At{149, 3.96, 240, 3}}) {
        SCOPED_TRACE(a.block);
        EXPECT_NEAR(report.times[a.block].ppq, a.ppq, 1e-9);
        EXPECT_DOUBLE_EQ(report.times[a.block].tempo, a.tempo);
        EXPECT_NEAR(report.times[a.block].barStart, a.barStart, 1e-9);
    }
    EXPECT_EQ(readWav(path("out.wav")).frames, 66150);

    // --verbose logs the plug-in's requests, the canDo questions with their text.
    EXPECT_NE(r.err.find("host: audioMasterCanDo (37) index 0 value 0 opt 0 \"sendVstTimeInfo\""),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\"acceptIOChanges\""), std::string::npos);
    EXPECT_NE(r.err.find("host: audioMasterWantMidi (6)"), std::string::npos);
    EXPECT_NE(r.err.find("host: audioMasterGetTime (7)"), std::string::npos);
    EXPECT_EQ(files(), (std::set<std::string>{"probe.mid", "out.wav"}));
}

TEST_F(ToolTest, SmpteFilesIgnoreTheirTempo) {
    struct Case {
        int fps, ticksPerFrame;
        std::vector<uint32_t> ticks;
        std::vector<uint64_t> frames;
    };
    // At 1000 ticks a second, tick 5 is frame 220.5, rounded up to 221. The second format is
    // called 29 but runs at 29.97, or 2997 ticks a second: tick 2997 lands on frame 44100, where
    // an even 30 a second would give 44056.
    const Case cases[] = {
        {25, 40, {5, 500, 1001}, {221, 22050, 44144}},  // 1000 ticks a second
        {29, 100, {2997, 3000}, {44100, 44144}},        // 29.97 frames a second
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        Track track;
        // A tempo that would move the notes to other frames if the tool applied it.
        track.tempo(0, 250000);
        uint32_t now = 0;
        for (uint32_t tick : c.ticks) {
            // The track takes the ticks since the last event, so the case's ticks must not
            // decrease: the unsigned difference would wrap round to a huge delay.
            track.at(tick - now, {0x90, 60, 1});
            now = tick;
        }
        writeFile(path("smpte.mid"),
                  header(0, 1, midibytes::smpte(c.fps, c.ticksPerFrame)) + track.end().chunk());
        const ToolRun r = run({"smpte.mid", "out.wav", "--plugin", PROBE_PLUGIN_PATH, "--quiet"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> events = eventsOf(readProbe(r.out));
        ASSERT_EQ(events.size(), c.frames.size()) << r.out;
        // Compares only the word event and the frame. The search starts at 6, just past "event ",
        // so the space it finds is the one after the frame number; the offset and the message
        // bytes are cut off.
        for (std::size_t i = 0; i < events.size(); ++i)
            EXPECT_EQ(events[i].substr(0, events[i].find(' ', 6)),
                      "event " + std::to_string(c.frames[i]));
        EXPECT_EQ(files(), (std::set<std::string>{"smpte.mid", "out.wav"}));
    }
}

TEST_F(ToolTest, InfoDescribesCorvane) {
    // No --plugin: the Corvane beside the tool.
    const ToolRun r = run({"--info"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* line :
         {"effect name:     Corvane\n", "unique id:       CRVN\n", "category:        synth\n",
          "VST version:     2400\n", "audio in/out:    0 / 2\n", "parameters (11):\n",
          "programs (128):\n", "  receiveVstEvents     yes\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " not in:\n" << r.out;
    // The listing is expected to show Resonanc, eight letters, while kDemoPatch sets the same
    // parameter by its full name.
    for (const char* name : {"Wave 1", "Detune", "Levl 1", "Levl 2", "Volume", "Attack", "Decay",
                             "Sustain", "Release", "Cutoff", "Resonanc"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name;
    EXPECT_NE(r.out.find("\n  127  "), std::string::npos);  // the last program's line
    EXPECT_TRUE(files().empty());
}

TEST_F(ToolTest, VerboseLogsWhatCorvaneAsks) {
    writeFile(path("note.mid"), midibytes::oneNote(0, 48));
    const ToolRun r = run({"note.mid", "out.wav", "--verbose", "--quiet", "--tail", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("host: audioMasterWantMidi (6)"), std::string::npos) << r.err;
    // With --quiet the summary is gone, so only host lines may be left on stderr. The check above
    // makes sure there is at least one, or this loop could pass on empty output.
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.compare(0, 6, "host: "), 0) << line;
    EXPECT_EQ(files(), (std::set<std::string>{"note.mid", "out.wav"}));
}

TEST_F(ToolTest, ThirdPartyInstrumentPlays) {
    ASSERT_EQ(access(AMSYNTH_PLUGIN_PATH, R_OK), 0)
        << AMSYNTH_PLUGIN_PATH << " is missing: install the Debian package amsynth "
        << "(scripts/test.sh does)";
    writeFile(path("note.mid"), midibytes::oneNote(0, 480));
    // Its settings go to a home of the test's own. It does not free all it allocates, which a
    // leak-checking build of the tool would report as the tool's own.
    const ToolRun r =
        run({"note.mid", "out.wav", "--plugin", AMSYNTH_PLUGIN_PATH, "--quiet"},
            {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
             "XDG_DATA_HOME=" + home + "/.local/share", "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav wav = readWav(path("out.wav"));
    ASSERT_EQ(wav.channels, 2);
    ASSERT_GT(wav.frames, 22050);
    for (int c = 0; c < 2; ++c) {
        double energy = 0.0;
        // Finite samples are asserted one by one because an infinity would make the sum infinite
        // and pass the level check below. Each channel is measured alone, as a foreign instrument
        // may differ from left to right.
        for (int64_t k = 0; k < wav.frames; ++k) {
            ASSERT_TRUE(std::isfinite(wav.at(k, c))) << k;
            energy += double(wav.at(k, c)) * wav.at(k, c);
        }
        EXPECT_GT(std::sqrt(energy / double(wav.frames)), 1e-3) << "channel " << c;
    }
    EXPECT_EQ(files(), (std::set<std::string>{"note.mid", "out.wav"}));
}

TEST_F(ToolTest, HelpListsEveryOptionWithItsDefaultAndVersionPrintsIt) {
    const ToolRun help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* option :
         {"--help", "--version", "--plugin PLUGIN", "--rate", "--block", "--format", "--tail",
          "--program", "--param NAME=VALUE", "--preset FILE", "--save-preset FILE", "--info",
          "--verbose", "--quiet", "INPUT.mid", "OUTPUT.wav"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // Ends of the option lines with their defaults. The line break after 5 is needed: without it
    // the text would also match the start of ]=512, and the default tail would go unchecked.
    for (const char* shown : {"]=44100", "]=512", "}=float", "]=5\n", "default: the Corvane"})
        EXPECT_NE(help.out.find(shown), std::string::npos) << shown << " not in:\n" << help.out;

    const ToolRun version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "corvane-render " CORVANE_VERSION_TEXT "\n");
    EXPECT_EQ(version.err, "");
    EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace tooltest
