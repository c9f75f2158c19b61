// corvane-render batch --expand: the manifest on stdout, the same bytes every time, ready to
// run beside its recipe; a bad recipe is one error and nothing on stdout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "MidiBytes.h"
#include "ToolRunner.h"

namespace tooltest {
namespace {

// Expands recipes with the built tool and compares what it prints byte for byte. The fixture lays
// out a folder r with two songs and an out directory; each test writes its recipe there and names
// it from r's parent, as r/recipe.json. A good recipe must give the same manifest twice, and that
// manifest, saved in r, must then pass the batch's own check. Bad input must end with status 2 and
// the exact message on stderr.
class ExpandTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        ASSERT_EQ(mkdir(path("r").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(path("r/songs").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(path("r/out").c_str(), 0755), 0);
        writeFile(path("r/songs/one.mid"), midibytes::oneNote(0, 240));
        writeFile(path("r/songs/two.mid"), midibytes::oneNote(120, 240));
    }
};

TEST_F(ExpandTest, TheSameRecipeGivesTheSameBytesAndAManifestThatRunsBesideIt) {
    // Two songs times two Cutoff values make four lines. The song is the outer loop and Cutoff the
    // inner one, so both lines of one.mid come before those of two.mid.
    writeFile(path("r/recipe.json"),
              R"({"songs": "songs", "grid": {"Cutoff": [0.2, 0.8]}, "rate": 48000,
                  "output": "out/{song}-{Cutoff}.wav"})");
    const ToolRun first = run({"batch", "--expand", "r/recipe.json"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(
        first.out,
        R"({"input":"songs/one.mid","output":"out/one-0.2.wav","rate":48000,"params":{"Cutoff":0.2}})"
        "\n"
        R"({"input":"songs/one.mid","output":"out/one-0.8.wav","rate":48000,"params":{"Cutoff":0.8}})"
        "\n"
        R"({"input":"songs/two.mid","output":"out/two-0.2.wav","rate":48000,"params":{"Cutoff":0.2}})"
        "\n"
        R"({"input":"songs/two.mid","output":"out/two-0.8.wav","rate":48000,"params":{"Cutoff":0.8}})"
        "\n");
    const ToolRun second = run({"batch", "--expand", "r/recipe.json"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, first.out);
    // The manifest's paths, such as songs/one.mid, have no r/ in front, so they only resolve from
    // the folder of the recipe. That is why it is saved there before the check.
    writeFile(path("r/jobs.jsonl"), first.out);
    const ToolRun check = run({"batch", "--check", "--quiet", "r/jobs.jsonl"});
    EXPECT_EQ(check.status, 0) << check.err;
}

TEST_F(ExpandTest, ABadRecipeOrCommandIsOneErrorAndNothingOnStdout) {
    writeFile(path("r/bad.json"), R"({"songs": ["songs/one.mid", "songs/three.mid"],
                                      "output": "{song}.wav"})");
    // The last case gives the bad recipe together with a stray manifest and expects the usage
    // message alone: a wrong command is reported ahead of anything wrong in the recipe.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"batch", "--expand", "r/bad.json"},
         "corvane-render: r/bad.json: songs: songs/three.mid: no such file\n"},
        {{"batch", "--expand", "r/none.json"},
         "corvane-render: r/none.json: No such file or directory\n"},
        {{"batch", "--expand", "r/bad.json", "jobs.jsonl"},
         "corvane-render batch: --expand writes a manifest; give no manifest (see --help)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.error);
    }
}

}  // namespace
}  // namespace tooltest
