// corvane-render batch end to end: outputs equal to single renders, bad jobs failed with their
// reasons while the rest go on, resume, shards, the reset check, and manifest errors.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "MidiBytes.h"
#include "ToolRunner.h"

namespace tooltest {
namespace {

using json = nlohmann::json;
using midibytes::header;
using midibytes::Track;

const std::string kSongA = midibytes::oneNote(0, 240);
// One track at 480 ticks per quarter. Times are steps from the event before, so both notes start
// at tick 0 and both end at tick 360: the last .at(0, ...) falls on the same tick as the first
// note's release. That is 0.75 of a quarter, or 0.375 s at the default tempo of 120.
const std::string kSongB = header(0, 1, 480) + Track()
                                                   .at(0, {0x90, 60, 100})
                                                   .at(0, {0x90, 64, 90})
                                                   .at(360, {0x80, 60, 0})
                                                   .at(0, {0x80, 64, 0})
                                                   .end()
                                                   .chunk();

class BatchTest : public ToolTest {
  protected:
    // gtest builds a new fixture for each test, so both songs are written anew each time. Tests
    // that compare the whole folder through files() must therefore list a.mid and b.mid too.
    void SetUp() override {
        ToolTest::SetUp();
        writeFile(path("a.mid"), kSongA);
        writeFile(path("b.mid"), kSongB);
    }

    // The report's last line of each manifest line: the journal keeps the runs before too.
    std::map<int, json> report(const std::string& name = "jobs.jsonl.report.jsonl") const {
        std::map<int, json> lines;
        std::string text = readFile(path(name));
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            const json line = json::parse(text.substr(at, end - at));
            // Assignment rather than insertion: a later record for a manifest line replaces the
            // earlier one. After two runs of three jobs the journal has six records and this map
            // three, with the second run's statuses.
            lines[line["line"].get<int>()] = line;
            at = end + 1;
        }
        return lines;
    }
    struct stat inode(const std::string& name) const {
        // The word struct is needed because the function stat hides the type of the same name.
        // EXPECT is used since gtest's ASSERT macros return without a value and cannot stand in a
        // function that returns one; on failure the caller gets a zeroed struct.
        struct stat info {};
        EXPECT_EQ(stat(path(name).c_str(), &info), 0) << name;
        return info;
    }
};

// Largest difference between two renders of the same length and layout.
double largestDifference(const Wav& a, const Wav& b) {
    EXPECT_EQ(a.rate, b.rate);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.frames, b.frames);
    // Renders of unequal size count as infinitely different, which fails the caller's upper bound
    // and keeps the loop below from reading past the shorter one.
    if (a.samples.size() != b.samples.size()) return INFINITY;
    double largest = 0.0;
    // Both samples become double before the subtraction, so float rounding of the difference
    // cannot hide a small deviation.
    for (std::size_t i = 0; i < a.samples.size(); ++i)
        largest = std::max(largest, std::fabs(double(a.samples[i]) - double(b.samples[i])));
    return largest;
}

