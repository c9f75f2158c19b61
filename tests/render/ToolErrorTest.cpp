// Bad input of every kind: one line naming the file or option, the exit status, and nothing
// written or changed in the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "MidiBytes.h"
#include "ToolRunner.h"

namespace tooltest {
namespace {

using midibytes::header;
using midibytes::Track;

// One command line and how it must fail. In the table, status 1 stands for a file, plug-in or
// output place that cannot be used, and status 2 for a command line that is wrong in itself, which
// includes an output that names an input.
struct BadRun {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> words;  // all in the error line
    bool rootBypasses = false;       // permissions that do not hold back root: run unprivileged
};

// gtest prints a failing row through this operator; without it the parameter would show as a dump
// of raw bytes.
std::ostream& operator<<(std::ostream& out, const BadRun& c) {
    return out << c.name;
}

const std::string kSong =
    header(0, 1, 480) + Track().at(0, {0x90, 60, 100}).at(480, {0x80, 60, 0}).end().chunk();

class BadInput : public ToolTest, public ::testing::WithParamInterface<BadRun> {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        // The cut song stops inside its track chunk, whose length field still counts the missing
        // bytes. In the corrupt one, 0x3C follows the delta time 0 where a status byte is due, and
        // no earlier event gives a running status.
        made = {
            {"song.mid", kSong},
            {"text.mid", "just some words\n"},
            {"cut.mid", kSong.substr(0, kSong.size() - 5)},
            {"corrupt.mid",
             header(0, 1, 480) + midibytes::chunk("MTrk", midibytes::bytes({0x00, 0x3C, 0x64}))},
            {"format2.mid", header(2, 1, 480) + Track().end().chunk()},
            {"notaplugin.so", "ELF? no\n"},
            {"patch.fxp", "not looked at\n"},
        };
        for (const auto& [name, bytes] : made) writeFile(path(name), bytes);
        // A fatal failure in SetUp() keeps gtest from running the test body, so no row runs
        // against a half-made folder.
        ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
        // Without write permission the folder holds back an ordinary user but not root, hence
        // rootBypasses in the row that writes here.
        ASSERT_EQ(mkdir(path("locked").c_str(), 0555), 0);
        // Nobody reads this pipe, and opening a FIFO for writing normally blocks until someone
        // does, so the tool has to refuse it by its type instead of waiting on it.
        ASSERT_EQ(mkfifo(path("pipe.wav").c_str(), 0644), 0);
    }

