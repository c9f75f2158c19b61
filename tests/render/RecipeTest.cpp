// Recipes expanded into manifests: the lines exactly, a folder of songs, a grid's order, the
// manifest reader taking what the expansion writes, and bad recipes with their messages.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Manifest.h"
#include "Recipe.h"

namespace render {
namespace {

// A recipe's folder: a.mid and b.mid, and songs/ with two MIDI files among things that are not.
class Recipe : public ::testing::Test {
  protected:
    // Builds a fresh folder for each test. If an assertion here fails, the test body is skipped
    // but TearDown still runs.
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset; otherwise the folder would be made at the root of the
        // file system.
        std::string pattern =
            std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/recipe-test-XXXXXX";
        // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and
        // folder may be copied from pattern only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // The names are recorded before any file exists, so that TearDown can remove whatever was
        // made if a later step fails. A name that was never created does no harm there.
        for (const char* name : {"a.mid", "b.mid", "songs/B.midi", "songs/a.mid",
                                 "songs/.hidden.mid", "songs/notes.txt", "empty/notes.txt"})
            made.push_back(name);
        // The folders must exist before the loop below opens files in them, as fopen creates no
        // folders.
        ASSERT_EQ(mkdir((folder + "/songs").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((folder + "/songs/sub.mid").c_str(), 0700), 0);  // a folder: no song
        ASSERT_EQ(mkdir((folder + "/empty").c_str(), 0700), 0);
        for (const std::string& name : made) {
            // The files stay empty: expansion is expected to accept a song by its name and kind,
            // without reading notes from it.
            FILE* f = std::fopen((folder + "/" + name).c_str(), "w");
            ASSERT_NE(f, nullptr) << name;
            std::fclose(f);
        }
    }
    void TearDown() override {
        // Files go first, then folders from the inside out, because rmdir removes only empty ones;
        // the last entry, an empty suffix, is the test's folder itself. A new folder in SetUp
        // needs an entry here as well.
        for (const std::string& name : made) std::remove((folder + "/" + name).c_str());
        for (const char* sub : {"/songs/sub.mid", "/songs", "/empty", ""})
            rmdir((folder + sub).c_str());
    }

    // Joins the expanded lines into the text of a manifest, with a newline after each line, the
    // last included, so that a test can compare it whole or hand it to parseManifest.
    std::string expand(const std::string& recipe) const {
        const Expansion e = expandRecipe(recipe, folder);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and so compiles only in
        // functions returning void.
        EXPECT_EQ(e.error, "");
        std::string text;
        for (const std::string& line : e.lines) text += line + "\n";
        return text;
    }

    std::string folder;
    // Paths of the files relative to folder; the folders are not listed.
    std::vector<std::string> made;
};

TEST_F(Recipe, TwoSongsTwiceEachWithADistributionAndASeed) {
    // {index} restarts with each song and {n} runs over the whole manifest: the third line is
    // b.mid's first take, so it writes b-00000-2. The distribution is copied into each line
    // undrawn, and the fields keep one order whatever the recipe's: rate precedes params here,
    // though the recipe gives it later.
    const std::string recipe = R"({
        "songs": ["a.mid", "b.mid"], "count": 2, "tail": 1.5,
        "params": {"Cutoff": {"normal": [0.5, 0.125]}, "Volume": 0.8}, "seed": 2026,
        "rate": 48000, "output": "out/{song}-{index:05d}-{n}.wav"})";
    // Each line's seed is the recipe's seed derived for the line's place, in 63 bits (line
    // 2's is 2^63 above the one written).
    EXPECT_EQ(
        expand(recipe),
        R"({"input":"a.mid","output":"out/a-00000-0.wav","tail":1.5,"rate":48000,)"
        R"("params":{"Cutoff":{"normal":[0.5,0.125]},"Volume":0.8},"seed":6664323448140920460})"
        "\n"
        R"({"input":"a.mid","output":"out/a-00001-1.wav","tail":1.5,"rate":48000,)"
        R"("params":{"Cutoff":{"normal":[0.5,0.125]},"Volume":0.8},"seed":6243715621580257780})"
        "\n"
        R"({"input":"b.mid","output":"out/b-00000-2.wav","tail":1.5,"rate":48000,)"
        R"("params":{"Cutoff":{"normal":[0.5,0.125]},"Volume":0.8},"seed":7564492307614250629})"
        "\n"
        R"({"input":"b.mid","output":"out/b-00001-3.wav","tail":1.5,"rate":48000,)"
        R"("params":{"Cutoff":{"normal":[0.5,0.125]},"Volume":0.8},"seed":5368801206406913947})"
        "\n");
    // The seeds follow from the recipe alone, so a second expansion must give the same text.
    EXPECT_EQ(expand(recipe), expand(recipe));
}