// Jobs of every kind of setting beside single renders of the same settings: the same bytes
// from a fresh instance (--fresh, and the first job of a kept worker); from a kept one, the
// same audio but for the residue of Corvane's output filter, which the instrument never
// clears (about 1e-19).
TEST_F(BatchTest, JobsEqualSingleRendersOfTheSameSettings) {
    // Only the second job sets its own tail. The first and third take the batch's --tail 0.3, so
    // their single renders below must be given 0.3 by hand.
    writeFile(path("jobs.jsonl"),
              "{\"input\": \"a.mid\", \"output\": \"a.wav\", \"params\": {\"Cutoff\": 0.3}}\n"
              "{\"input\": \"b.mid\", \"output\": \"b.wav\", \"rate\": 48000, \"format\": "
              "\"pcm16\", \"tail\": 0.2}\n"
              "{\"input\": \"b.mid\", \"output\": \"c.flac\", \"program\": 5, \"block\": 100,"
              " \"params\": {\"Wave 1\": 0.7, \"Resonanc\": 0.9}}\n");
    // Each list repeats the manifest line of the same position as command-line options. A setting
    // changed in one place has to change in the other, or the comparison fails for a reason that
    // has nothing to do with the batch.
    const std::vector<std::vector<std::string>> singles = {
        {"a.mid", "single-a.wav", "--tail", "0.3", "--param", "Cutoff=0.3"},
        {"b.mid", "single-b.wav", "--rate", "48000", "--format", "pcm16", "--tail", "0.2"},
        {"b.mid", "single-c.flac", "--tail", "0.3", "--program", "5", "--block", "100", "--param",
         "Wave 1=0.7", "--param", "Resonanc=0.9"},
    };
    for (const auto& args : singles) {
        std::vector<std::string> quiet = args;
        quiet.push_back("--quiet");
        const ToolRun single = run(quiet);
        ASSERT_EQ(single.status, 0) << single.err;
    }
    const char* const outputs[] = {"a.wav", "b.wav", "c.flac"};
    ToolRun r = run({"batch", "--quiet", "--tail", "0.3", "--jobs", "2", "--fresh", "jobs.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The comparison sits inside EXPECT_TRUE so that a mismatch prints the name and not two whole
    // audio files.
    for (const char* name : outputs)
        EXPECT_TRUE(readFile(path(name)) == readFile(path(std::string("single-") + name)))
            << name << " differs from its single render";

    // --force is needed because the run above has just finished these same jobs, and a plain
    // second run would skip them. One worker without --fresh takes all three in turn, so a.wav is
    // its first job and must still match to the byte, while the other two follow on a used
    // instance.
    r = run({"batch", "--quiet", "--force", "--tail", "0.3", "--jobs", "1", "jobs.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(path("a.wav")) == readFile(path("single-a.wav")));
    // The bound leaves seven orders of magnitude above the known residue of about 1e-19, yet is
    // still tight enough to catch a setting carried over from the job before.
    for (const char* name : outputs)
        EXPECT_LT(
            largestDifference(readWav(path(name)), readWav(path(std::string("single-") + name))),
            1e-12)
            << name;
}

// One of each kind of bad job in a batch: each fails with its reason, the rest render.
TEST_F(BatchTest, BadJobsFailWithTheirReasonsAndTheOthersGoOn) {
    writeFile(
        path("jobs.jsonl"),
        "{\"input\": \"a.mid\", \"output\": \"a.wav\", \"params\": {\"Cutoff\": 0.3}}\n"
        "{\"input\": \"b.mid\", \"output\": \"out/b.wav\", \"rate\": 48000, \"format\": "
        "\"pcm16\", \"tail\": 0.2}\n"
        "{\"input\": \"a.mid\", \"output\": \"c.wav\", \"program\": 5, \"block\": 100,"
        " \"params\": {\"Wave 1\": 0.7, \"Resonanc\": 0.9}}\n"
        "{\"input\": \"a.mid\", \"output\": \"bad.wav\", \"rate\": \"fast\"}\n"
        "{\"input\": \"a.mid\", \"output\": \"p.wav\", \"params\": {\"Colour\": 0.5}}\n"
        "{\"input\": \"missing.mid\", \"output\": \"m.wav\"}\n"
        "{\"input\": \"a.mid\", \"output\": \"c.wav\", \"tail\": 1}\n"
        "{\"input\": \"a.mid\", \"output\": \"crash.wav\", \"plugin\": \"" MISBEHAVING_PLUGIN_PATH
        "\"}\n"
        "{\"input\": \"a.mid\", \"output\": \"hang.wav\", \"timeout\": 1, \"plugin\": "
        "\"" MISBEHAVING_PLUGIN_B_PATH
        "\"}\n"
        "{\"input\": \"b.mid\", \"output\": \"last.wav\"}\n");
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    // One crashes in its first block, the other hangs there (its job's own timeout of a second
    // finds it, while Corvane builds its tables at 48 kHz in its own time); the workers are
    // replaced and the last job still renders.
    const ToolRun batch = run(
        {"batch", "jobs.jsonl", "--tail", "0.3", "--jobs", "2"},
        {"MISBEHAVE=crash", "MISBEHAVE_IN=process", "MISBEHAVE_B=hang", "MISBEHAVE_B_IN=process"});
    // Failed jobs give status 1; status 2 is kept for runs refused as a whole, as the tests below
    // expect. Messages and the summary go to stderr, and stdout stays empty.
    EXPECT_EQ(batch.status, 1) << batch.err;
    EXPECT_EQ(batch.out, "");
    for (const char* words : {"jobs.jsonl:4: rate: must be", "jobs.jsonl:5: params: ",
                              "jobs.jsonl:6: input: ", "jobs.jsonl:7: output: also written by"})
        EXPECT_NE(batch.err.find(words), std::string::npos) << words << " in\n" << batch.err;
    EXPECT_NE(batch.err.find("3 done, 7 failed, 0 skipped of 10 jobs"), std::string::npos)
        << batch.err;

    const std::map<int, json> lines = report();
    // Jobs refused before rendering have a record as well, so the report accounts for all ten
    // lines and not only for those that reached a worker.
    ASSERT_EQ(lines.size(), 10u);
    for (int line : {1, 2, 10}) {
        const json& r = lines.at(line);
        EXPECT_EQ(r["status"], "done") << r;
        EXPECT_EQ(r["reason"], "");
        EXPECT_EQ(r["plugin_id"], "CRVN");
        EXPECT_GT(r["length"].get<double>(), 0.5);
        EXPECT_GT(r["speed"].get<double>(), 0.0);
        // A silent render has a null peak in the report, and get<double> throws on null, so this
        // line also shows that the job made sound.
        EXPECT_LT(r["peak"].get<double>(), 0.0);
        EXPECT_EQ(r["sha256"].get<std::string>().size(), 64u);
    }
    // The report keeps the output as the manifest wrote it, not the path it resolves to.
    EXPECT_EQ(lines.at(2)["output"], "out/b.wav");
    for (int line : {3, 4, 5, 6, 7, 8, 9}) EXPECT_EQ(lines.at(line)["status"], "failed") << line;
    // rfind with position 0 can match only at the start, so this asks whether the reason begins
    // with the field's name.
    EXPECT_EQ(lines.at(5)["reason"].get<std::string>().rfind("params: ", 0), 0u) << lines.at(5);
    const std::string crash = lines.at(8)["reason"], hang = lines.at(9)["reason"];
    EXPECT_NE(crash.find("crashed"), std::string::npos) << crash;
    EXPECT_NE(crash.find("processReplacing"), std::string::npos) << crash;
    EXPECT_NE(hang.find("no progress"), std::string::npos) << hang;
    // A failed job has no output to hash; its digest is a JSON null rather than an empty string.
    EXPECT_EQ(lines.at(8)["sha256"], nullptr);
    // The exact set shows that failed jobs leave neither outputs nor half-written files behind.
    // b.wav does not appear since only the folder's own entries are listed, and out stands for it.
    EXPECT_EQ(files(), (std::set<std::string>{"a.mid", "b.mid", "a.wav", "last.wav", "out",
                                              "jobs.jsonl", "jobs.jsonl.report.jsonl"}));
}

TEST_F(BatchTest, ResumeSkipsWhatIsDoneAndRendersWhatChanged) {
    // Only the third job depends on the cutoff, so writing the manifest again with another value
    // changes that job and leaves the first two as they were.
    auto manifest = [&](double cutoff) {
        writeFile(path("jobs.jsonl"),
                  "{\"input\": \"a.mid\", \"output\": \"a.wav\"}\n"
                  "{\"input\": \"b.mid\", \"output\": \"b.wav\"}\n"
                  "{\"input\": \"a.mid\", \"output\": \"c.wav\", \"params\": {\"Cutoff\": " +
                      std::to_string(cutoff) + "}}\n");
    };
    // The map is ordered by manifest line, so the words come in the manifest's order whatever
    // order the jobs finished in.
    auto statuses = [&]() {
        std::string out;
        for (const auto& [line, r] : report()) out += r["status"].get<std::string>() + " ";
        return out;
    };
    manifest(0.25);
    ToolRun r = run({"batch", "--tail", "0.2", "jobs.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(statuses(), "done done done ");
    // The inode is compared since the bytes would prove nothing: a repeated render of the same job
    // gives the same bytes, but a file put in its place has another inode.
    const struct stat before = inode("a.wav");

    r = run({"batch", "--tail", "0.2", "jobs.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(statuses(), "skipped skipped skipped ");
    EXPECT_NE(r.err.find("0 done, 0 failed, 3 skipped"), std::string::npos) << r.err;
    EXPECT_EQ(inode("a.wav").st_ino, before.st_ino) << "a skipped job's file was replaced";
    // The same manifest named from elsewhere is the same batch.
    r = run({"batch", "--tail", "0.2", path("jobs.jsonl"), "--report", "jobs.jsonl.report.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(statuses(), "skipped skipped skipped ");

    // A changed output and a changed job are rendered again; the rest is still done.
    writeFile(path("b.wav"), readFile(path("b.wav")) + "x");
    manifest(0.75);
    r = run({"batch", "--tail", "0.2", "jobs.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(statuses(), "skipped done done ");

    // So is everything when the defaults change, and with --force.
    r = run({"batch", "--tail", "0.3", "jobs.jsonl"});
    // No job here sets a tail, so moving the default from 0.2 to 0.3 changes all three, though the
    // manifest's text is the same.
    EXPECT_EQ(statuses(), "done done done ");
    // Nothing has changed since the run before, so without --force all three would be skipped.
    r = run({"batch", "--tail", "0.3", "--force", "jobs.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(statuses(), "done done done ");
}

TEST_F(BatchTest, ShardsPartitionTheManifestByLine) {
    std::string jobs = "input,output,tail\n";
    for (int i = 1; i <= 7; ++i) jobs += "a.mid,out-" + std::to_string(i) + ".wav,0.1\n";
    writeFile(path("jobs.csv"), jobs);
    std::map<int, int> owner;  // manifest line -> shard
    for (int shard = 1; shard <= 3; ++shard) {
        const std::string shardArgument = std::to_string(shard) + "/3";
        const ToolRun r = run({"batch", "--quiet", "--shard", shardArgument, "jobs.csv"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Each shard writes its own report, named after its index and the count, so shards run
        // side by side do not share a journal.
        std::string text =
            readFile(path("jobs.csv.shard-" + std::to_string(shard) + "-of-3.report.jsonl"));
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            const json line = json::parse(text.substr(at, end - at));
            at = end + 1;
            EXPECT_EQ(owner.count(line["line"]), 0u) << "line in two shards: " << line;
            owner[line["line"]] = shard;
            EXPECT_EQ(line["status"], "done");
        }
    }
    ASSERT_EQ(owner.size(), 7u);  // lines 2 to 8: the header is line 1
    for (const auto& [line, shard] : owner) EXPECT_EQ((line - 1) % 3, shard - 1) << line;
    for (int i = 1; i <= 7; ++i) EXPECT_TRUE(files().count("out-" + std::to_string(i) + ".wav"));

    // The index runs from 1 to the count, which rules out 0/3 and 4/3, and the count must be at
    // least 1. The rest are not two plain numbers around one slash. Each is refused as a usage
    // error that names the option.
    for (const char* bad : {"0/3", "4/3", "1/0", "x", "1/3/2", "-1/3"}) {
        const ToolRun r = run({"batch", "--shard", bad, "jobs.csv"});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--shard"), std::string::npos) << r.err;
    }
}

TEST_F(BatchTest, ResetCheckPassesFreshInstancesAndCatchesAPluginThatKeepsState) {
    // The middle job plays the other song, so the check is not limited to repeats of one input.
    std::string jobs;
    for (int i = 1; i <= 3; ++i)
        jobs += "{\"input\": \"" + std::string(i == 2 ? "b" : "a") + ".mid\", \"output\": \"" +
                std::to_string(i) + ".wav\", \"params\": {\"Release\": 0.4}}\n";
    writeFile(path("jobs.jsonl"), jobs);
    ToolRun r = run(
        {"batch", "--jobs", "1", "--tail", "0.2", "--verify-reset", "1", "--fresh", "jobs.jsonl"});
    EXPECT_EQ(r.status, 0) << r.err;

    std::string plain;
    for (int i = 1; i <= 3; ++i)
        plain += "{\"input\": \"a.mid\", \"output\": \"s" + std::to_string(i) + ".wav\"}\n";
    writeFile(path("stateful.jsonl"), plain);
    r = run({"batch", "--jobs", "1", "--tail", "0.1", "--verify-reset", "2", "--reuse", "--plugin",
             STATEFUL_PLUGIN_PATH, "stateful.jsonl"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::map<int, json> lines = report("stateful.jsonl.report.jsonl");
    EXPECT_EQ(lines.at(1)["status"], "done");
    EXPECT_EQ(lines.at(2)["status"], "failed");
    EXPECT_NE(lines.at(2)["reason"].get<std::string>().find("reset check"), std::string::npos);
    EXPECT_EQ(lines.at(3)["status"], "done");
    EXPECT_FALSE(files().count("s2.wav")) << "the output of a failed check stayed";

    // With a new instance for every job it passes.
    r = run({"batch", "--jobs", "1", "--tail", "0.1", "--verify-reset", "1", "--fresh", "--plugin",
             STATEFUL_PLUGIN_PATH, "stateful.jsonl"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// A batch job goes the single render's road: the same length guard, the same feed of a mono
// input_audio to every input, the same --timeout and --param rules.
TEST_F(BatchTest, JobsTakeWhatASingleRenderTakes) {
    // 2^28 ticks at 96 per quarter: 388 hours at the default tempo.
    writeFile(path("huge.mid"),
              header(0, 1, 96) +
                  Track().at(0, {0x90, 60, 100}).at(0x0FFFFFFF, {0x80, 60, 0}).end().chunk());
    writeFile(path("huge.jsonl"), "{\"input\": \"huge.mid\", \"output\": \"huge.wav\"}\n");
    // --check renders nothing but still applies the length guard. The step of 0x0FFFFFFF ticks is
    // the largest a MIDI file's four-byte time can hold: 268435455 / 96 quarters of 0.5 s are
    // about 1398101 s, or 388:21:41.
    const ToolRun refused = run({"batch", "huge.jsonl", "--check"});
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(
        refused.err.find("huge.jsonl:1: input: huge.mid: the render would last up to 388:21:"),
        std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--max-length 24:00:00"), std::string::npos) << refused.err;
    // 400 hours is just above the 388:21:41 of the song, so the same manifest now passes: the
    // guard is a limit the caller can raise.
    const ToolRun allowed = run({"batch", "huge.jsonl", "--check", "--max-length", "400h"});
    EXPECT_EQ(allowed.status, 0) << allowed.err;

    // One second of a ramp in one channel, for an effect with two inputs that copies them out.
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* mono = sf_open(path("mono.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(mono, nullptr);
    std::vector<float> ramp(44100);
    // Each frame has its own value, so a shift by even one frame shows. The file holds float
    // samples, so the values come back exactly and can be compared with ==.
    for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = float(k) / 44100.0f;
    sf_writef_float(mono, ramp.data(), sf_count_t(ramp.size()));
    // Closing completes the file; the batch below must not open it earlier.
    sf_close(mono);
    writeFile(path("fx.jsonl"),
              "{\"input\": \"a.mid\", \"output\": \"fx.wav\", \"input_audio\": "
              "\"mono.wav\", \"tail\": 0}\n");
    const ToolRun fx =
        run({"batch", "fx.jsonl", "--plugin", MISBEHAVING_EFFECT_PATH, "--timeout", "0"});
    ASSERT_EQ(fx.status, 0) << fx.err;
    const Wav out = readWav(path("fx.wav"));
    ASSERT_EQ(out.channels, 2);
    ASSERT_GE(out.frames, int64_t(ramp.size()));
    // Every 997th frame is 45 samples of the second. The step is prime, so the frames looked at do
    // not keep falling on the same place within a block. Both output channels must carry the one
    // input channel.
    for (int64_t k = 0; k < int64_t(ramp.size()); k += 997)
        for (int channel : {0, 1}) ASSERT_EQ(out.at(k, channel), ramp[std::size_t(k)]) << k;
    // The same job as a single render, where the manifest's input_audio is the option --input.
    const ToolRun single = run({"a.mid", "single.wav", "--plugin", MISBEHAVING_EFFECT_PATH,
                                "--input", "mono.wav", "--tail", "0", "--quiet"});
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(readFile(path("single.wav")), readFile(path("fx.wav")));

    // A bad --param is one usage error, before any job.
    const ToolRun param = run({"batch", "fx.jsonl", "--param", "Cutoff"});
    // The whole of stderr is compared, so a message repeated for each job, or one with a manifest
    // line in front, would fail here.
    EXPECT_EQ(param.status, 2);
    EXPECT_EQ(param.err,
              "corvane-render batch: --param Cutoff: expected NAME=VALUE (see --help)\n");
}

TEST_F(BatchTest, UnusableManifestsAndCheckOnlyRenderNothing) {
    // One manifest to refuse: its file name, whose ending picks the form, its content, further
    // arguments, and words the error must contain.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> extra;
        const char* words;
    };
    // The last case has a bad job rather than a bad manifest. With --check that ends in status 2,
    // while the real run in the bad-jobs test above ends in 1.
    const Case cases[] = {
        {"none.jsonl", "", {}, "no jobs"},
        {"head.csv", "input,output,colour\na.mid,a.wav,red\n", {}, "unknown field \"colour\""},
        {"bad.jsonl",
         "{\"input\": \"a.mid\", \"output\": \"a.wav\", \"rate\": 1}\n",
         {"--check"},
         "bad.jsonl:1: rate: "},
    };
    for (const Case& c : cases) {
        writeFile(path(c.name), c.text);
        std::vector<std::string> args = {"batch", c.name};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ToolRun r = run(args);
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    }
    // Looked at after all the cases: neither an output nor a report may have appeared beside the
    // manifests.
    EXPECT_EQ(files(),
              (std::set<std::string>{"a.mid", "b.mid", "none.jsonl", "head.csv", "bad.jsonl"}));
    const ToolRun missing = run({"batch", "nothing.jsonl"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(oneErrorLine(missing, {"nothing.jsonl"}));
}

}  // namespace
}  // namespace tooltest