    // File names and the bytes written to them, kept so that the test can compare both after the
    // run.
    std::map<std::string, std::string> made;
};

// After the run the folder must list the same names, each made file must hold its old bytes, both
// subfolders must be empty and the pipe must still be a pipe. A new file in SetUp() belongs in
// made, and any other new entry in the expected set here.
TEST_P(BadInput, FailsWithOneLineAndLeavesNothing) {
    const BadRun& c = GetParam();
    const ToolRun r = c.rootBypasses ? runUnprivileged(c.args) : run(c.args);
    // This status comes from the switch of user and says nothing about the tool, so it is looked
    // at before the status is compared with the row's.
    if (c.rootBypasses && r.status == kCannotSwitchUser)
        GTEST_SKIP() << "root cannot become an unprivileged user here";
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(oneErrorLine(r, c.words));
    std::set<std::string> expected = {"folder", "locked", "pipe.wav"};
    for (const auto& entry : made) expected.insert(entry.first);
    EXPECT_EQ(files(), expected);
    // Comparing inside EXPECT_TRUE makes a failure print the file's name and not its binary
    // contents.
    for (const auto& [name, bytes] : made) EXPECT_TRUE(readFile(path(name)) == bytes) << name;
    for (const char* folder : {"folder", "locked"})
        EXPECT_TRUE(std::filesystem::is_empty(path(folder))) << folder;
    // The mode is read only once stat() has succeeded, since pipe is not filled in otherwise.
    struct stat pipe;
    EXPECT_TRUE(stat(path("pipe.wav").c_str(), &pipe) == 0 && S_ISFIFO(pipe.st_mode));
}

// This must stay above kBadRuns: with() reads it while that table is being initialised, and
// globals in one source file are initialised in the order they are written.
const std::vector<std::string> kRender = {"song.mid", "out.wav"};

// Puts the usual input and output first, so with({"--rate", "0"}) gives song.mid out.wav --rate 0
// and the added option is what the run fails on.
std::vector<std::string> with(std::vector<std::string> extra) {
    extra.insert(extra.begin(), kRender.begin(), kRender.end());
    return extra;
}

// The plug-in path macros must expand to string literals, as some rows join them to the message
// text by adjacency. Names must stay distinct once turned into test names below.
const BadRun kBadRuns[] = {
    // The MIDI file.
    {"missing MIDI file", {"missing.mid", "out.wav"}, 1, {"missing.mid: No such file"}},
    {"MIDI path is a folder", {"folder", "out.wav"}, 1, {"folder: is a folder"}},
    {"not a MIDI file", {"text.mid", "out.wav"}, 1, {"text.mid: not a MIDI file"}},
    {"truncated MIDI file", {"cut.mid", "out.wav"}, 1, {"cut.mid: truncated"}},
    {"corrupt MIDI file", {"corrupt.mid", "out.wav"}, 1, {"corrupt.mid: track 1: data byte"}},
    {"format 2", {"format2.mid", "out.wav"}, 1, {"format2.mid: MIDI format 2"}},
    // The plug-in.
    {"plug-in not found",
     with({"--plugin", "missing.so"}),
     1,
     {"missing.so: cannot load the plug-in: ", "No such file"}},
    {"plug-in not loadable",
     with({"--plugin", "notaplugin.so"}),
     1,
     {"notaplugin.so: cannot load the plug-in: ", "file too short"}},
    {"bare name not searched for",
     with({"--plugin", "libc.so.6"}),
     1,
     {"libc.so.6: cannot load the plug-in: ./libc.so.6: ", "No such file"}},
    {"no entry point",
     with({"--plugin", NO_ENTRY_PLUGIN_PATH}),
     1,
     {NO_ENTRY_PLUGIN_PATH ": not a VST 2.4 plug-in", "neither VSTPluginMain nor main"}},
    {"entry returns null",
     with({"--plugin", NULL_ENTRY_PLUGIN_PATH}),
     1,
     {NULL_ENTRY_PLUGIN_PATH ": the plug-in's entry returned no instance"}},
    {"no outputs",
     with({"--plugin", NO_OUTPUTS_PLUGIN_PATH}),
     1,
     {NO_OUTPUTS_PLUGIN_PATH ": the plug-in has no audio outputs"}},
    // The output.
    {"output folder missing",
     {"song.mid", "nowhere/out.wav"},
     1,
     {"nowhere/out.wav: the output folder nowhere does not exist"}},
    {"output folder read-only",
     {"song.mid", "locked/out.wav"},
     1,
     {"locked/out.wav: cannot write in locked"},
     true},
    {"output folder unwritable", {"song.mid", "/proc/out.wav"}, 1, {"/proc/out.wav: cannot write"}},
    {"output is a folder", {"song.mid", "folder"}, 1, {"folder: is a folder"}},
    {"output is a pipe", {"song.mid", "pipe.wav"}, 1, {"pipe.wav: is not a regular file"}},
    {"output is the preset",
     {"song.mid", "patch.fxp", "--preset", "patch.fxp"},
     2,
     {"patch.fxp: is an input file"}},
    {"output is the input", {"song.mid", "song.mid"}, 2, {"song.mid: is an input file"}},
    {"saved preset over the input",
     with({"--save-preset", "song.mid"}),
     2,
     {"song.mid: is the input file"}},
    // Options.
    {"no output named", {"song.mid"}, 2, {"OUTPUT.wav"}},
    {"unknown option", with({"--loud"}), 2, {"--loud"}},
    {"rate 0", with({"--rate", "0"}), 2, {"--rate", "0"}},
    {"rate negative", with({"--rate", "-44100"}), 2, {"--rate"}},
    {"rate absurd", with({"--rate", "100000000"}), 2, {"--rate"}},
    {"rate not a number", with({"--rate", "fast"}), 2, {"--rate"}},
    {"block 0", with({"--block", "0"}), 2, {"--block"}},
    {"block negative", with({"--block", "-512"}), 2, {"--block"}},
    {"block absurd", with({"--block", "1000000"}), 2, {"--block"}},
    {"tail negative", with({"--tail", "-1"}), 2, {"--tail"}},
    {"tail absurd", with({"--tail", "1e9"}), 2, {"--tail"}},
    {"tail not a number", with({"--tail", "nan"}), 2, {"--tail", "nan"}},
    {"format unknown", with({"--format", "mp3"}), 2, {"--format", "mp3"}},
    {"program out of range", with({"--program", "128"}), 2, {"--program", "128", "0 to 127"}},
    {"program negative", with({"--program", "-1"}), 2, {"--program"}},
    {"param without value", with({"--param", "Cutoff"}), 2, {"--param Cutoff", "NAME=VALUE"}},
    {"param naming nothing", with({"--param", "Loudness=0.5"}), 2, {"--param Loudness=0.5"}},
    {"param index past the end", with({"--param", "11=0.5"}), 2, {"--param 11=0.5"}},
    {"param above 1", with({"--param", "Cutoff=1.5"}), 2, {"--param Cutoff=1.5", "0 to 1"}},
    {"param below 0", with({"--param", "Cutoff=-0.1"}), 2, {"--param Cutoff=-0.1", "0 to 1"}},
    {"param not a number", with({"--param", "Cutoff=half"}), 2, {"--param Cutoff=half"}},
    {"param NaN", with({"--param", "Cutoff=nan"}), 2, {"--param Cutoff=nan"}},
};

INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::ValuesIn(kBadRuns),
                         [](const ::testing::TestParamInfo<BadRun>& info) {
                             // gtest takes only letters, digits and underscores here and refuses
                             // duplicates: "plug-in not found" becomes plug_in_not_found, so two
                             // names that differ in punctuation alone would clash. The cast
                             // matters because isalnum() is undefined for negative char values.
                             std::string name;
                             for (const char* p = info.param.name; *p != 0; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// This stands outside the table because it needs a file of mode 0, which BadInput does not make.
// Root could read such a file all the same, so the run is always unprivileged.
TEST_F(ToolTest, UnreadableMidiFileIsNamed) {
    writeFile(path("secret.mid"), kSong);
    ASSERT_EQ(chmod(path("secret.mid").c_str(), 0), 0);
    const ToolRun r = runUnprivileged({"secret.mid", "out.wav"});
    if (r.status == kCannotSwitchUser)
        GTEST_SKIP() << "root cannot become an unprivileged user here";
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(oneErrorLine(r, {"secret.mid: cannot read"}));
    EXPECT_EQ(files(), (std::set<std::string>{"secret.mid"}));
}

}  // namespace
}  // namespace tooltest
