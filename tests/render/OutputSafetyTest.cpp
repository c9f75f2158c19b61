// Outputs, inputs and interruptions that once lost or clobbered data or reported a failure as
// success: one table of runs, each with its exit status, its message, the files it leaves and
// the inputs it must not touch; then the same-tick order and the streams read by sox and ffmpeg.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MidiBytes.h"
#include "ToolRunner.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;
using midibytes::header;
using midibytes::Track;

// With no tempo event the MIDI default of 120 bpm holds, so the note-off at tick 480, one quarter,
// falls at 0.5 s or frame 22050 at 44.1 kHz. The 5.5 s in the --max-length row is this half second
// plus a tail of up to 5 s.
const std::string kSong =
    header(0, 1, 480) + Track().at(0, {0x90, 60, 100}).at(480, {0x80, 60, 0}).end().chunk();
// One note, then an End of Track ten seconds (20 quarters at 120 bpm) after the note off.
const std::string kLateEnd =
    header(0, 1, 480) + Track().at(0, {0x90, 60, 100}).at(480, {0x80, 60, 0}).end(9600).chunk();
// Running status carried across a text event: a note on, a text, a note on without a status.
const std::string kLenient = header(0, 1, 480) + Track()
                                                     .at(0, {0x90, 60, 100})
                                                     .at(0, {0xFF, 0x01, 0x01, 'x'})
                                                     .at(0, {64, 100})
                                                     .at(480, {0x80, 60, 0})
                                                     .at(0, {0x80, 64, 0})
                                                     .end()
                                                     .chunk();
// 37 bytes: one delta of 0x0FFFFFFF ticks at 96 a quarter, 16 days at 120 bpm.
const std::string kHuge =
    header(0, 1, 96) + Track().at(0, {0x90, 60, 100}).at(0x0FFFFFFF, {0x80, 60, 0}).end().chunk();
// Ten hours of one held note: long enough to be interrupted.
const std::string kLong = header(0, 1, 480) + Track()
                                                  .at(0, {0x90, 60, 100})
                                                  .at(0x0FFFFFF, {0x80, 60, 0})
                                                  .at(0x0FFFFFF, {0x80, 60, 0})
                                                  .end()
                                                  .chunk();

// One run of the tool. The fields are filled by position in rows(), so a new field belongs at the
// end, with a default, or the existing rows shift. An empty words list accepts whatever is on
// stderr, while left is compared as an exact set.
struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> words;  // in stderr
    std::set<std::string> left;      // every name in the work folder afterwards
    // Runs after the input files are written and before the tool starts, so it can change old.wav
    // as well as add links and folders.
    std::function<void(const std::string& work)> setUp = nullptr;
    // Runs last, after the exit status, messages, folder listing and inputs are compared, so files
    // it creates itself cannot upset those comparisons.
    std::function<void(const std::string& work, const ToolRun&)> check = nullptr;
    // Handed unchanged to runTool. The rows give it a path to feed to stdin, a flag that is set
    // for the endless pipe, and a function that is called with the tool's process id.
    RunExtras extras = {};
    // The row is skipped unless the effective user is root, because its setUp calls chown to a
    // foreign user id.
    bool rootOnly = false;
};

// The target is stored as given, without being resolved, so a relative one counts from the folder
// that holds the link. It need not exist, which the row for a name not there yet depends on.
// ASSERT_EQ returns from this helper alone; the calling setUp carries on, with the test already
// marked as failed.
void link(const std::string& work, const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), (work + "/" + name).c_str()), 0) << name;
}