TEST_F(Recipe, AFolderGivesItsMidiFilesByNameAsWrittenBesideTheRecipe) {
    // By bytes "B" sorts before "a"; hidden files, other files and folders are no songs.
    for (const char* songs : {"songs", "songs/"})
        EXPECT_EQ(expand(std::string(R"({"songs": ")") + songs + R"(", "output": "{song}.wav"})"),
                  R"({"input":"songs/B.midi","output":"B.wav"})"
                  "\n"
                  R"({"input":"songs/a.mid","output":"a.wav"})"
                  "\n");
    // The folder "." adds no prefix to the inputs, and songs/ is not searched for more. In the
    // pattern, {{ writes a brace, {song} is filled in, and }} writes the closing brace, which
    // gives {a}.wav.
    EXPECT_EQ(expand(R"({"songs": ".", "output": "{{{song}}}.wav"})"),
              R"({"input":"a.mid","output":"{a}.wav"})"
              "\n"
              R"({"input":"b.mid","output":"{b}.wav"})"
              "\n");
}

TEST_F(Recipe, AGridGivesEveryPointWithTheLastNameFastestAndTheManifestReadsIt) {
    const std::string recipe = R"({"songs": ["a.mid"], "output": "o/{Res:02d}-{Cutoff}.wav",
        "grid": {"Res": [0, 1], "Cutoff": [0.25, 0.5, 1e-05]}, "params": {"Volume": 1}})";
    const std::string text = expand(recipe);
    EXPECT_EQ(
        text,
        R"({"input":"a.mid","output":"o/00-0.25.wav","params":{"Res":0,"Cutoff":0.25,"Volume":1}})"
        "\n"
        R"({"input":"a.mid","output":"o/00-0.5.wav","params":{"Res":0,"Cutoff":0.5,"Volume":1}})"
        "\n"
        R"({"input":"a.mid","output":"o/00-1e-05.wav","params":{"Res":0,"Cutoff":1e-05,"Volume":1}})"
        "\n"
        R"({"input":"a.mid","output":"o/01-0.25.wav","params":{"Res":1,"Cutoff":0.25,"Volume":1}})"
        "\n"
        R"({"input":"a.mid","output":"o/01-0.5.wav","params":{"Res":1,"Cutoff":0.5,"Volume":1}})"
        "\n"
        R"({"input":"a.mid","output":"o/01-1e-05.wav","params":{"Res":1,"Cutoff":1e-05,"Volume":1}})"
        "\n");
    // Beside the recipe the lines name the songs the recipe named.
    const Manifest m = parseManifest(text, "jobs.jsonl", folder, JobSettings());
    // Errors come at two levels: one for the manifest as a whole, and a problem for each job. Both
    // this and the count are asserted, because the indexing of jobs[5] below relies on them.
    ASSERT_EQ(m.error, "");
    ASSERT_EQ(m.jobs.size(), 6u);
    for (const BatchJob& job : m.jobs) {
        EXPECT_EQ(job.problem, "") << job.line;
        // The manifest's relative paths are resolved against the folder passed to parseManifest,
        // inputs and outputs alike.
        EXPECT_EQ(job.inputPath, folder + "/a.mid");
    }
    EXPECT_EQ(m.jobs[5].outputPath, folder + "/o/01-1e-05.wav");
}

