// --save-preset and --preset: program files round trip, banks load, other files are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MidiBytes.h"
#include "ToolRunner.h"

namespace tooltest {
namespace {

using midibytes::be;

// memcpy reads the bit pattern without breaking the aliasing rules, as a pointer cast would.
std::string floatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return be(bits, 4);
}

// Rebuilds a float from four bytes, the most significant first: 3F 00 00 00 gives 0.5. The caller
// checks that at + 4 lies inside the string, since operator[] does not.
float floatAt(const std::string& bytes, std::size_t at) {
    uint32_t bits = 0;
    // Without the uint8_t cast a byte of 0x80 or more would be sign-extended where char is signed,
    // and its ones would overwrite the bytes already shifted in.
    for (int i = 0; i < 4; ++i) bits = (bits << 8) | uint8_t(bytes[at + std::size_t(i)]);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The length counts the body alone, not the 8 bytes before it, so a 100-byte program file says 92.
std::string container(const std::string& body) {
    return "CcnK" + be(uint32_t(body.size()), 4) + body;
}

// An FxCk program for Corvane.
std::string program(const std::string& name, const std::vector<float>& values) {
    // With the 8 bytes that container() puts in front, the id lands at offset 16, the value count
    // at 24, the name at 28 and the first value at 56. The tests patch and read at these offsets.
    std::string body = "FxCk" + be(1, 4) + "CRVN" + be(1, 4) + be(uint32_t(values.size()), 4);
    // A name over 28 characters would make the subtraction wrap round, and the string constructor
    // would throw.
    body += name + std::string(28 - name.size(), '\0');
    for (float v : values) body += floatBits(v);
    return container(body);
}

// An FxBk bank (version 2, which names the current program) for Corvane.
std::string bank(const std::vector<std::string>& programs, int current) {
    // In the finished file the count is at 24, the current program's index at 28, and the programs
    // start at 156.
    std::string body = "FxBk" + be(2, 4) + "CRVN" + be(1, 4) + be(uint32_t(programs.size()), 4) +
                       be(uint32_t(current), 4) + std::string(124, '\0');
    // Each program goes in whole, with its own CcnK and length, so program() output can be passed
    // as it is.
    for (const std::string& p : programs) body += p;
    return container(body);
}

// Overwrites in place, so the file keeps its size and its length fields stay right; a case built
// this way differs from a good file in the patched field alone.
std::string replaced(std::string bytes, std::size_t at, const std::string& with) {
    bytes.replace(at, with.size(), with);
    return bytes;
}

class PresetTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        writeFile(path("note.mid"), midibytes::oneNote(0, 240));
    }
    // All renders share the note and the tail, so two outputs can differ only through the extra
    // options. The status is left for the caller to check.
    ToolRun render(const std::string& out, const std::vector<std::string>& extra) const {
        std::vector<std::string> args = {"note.mid", out, "--quiet", "--tail", "0.2"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
};

const std::vector<std::string> kPatch = {"--param", "Wave 1=0.45",    "--param", "Cutoff=0.25",
                                         "--param", "Resonance=0.75", "--param", "Attack=0",
                                         "--param", "Release=0.125"};

// Renders three times: with the patch, with the program saved from it, and with neither. The third
// guards against a tool that ignores parameters and presets alike, for which the first two would
// agree as well.
TEST_F(PresetTest, SavedProgramRendersLikeTheParametersItHolds) {
    std::vector<std::string> saving = kPatch;
    saving.insert(saving.end(), {"--save-preset", "patch.fxp"});
    ToolRun r = render("set.wav", saving);
    ASSERT_EQ(r.status, 0) << r.err;
    r = render("loaded.wav", {"--preset", "patch.fxp"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = render("default.wav", {});
    ASSERT_EQ(r.status, 0) << r.err;

    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole WAV files.
    const std::string set = readFile(path("set.wav"));
    EXPECT_TRUE(set == readFile(path("loaded.wav"))) << "the preset renders otherwise";
    EXPECT_FALSE(set == readFile(path("default.wav"))) << "the patch changes nothing";

    // A standard parameter program: CcnK, FxCk, Corvane's id, all 11 values.
    const std::string fxp = readFile(path("patch.fxp"));
    // 28 bytes of header and 28 of name come before the values: 56 + 44 = 100. It is an ASSERT
    // because the reads below index up to the last byte.
    ASSERT_EQ(fxp.size(), 56u + 11 * 4);
    EXPECT_EQ(fxp.substr(0, 4), "CcnK");
    EXPECT_EQ(fxp.substr(4, 4), be(uint32_t(fxp.size() - 8), 4));
    EXPECT_EQ(fxp.substr(8, 4), "FxCk");
    EXPECT_EQ(fxp.substr(16, 4), "CRVN");
    EXPECT_EQ(fxp.substr(24, 4), be(11, 4));
    // Parameters 0, 9 and 10 are Wave 1, Cutoff and Resonance. Exact equality holds because the
    // file stores the float's own bits.
    EXPECT_EQ(floatAt(fxp, 56 + 4 * 0), 0.45f);
    EXPECT_EQ(floatAt(fxp, 56 + 4 * 9), 0.25f);
    EXPECT_EQ(floatAt(fxp, 56 + 4 * 10), 0.75f);
    EXPECT_EQ(files(), (std::set<std::string>{"note.mid", "patch.fxp", "set.wav", "loaded.wav",
                                              "default.wav"}));
}

TEST_F(PresetTest, ProgramOfAnotherPlugInIsRefusedNamingBothIds) {
    ToolRun r = render("set.wav", {"--param", "Cutoff=0.25", "--save-preset", "patch.fxp"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Starts from a program the tool itself saved and changes just the id, so nothing else can be
    // the cause of the refusal.
    writeFile(path("other.fxp"), replaced(readFile(path("patch.fxp")), 16, "XyZw"));
    r = render("out.wav", {"--preset", "other.fxp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(oneErrorLine(r, {"other.fxp: ", "'XyZw'", "'CRVN'"}));
    EXPECT_EQ(files(), (std::set<std::string>{"note.mid", "patch.fxp", "other.fxp", "set.wav"}));
}

TEST_F(PresetTest, MalformedPresetsAreRefused) {
    // 100 bytes long; the cuts and patches below are counted from its start.
    const std::string good = program("Good", std::vector<float>(11, 0.5f));
    struct Case {
        const char* name;
        std::string bytes;
        const char* words;
    };
    // The cut at 40 falls inside the name, while the length still promises 92 bytes. 1000 values
    // would need 4000 bytes where 44 follow. The bank cut at 100 ends inside its 156-byte header,
    // and the program cut at 60 keeps one value of eleven.
    const Case cases[] = {
        {"empty", "", "not a VST program or bank file"},
        {"text", "a preset, honestly\n", "not a VST program or bank file"},
        {"cut program", good.substr(0, 40), "malformed program"},
        {"too many values", replaced(good, 24, be(1000, 4)), "parameter count runs past the end"},
        {"unknown kind", replaced(good, 8, "FxZz"), "unknown kind 'FxZz'"},
        {"chunk for a plug-in without chunks", replaced(good, 8, "FPCh"), "does not take chunks"},
        {"cut bank", bank({good}, 0).substr(0, 100), "malformed bank"},
        {"bank with a cut program", bank({good, good.substr(0, 60)}, 0), "malformed program"},
        {"bank of another plug-in", replaced(bank({good}, 0), 16, "XyZw"), "'XyZw'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("bad.fxp"), c.bytes);
        const ToolRun r = render("out.wav", {"--preset", "bad.fxp"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(oneErrorLine(r, {"bad.fxp: ", c.words}));
        EXPECT_EQ(files(), (std::set<std::string>{"note.mid", "bad.fxp"}));
        // Had a case wrongly rendered, its output would fail the file list of every later case
        // too. When there is no such file, remove() just returns an error.
        std::remove(path("out.wav").c_str());
    }
    const ToolRun r = render("out.wav", {"--preset", "missing.fxp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(oneErrorLine(r, {"missing.fxp: No such file"}));
}

TEST_F(PresetTest, BankLoadsItsProgramsAndSelectsTheCurrentOne) {
    // Differs from the first program in all but parameter 4, so a loader that stayed on program 0
    // would be noticed.
    const std::vector<float> second = {0.45f, 0.0f,  0.25f,  0.0f,   0.5f,  0.0f,
                                       0.25f, 0.75f, 0.125f, 0.625f, 0.375f};
    writeFile(path("bank.fxb"),
              bank({program("First", std::vector<float>(11, 0.5f)), program("Second", second)}, 1));
    // Saving right after loading shows which program is current and what it holds, without judging
    // the sound.
    const ToolRun r = render("out.wav", {"--preset", "bank.fxb", "--save-preset", "back.fxp"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string back = readFile(path("back.fxp"));
    ASSERT_EQ(back.size(), 56u + 11 * 4);
    // The explicit length keeps the zero byte in the expected string, so a longer name that begins
    // with "Second" would fail.
    EXPECT_EQ(back.substr(28, 7), std::string("Second\0", 7));
    for (std::size_t i = 0; i < second.size(); ++i)
        EXPECT_EQ(floatAt(back, 56 + 4 * i), second[i]) << "parameter " << i;
    EXPECT_EQ(files(), (std::set<std::string>{"note.mid", "bank.fxb", "back.fxp", "out.wav"}));
}

}  // namespace
}  // namespace tooltest