// lstat looks at the link itself where stat would follow it, so a dangling link still counts as
// one. A missing path gives false.
bool isLink(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// More than 44100 frames is more than one second at 44.1 kHz. The note in song.mid ends at frame
// 22050, so a render cut off at the note-off, without its tail, does not pass.
void expectWav(const std::string& path) {
    const Wav wav = readWav(path);
    EXPECT_EQ(wav.channels, 2) << path;
    EXPECT_GT(wav.frames, 44100) << path;
}

// These names must match the map of inputs that the test writes before each run. A file added
// there but not here would make the folder comparison fail in the rows that build on this set.
const std::set<std::string> kInputs = {"song.mid", "late.mid", "lenient.mid",
                                       "huge.mid", "long.mid", "old.wav"};
// Works on its own copy, so kInputs stays as it is. A name that is already an input is merged by
// the set and does no harm.
std::set<std::string> inputsAnd(std::set<std::string> more) {
    more.insert(kInputs.begin(), kInputs.end());
    return more;
}

// Sends the signal once the render's temporary file is there, so it lands mid-render.
std::function<void(pid_t)> signalMidRender(const std::string& work, int signal) {
    // The captures are by value because the lambda is stored in a Row and called long after
    // signalMidRender has returned.
    return [work, signal](pid_t pid) {
        // Bounds the wait for the temporary file, so a tool that never starts writing ends the row
        // after a minute. Signal 0 in the loop condition delivers nothing and just asks whether
        // the process exists.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && kill(pid, 0) == 0) {
            // The overloads taking an error code report a failure through it instead of throwing,
            // which matters because the tool changes this folder while it is being listed.
            std::error_code ignored;
            // The prefix is a dot, the output's name and another dot, so a row that uses this
            // function must write to out.wav. Waiting for a size above zero means the signal
            // arrives once data is being written, not just after the file is created.
            for (const auto& entry : fs::directory_iterator(work, ignored))
                if (entry.path().filename().string().rfind(".out.wav.", 0) == 0 &&
                    entry.file_size(ignored) > 0) {
                    kill(pid, signal);
                    // A signal it ignored must not leave it rendering for hours.
                    for (int i = 0; i < 3000 && kill(pid, 0) == 0; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    // Reached when the process is gone or after 3000 waits of 10 ms, about 30 s.
                    // SIGKILL cannot be caught or ignored, so a tool still rendering ends here.
                    kill(pid, SIGKILL);
                    return;
                }
            // A short pause between looks keeps the loop from spinning while still catching the
            // render early.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(pid, SIGKILL);  // never got going: fail the row rather than fill the disk
    };
}

// Builds the whole table afresh on each call. A test is known by its index here, so the number and
// order of rows must not depend on work, which goes just into the paths and callbacks of the
// extras. That is what lets the table be counted and named with an empty work folder.
std::vector<Row> rows(const std::string& work) {
    // 255 bytes is the usual limit for one file name on Linux. A temporary name made by adding a
    // dot and more characters to this one, in the pattern .out.wav. shows, would be too long to
    // create, so the row needs the tool to cope with that.
    const std::string longName = std::string(251, 'n') + ".wav";  // 255 bytes
    // The statuses follow one scheme: 0 for a finished render, 1 for a run that fails, 2 for an
    // option value that cannot be understood, and 128 plus the signal number for an interruption.
    // SIGINT is 2, SIGTERM 15 and SIGHUP 1, which gives 130, 143 and 129.
    return {
        // Links: the file a link names is replaced in its own folder; the link stays.
        {"link to a file",
         {"song.mid", "link.wav"},
         0,
         {},
         inputsAnd({"link.wav", "real.wav"}),
         [](const std::string& w) {
             // The old content is three bytes of text, so expectWav can pass only if the target
             // was really replaced.
             writeFile(w + "/real.wav", "old");
             link(w, "real.wav", "link.wav");
         },
         [](const std::string& w, const ToolRun&) {
             // Renaming a finished file onto link.wav would swap the link for a regular file and
             // leave real.wav old. The two checks together catch that.
             EXPECT_TRUE(isLink(w + "/link.wav"));
             expectWav(w + "/real.wav");
         }},
        {"link to a name not there yet",
         {"song.mid", "link.wav"},
         0,
         {},
         inputsAnd({"link.wav", "made.wav"}),
         [](const std::string& w) { link(w, "made.wav", "link.wav"); },
         [](const std::string& w, const ToolRun&) {
             // The link was dangling before the run, so the render has to create made.wav under
             // the name the link holds.
             EXPECT_TRUE(isLink(w + "/link.wav"));
             expectWav(w + "/made.wav");
         }},
        {"link to a file in another folder",
         {"song.mid", "link.wav"},
         0,
         {},
         inputsAnd({"link.wav", "sub"}),
         [](const std::string& w) {
             fs::create_directory(w + "/sub");
             fs::create_directory(w + "/sub/deeper");
             // Two hops, each relative to its own folder: sub/deeper/../hop.wav is sub/hop.wav,
             // and that link's deeper/real.wav counts from sub, giving sub/deeper/real.wav.
             // Resolving the second hop from the work folder would look for a folder deeper that
             // is not there.
             link(w, "sub/deeper/../hop.wav", "link.wav");
             ASSERT_EQ(symlink("deeper/real.wav", (w + "/sub/hop.wav").c_str()), 0);
         },
         [](const std::string& w, const ToolRun&) {
             EXPECT_TRUE(isLink(w + "/link.wav"));
             EXPECT_TRUE(isLink(w + "/sub/hop.wav"));
             expectWav(w + "/sub/deeper/real.wav");
             // The folder listing of the test names just sub and not what is inside it, so the
             // tree is walked here. A temporary file left beside the target or the second link
             // would show up as a fourth name.
             std::set<std::string> names;
             for (const auto& e : fs::recursive_directory_iterator(w + "/sub"))
                 names.insert(e.path().filename().string());
             EXPECT_EQ(names, (std::set<std::string>{"deeper", "hop.wav", "real.wav"}));
         }},
        {"link to a device",
         {"song.mid", "null.wav"},
         1,
         {"null.wav: is not a regular file but a device", "give - as the output"},
         inputsAnd({"null.wav"}),
         [](const std::string& w) { link(w, "/dev/null", "null.wav"); },
         [](const std::string& w, const ToolRun&) { EXPECT_TRUE(isLink(w + "/null.wav")); }},
        {"/dev/stdout on a pipe",
         {"song.mid", "/dev/stdout"},
         1,
         {"/dev/stdout: is not a regular file but a pipe", "give - as the output"},
         kInputs},
        // The standard streams.
        {"- streams to stdout",
         {"song.mid", "-", "--format", "pcm16"},
         0,
         {"standard output: "},
         kInputs,
         nullptr,
         [](const std::string& w, const ToolRun& r) {
             // The captured bytes go beside the work folder, since readWav takes a path and not a
             // string.
             writeFile(w + "/../streamed.wav", r.out);
             const Wav wav = readWav(w + "/../streamed.wav");
             EXPECT_GT(wav.frames, 44100);
             EXPECT_EQ(r.out.substr(0, 4), "RIFF");
             // Bytes 4 to 7 of a RIFF file hold its size, which a writer normally fills in at the
             // end by seeking back. A pipe cannot be rewound, so the placeholder has to be there
             // from the start.
             EXPECT_EQ(r.out.substr(4, 4), "\xFF\xFF\xFF\xFF");  // unknown: a pipe
         }},
        {"- reads the MIDI file from stdin",
         {"-", "out.wav", "--quiet"},
         0,
         {},
         inputsAnd({"out.wav"}),
         nullptr,
         [](const std::string& w, const ToolRun&) { expectWav(w + "/out.wav"); },
         {work + "/song.mid", false, nullptr}},
        {"summary on stderr, nothing on stdout",
         {"song.mid", "out.wav"},
         0,
         {"out.wav: "},
         inputsAnd({"out.wav"}),
         nullptr,
         [](const std::string&, const ToolRun& r) { EXPECT_EQ(r.out, ""); }},
        // Bounded reads.
        {"/dev/zero as the MIDI file",
         {"/dev/zero", "out.wav"},
         1,
         {"/dev/zero: too large: more than 256 MiB"},
         kInputs},
        {"/dev/urandom as the preset",
         {"song.mid", "out.wav", "--preset", "/dev/urandom"},
         1,
         {"/dev/urandom: too large: more than 64 MiB"},
         kInputs},
        {"an endless pipe on stdin",
         {"-", "out.wav"},
         1,
         {"standard input: too large"},
         kInputs,
         nullptr,
         nullptr,
         {"/dev/zero", true, nullptr}},
        // Length.
        {"16 days refused by default",
         {"huge.mid", "out.wav"},
         1,
         {"huge.mid: the render would last up to 388:21:", "--max-length 24:00:00"},
         kInputs},
        {"--max-length lowered",
         {"song.mid", "out.wav", "--max-length", "3s"},
         1,
         {"song.mid: the render would last up to 5.5 s", "--max-length 3.0 s"},
         kInputs},
        {"--max-length raised",
         {"song.mid", "out.wav", "--max-length", "0:10", "--quiet"},
         0,
         {},
         inputsAnd({"out.wav"})},
        {"--max-length not a duration",
         {"song.mid", "out.wav", "--max-length", "long"},
         2,
         {"--max-length", "long is not a duration"},
         kInputs},
        // Where the song ends.
        {"--end last-event",
         {"late.mid", "out.wav", "--end", "last-event", "--tail", "0"},
         0,
         {},
         inputsAnd({"out.wav"}),
         nullptr,
         [](const std::string& w, const ToolRun&) {
             // With no tail and the end at the last event, the length is that of the note, 22050
             // frames. Counting up to the End of Track would give 463050.
             EXPECT_LT(readWav(w + "/out.wav").frames, 44100);  // a half-second note
         }},
        {"--end eot",
         {"late.mid", "out.wav", "--tail", "0"},
         0,
         {},
         inputsAnd({"out.wav"}),
         nullptr,
         [](const std::string& w, const ToolRun&) {
             // No --end is given, so this also pins eot as the default. The End of Track is at
             // tick 480 + 9600 = 10080, which is 21 quarters or 10.5 s, 463050 frames against the
             // 441000 asked for.
             EXPECT_GE(readWav(w + "/out.wav").frames, 10 * 44100);
         }},
        // Lenient reading.
        {"running status across a text event",
         {"lenient.mid", "out.wav", "--quiet"},
         0,
         {"warning: lenient.mid: track 1, byte 32: running status carried across a meta event"},
         inputsAnd({"out.wav"})},
        // Formats.
        {"--format flac",
         {"song.mid", "out.flac", "--format", "flac16"},
         0,
         {"(flac16)"},
         inputsAnd({"out.flac"}),
         nullptr,
         [](const std::string& w, const ToolRun&) {
             // fLaC is the marker that opens a FLAC stream, so WAV data under a .flac name fails
             // here. readWav is then used on the same file to check its channels and length.
             EXPECT_EQ(readFile(w + "/out.flac").substr(0, 4), "fLaC");
             expectWav(w + "/out.flac");
         }},
        {"a .flac output is FLAC",
         {"song.mid", "out.flac"},
         0,
         {"(flac)"},
         inputsAnd({"out.flac"}),
         nullptr,
         [](const std::string& w, const ToolRun&) {
             // No --format is given, so the suffix of the output name must have chosen the format.
             EXPECT_EQ(readFile(w + "/out.flac").substr(0, 4), "fLaC");
         }},
        // Replacing a file.
        {"replaced file keeps its mode",
         {"song.mid", "old.wav"},
         0,
         {},
         kInputs,
         [](const std::string& w) { ASSERT_EQ(chmod((w + "/old.wav").c_str(), 0604), 0); },
         [](const std::string& w, const ToolRun&) {
             // 0604 is not what a fresh file gets under a usual umask such as 022, which gives
             // 0644. The mode therefore matches only if it was carried over from the replaced
             // file.
             struct stat info;
             ASSERT_EQ(stat((w + "/old.wav").c_str(), &info), 0);
             // The mask drops the file type bits of st_mode and keeps the permission, set-id and
             // sticky bits.
             EXPECT_EQ(info.st_mode & 07777, 0604u);
             expectWav(w + "/old.wav");
         }},
        {"replaced file keeps its owner",
         {"song.mid", "old.wav"},
         0,
         {},
         kInputs,
         [](const std::string& w) { ASSERT_EQ(chown((w + "/old.wav").c_str(), 4321, 4322), 0); },
         [](const std::string& w, const ToolRun&) {
             // The row runs as root, so a newly created file would belong to user 0. Seeing 4321
             // and 4322 means the ids of the old file were put on the new one.
             struct stat info;
             ASSERT_EQ(stat((w + "/old.wav").c_str(), &info), 0);
             EXPECT_EQ(info.st_uid, 4321u);
             EXPECT_EQ(info.st_gid, 4322u);
         },
         {},
         true},
        {"the longest name", {"song.mid", longName, "--quiet"}, 0, {}, inputsAnd({longName})},
        // Interruptions leave nothing and end as the signal does.
        {"SIGINT mid-render",
         {"long.mid", "out.wav", "--rate", "8000", "--format", "pcm16"},
         130,
         {"interrupted by SIGINT; no file written"},
         kInputs,
         nullptr,
         nullptr,
         {"", false, signalMidRender(work, SIGINT)}},
        {"SIGTERM mid-render",
         {"long.mid", "out.wav", "--rate", "8000", "--format", "pcm16"},
         143,
         {"interrupted by SIGTERM"},
         kInputs,
         nullptr,
         nullptr,
         {"", false, signalMidRender(work, SIGTERM)}},
        {"SIGHUP mid-render",
         {"long.mid", "out.wav", "--rate", "8000", "--format", "pcm16"},
         129,
         {"interrupted by SIGHUP"},
         kInputs,
         nullptr,
         nullptr,
         {"", false, signalMidRender(work, SIGHUP)}},
    };
}

// The parameter is an index and not a Row, because the rows need the path of the work folder,
// which is known only inside a running test.
class OutputSafety : public ToolTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(OutputSafety, RunEndsAsItShouldAndLeavesWhatItShould) {
    // Built again with the real work folder; the table used for the test names had an empty one.
    const Row row = rows(work)[GetParam()];
    SCOPED_TRACE(row.name);
    if (row.rootOnly && geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    const std::map<std::string, std::string> inputs = {
        {"song.mid", kSong}, {"late.mid", kLateEnd}, {"lenient.mid", kLenient},
        {"huge.mid", kHuge}, {"long.mid", kLong},    {"old.wav", "the old file"}};
    // Comes before setUp, which may change the mode or owner of old.wav and so needs the file to
    // exist.
    for (const auto& [name, bytes] : inputs) writeFile(path(name), bytes);
    if (row.setUp) row.setUp(work);

    const ToolRun r = runTool(row.args, work, {}, row.extras);
    EXPECT_EQ(r.status, row.status) << r.err;
    for (const std::string& w : row.words)
        EXPECT_NE(r.err.find(w), std::string::npos) << "no \"" << w << "\" in: " << r.err;
    // An exact comparison: a temporary file left behind fails the row just as a missing output
    // does.
    EXPECT_EQ(files(), row.left);
    // Compares whole contents. EXPECT_TRUE on the equality keeps a failure from printing the
    // binary bytes; the file name is shown instead.
    for (const auto& [name, bytes] : inputs) {
        if (name == "old.wav" && row.status == 0) continue;  // replaced by design
        EXPECT_TRUE(readFile(path(name)) == bytes) << name;
    }
    if (row.check) row.check(work, r);
}

// Range stops before its end, so the indices run from 0 to the last row, and a row added to the
// table becomes a test without any change here.
INSTANTIATE_TEST_SUITE_P(Table, OutputSafety, ::testing::Range<std::size_t>(0, rows("").size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // GoogleTest wants parameter names made of letters, digits and
                             // underscores, and no two alike. "- streams to stdout" becomes
                             // __streams_to_stdout, so two rows must differ in more than their
                             // punctuation.
                             std::string name;
                             // The table built here is a temporary that is gone once the loop
                             // starts. The pointer stays valid because name points at a string
                             // literal; a std::string member would leave it dangling.
                             for (const char* p = rows("")[info.param].name; *p != 0; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Events of different tracks at one tick reach the plug-in in track order, whatever they are.
TEST_F(ToolTest, SameTickEventsOfDifferentTracksGoInTrackOrder) {
    // Track 1 releases key 60 at tick 480, just where track 2 strikes it. The second file swaps
    // the tracks, so sorting by kind of event, such as note-offs first, would get one of the two
    // wrong.
    const std::string offThenOn =
        header(1, 2, 480) + Track().at(0, {0x90, 60, 100}).at(480, {0x80, 60, 0}).end().chunk() +
        Track().at(480, {0x90, 60, 90}).at(480, {0x80, 60, 0}).end().chunk();
    const std::string onThenOff =
        header(1, 2, 480) + Track().at(480, {0x90, 60, 90}).at(480, {0x80, 60, 0}).end().chunk() +
        Track().at(0, {0x90, 60, 100}).at(480, {0x80, 60, 0}).end().chunk();
    // The bytes are in hexadecimal: 3C is key 60, 5A is velocity 90 and 00 is the release
    // velocity.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {offThenOn, {"80 3C 00", "90 3C 5A"}}, {onThenOff, {"90 3C 5A", "80 3C 00"}}};
    for (const auto& [file, order] : cases) {
        writeFile(path("ticks.mid"), file);
        const ToolRun r = run({"ticks.mid", "out.wav", "--plugin", PROBE_PLUGIN_PATH, "--quiet"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> atHalfSecond;
        // The probe plug-in's lines are read from stdout. Tick 480 is 0.5 s, frame 22050, and the
        // space after the number keeps longer frame numbers from matching. The last eight
        // characters are the three message bytes, as in "80 3C 00"; the 12-character prefix
        // ensures the line is long enough to cut.
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("event 22050 ", 0) == 0)
                atHalfSecond.push_back(line.substr(line.size() - 8));
        EXPECT_EQ(atHalfSecond, order) << r.out;
    }
}

// What "-" streams, piped into sox and into ffmpeg, is every sample of the file render.
TEST_F(ToolTest, SoxAndFfmpegReadTheStreamWhole) {
    writeFile(path("song.mid"), kSong);
    // The file render is the reference for both readers, so it must succeed before either
    // comparison means anything.
    ASSERT_EQ(run({"song.mid", "file.wav", "--quiet"}).status, 0);
    const Wav wav = readWav(path("file.wav"));
    ASSERT_GT(wav.frames, 0);
    const std::string tool = std::string("'") + CORVANE_RENDER_PATH + "' song.mid - --quiet | ";
    const std::pair<const char*, std::string> readers[] = {
        {"sox", "sox -V1 -t wav - -t raw -e floating-point -b 32 sox.raw"},
        {"ffmpeg",
         "ffmpeg -nostdin -loglevel error -f wav -i - -c:a pcm_f32le -f f32le ffmpeg.raw"}};
    for (const auto& [name, command] : readers) {
        SCOPED_TRACE(name);
        // pipefail makes the pipeline fail when the renderer fails, where otherwise just the
        // reader's status would count. std::system uses sh, which may lack that option, hence the
        // explicit bash. The paths sit in single quotes within double quotes, so they must not
        // contain quotes themselves.
        const std::string line =
            "cd '" + work + "' && set -o pipefail 2>/dev/null; " + tool + command;
        ASSERT_EQ(std::system(("bash -c \"" + line + "\"").c_str()), 0) << line;
        const std::string raw = readFile(path(std::string(name) + ".raw"));
        // A short or padded stream stops here. The check must also come before the memcpy below,
        // which copies raw.size() bytes into a buffer sized from wav.samples.
        ASSERT_EQ(raw.size(), wav.samples.size() * sizeof(float));
        // sox carries samples at 24 bits of full scale (a step of 2^-24 at most); ffmpeg
        // copies them.
        std::vector<float> back(wav.samples.size());
        // The bytes are taken as floats of the host, which for ffmpeg's f32le output means a
        // little-endian machine.
        std::memcpy(back.data(), raw.data(), raw.size());
        float worst = 0.0f;
        for (std::size_t i = 0; i < back.size(); ++i)
            worst = std::max(worst, std::fabs(back[i] - wav.samples[i]));
        // name is a char pointer, so it is made a string to compare text and not addresses. For
        // ffmpeg the limit is zero: each sample must come back exactly.
        EXPECT_LE(worst, std::string(name) == "sox" ? 1.0f / (1 << 24) : 0.0f);
    }
}

}  // namespace
}  // namespace tooltest