TEST_F(Recipe, BadRecipesAreRefusedWithWhatIsWrong) {
    struct Case {
        const char* recipe;
        // The whole message, compared exactly, so a change of wording or a new recipe key must be
        // made here too.
        const char* error;
    };
    const Case cases[] = {
        {R"({"songs": ["a.mid"], "output": "x.wav")", "not valid JSON"},
        {R"(["a.mid"])", "not a JSON object"},
        {R"({"songs": ["a.mid"], "output": "x.wav", "params": {"A": 1, "A": 2}})",
         "the key params.A is given twice"},
        {R"({"output": "x.wav"})", "songs: missing (a list of MIDI files, or a folder of them)"},
        {R"({"songs": ["a.mid"]})",
         "output: missing (a name pattern such as {song}-{index:05d}.wav)"},
        {R"({"songs": ["a.mid", "c.mid"], "output": "x.wav"})", "songs: c.mid: no such file"},
        {R"({"songs": ["songs"], "output": "x.wav"})",
         "songs: songs: is a folder, not a MIDI file"},
        {R"({"songs": [], "output": "x.wav"})", "songs: the list is empty"},
        {R"({"songs": "empty", "output": "x.wav"})",
         "songs: empty: the folder holds no .mid or .midi file"},
        {R"({"songs": "none", "output": "x.wav"})", "songs: none: no such folder"},
        {R"({"songs": ["a.mid"], "output": "x.wav", "colour": 1})",
         "colour: unknown key; the keys are songs, count, grid, params, seed, output, plugin, "
         "rate, block, format, tail, program, preset, input_audio, end, max_length, "
         "allow_nonfinite, timeout, automation"},
        {R"({"songs": ["a.mid"], "output": "x.wav", "input": "b.mid"})",
         "input: unknown key; the keys are songs, count, grid, params, seed, output, plugin, "
         "rate, block, format, tail, program, preset, input_audio, end, max_length, "
         "allow_nonfinite, timeout, automation"},
        {R"({"songs": ["a.mid"], "output": "x.wav", "rate": 100})",
         "rate: must be a whole number from 8000 to 384000"},
        {R"({"songs": ["a.mid"], "output": "{n}.wav", "count": 0})",
         "count: must be a whole number from 1 to 1000000"},
        {R"({"songs": ["a.mid", "b.mid"], "output": "{n}.wav", "count": 1000000})",
         "the recipe makes 2000000 jobs; a manifest holds at most 1000000"},
        {R"({"songs": ["a.mid"], "output": "{A}.wav", "grid": {"A": []}})",
         "grid: A: must be a non-empty list of numbers"},
        {R"({"songs": ["a.mid"], "output": "x.wav", "params": {"A": {"uniform": [1, 0]}}})",
         "params: A: uniform: the low end must not be above the high end"},
        {R"({"songs": ["a.mid"], "output": "x.wav", "params": {"A": {"gauss": [1, 0]}}})",
         "params: A: unknown distribution gauss; the distributions are uniform, choice, normal "
         "and log_uniform"},
        {R"({"songs": ["a.mid"], "output": "x.wav", "params": {"A": {"choice": ["x"]}}})",
         "params: A: choice: expected a list of numbers"},
        {R"({"songs": ["a.mid"], "output": "{A}.wav", "grid": {"A": [1]}, "params": {"A": 1}})",
         "params: A: also in the grid; give it once"},
        {R"({"songs": ["a.mid"], "output": "x.wav", "seed": -1})",
         "seed: must be a whole number from 0 to 9223372036854775807"},
        {R"({"songs": ["a.mid"], "output": "x.wav", "seed": 9223372036854775808})",
         "seed: must be a whole number from 0 to 9223372036854775807"},
        {R"({"songs": ["a.mid"], "output": "x.wav", "seed": 9.3e18})",
         "seed: must be a whole number from 0 to 9223372036854775807"},
        {R"({"songs": ["a.mid"], "output": "{take}.wav", "grid": {"A": [1]}})",
         "output: {take}: unknown placeholder; the placeholders are {song}, {index}, {n} and the "
         "grid's {A}"},
        {R"({"songs": ["a.mid"], "output": "{song.wav"})",
         "output: an unmatched { ({{ writes a brace)"},
        {R"({"songs": ["a.mid"], "output": "{so{ng}.wav"})",
         "output: an unmatched { ({{ writes a brace)"},
        {R"({"songs": ["a.mid"], "output": "song}.wav"})",
         "output: an unmatched } (}} writes a brace)"},
        {R"({"songs": ["a.mid"], "output": "{index:5x}.wav"})",
         "output: {index:5x}: unknown format; a whole number takes d, 5d or 05d"},
        {R"({"songs": ["a.mid"], "output": "{index:100d}.wav"})",
         "output: {index:100d}: unknown format; a whole number takes d, 5d or 05d"},
        {R"({"songs": ["a.mid"], "output": "{song:3d}.wav"})",
         "output: {song:3d}: a format is for numbers"},
        {R"({"songs": ["a.mid"], "output": "{A:02d}.wav", "grid": {"A": [1, 0.5]}})",
         "output: {A:02d}: the grid's value 0.5 is not a whole number"},
        {R"({"songs": ["a.mid", "b.mid"], "output": "x-{index}.wav", "count": 2})",
         "output: lines 1 and 3 both write x-0.wav (give {index}, {n} or a grid name in the "
         "pattern)"},
        {R"({"songs": ["a.mid"], "output": "-"})",
         "output: line 1: -: a batch reads and writes files, not the standard streams"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipe);
        // Calls expandRecipe directly, since the fixture's expand expects an empty error.
        const Expansion e = expandRecipe(c.recipe, folder);
        EXPECT_EQ(e.error, c.error);
        EXPECT_TRUE(e.lines.empty());
    }
}

}  // namespace
}  // namespace render
