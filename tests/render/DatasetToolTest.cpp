// Sampled parameters end to end: a seeded manifest draws the same values and bytes however it is
// run, another seed draws others, and bad distributions are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "MidiBytes.h"
#include "ToolRunner.h"

namespace tooltest {
namespace {

using json = nlohmann::json;

// The base set-up plus one single-note song, a.mid, that the jobs here render. Reports are read
// back as maps keyed by output name, so two runs can be compared whatever order their jobs
// finished in.
class DatasetTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        writeFile(path("a.mid"), midibytes::oneNote(0, 240));
    }
    // Each output's report line, from every report of a run (shards write one each).
    std::map<std::string, json> byOutput(const std::vector<std::string>& reports) const {
        // A name met twice keeps the line read last; the tests count the entries where every
        // output must be there.
        std::map<std::string, json> out;
        for (const std::string& name : reports) {
            const std::string text = readFile(path(name));
            for (std::size_t at = 0; at < text.size();) {
                // Every report line must end in a newline, the last one too: end + 1 is then the
                // start of the next line, or text.size(), which ends the loop.
                const std::size_t end = text.find('\n', at);
                const json line = json::parse(text.substr(at, end - at));
                at = end + 1;
                out[line["output"].get<std::string>()] = line;
            }
        }
        return out;
    }
};

// Each line draws Cutoff, Resonance and Wave 1; the fourth has a seed of its own.
std::string manifest(const std::string& inserted = "") {
    // Volume is a plain number among three distributions, so a test can tell a value given from
    // one drawn.
    const std::string params =
        "\"params\": {\"Cutoff\": {\"uniform\": [0.2, 0.8]}, \"Resonance\": {\"normal\": [0.5, "
        "0.3]}, \"Wave 1\": {\"choice\": [0, 0.5, 1]}, \"Volume\": 0.6}";
    // The inserted text goes first and must bring its own newline, since the first job follows it
    // directly.
    std::string text = inserted;
    // The five jobs share song and distributions and differ only in output name, the fourth also
    // in its seed, so a difference in their draws cannot come from the params.
    for (int i = 1; i <= 5; ++i)
        text += "{\"input\": \"a.mid\", \"output\": \"o" + std::to_string(i) + ".wav\", " + params +
                (i == 4 ? ", \"seed\": 12345678901234567890" : "") + "}\n";
    return text;
}

// The run with one job at a time is the reference. The same manifest then runs with three jobs, in
// two shards and behind an inserted line, and must give the same draws, seeds and digests; last,
// another run seed must change the draws.
TEST_F(DatasetTest, ASeededManifestDrawsTheSameHoweverItRuns) {
    writeFile(path("jobs.jsonl"), manifest());
    ToolRun r = run({"batch", "--quiet", "--tail", "0.1", "--jobs", "1", "jobs.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::map<std::string, json> first = byOutput({"jobs.jsonl.report.jsonl"});
    // Fatal, because first.at("o4.wav") and the comparisons below need all five lines.
    ASSERT_EQ(first.size(), 5u);
    std::set<double> cutoffs;
    for (const auto& [output, line] : first) {
        SCOPED_TRACE(output);
        const json& drawn = line["drawn"];
        ASSERT_TRUE(drawn.is_object()) << line;
        ASSERT_EQ(drawn.size(), 3u);  // Volume is given, not drawn
        const double cutoff = drawn["Cutoff"], resonance = drawn["Resonance"];
        const double wave = drawn["Wave 1"];
        EXPECT_TRUE(cutoff >= 0.2 && cutoff <= 0.8) << cutoff;
        // With a mean of 0.5 and a deviation of 0.3, about one draw in ten of a plain normal
        // distribution would fall outside 0 to 1, so this holds only if the draws are kept within
        // the range.
        EXPECT_TRUE(resonance >= 0.0 && resonance <= 1.0) << resonance;
        // 0, 0.5 and 1 are exact in binary, so they come back through JSON unchanged and == is
        // enough.
        EXPECT_TRUE(wave == 0.0 || wave == 0.5 || wave == 1.0) << wave;
        // The set drops repeats: five entries at the end mean that no two lines drew the same
        // Cutoff.
        cutoffs.insert(cutoff);
        // Applied beside drawn: the plug-in holds the drawn value as its float.
        EXPECT_EQ(line["params"]["Cutoff"].get<float>(), float(cutoff));
        EXPECT_EQ(line["params"]["Volume"].get<float>(), 0.6f);
        EXPECT_TRUE(line["seed"].is_number_unsigned());
    }
    EXPECT_EQ(cutoffs.size(), 5u);  // each line its own draw
    // This seed is above the largest signed 64-bit number (9223372036854775807) and has more
    // digits than a double keeps, so it survives only if it stays an unsigned 64-bit integer all
    // the way.
    EXPECT_EQ(first.at("o4.wav")["seed"].get<uint64_t>(), 12345678901234567890ULL);

    // Walks the reference run and passes over outputs that `again` lacks, so the shard and
    // inserted-line runs also check how many lines they got. Equal draws show the same values,
    // equal digests the same bytes.
    auto expectSame = [&](const std::map<std::string, json>& again, const char* how) {
        for (const auto& [output, line] : first) {
            if (!again.count(output)) continue;
            EXPECT_EQ(again.at(output)["drawn"], line["drawn"]) << how << ": " << output;
            EXPECT_EQ(again.at(output)["seed"], line["seed"]) << how << ": " << output;
            EXPECT_EQ(again.at(output)["sha256"], line["sha256"]) << how << ": " << output;
        }
    };
    // --force renders the outputs again. Without it the files of the first run could be left as
    // they are, and the comparison would show nothing about three jobs at once.
    r = run({"batch", "--quiet", "--force", "--tail", "0.1", "--jobs", "3", "jobs.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    expectSame(byOutput({"jobs.jsonl.report.jsonl"}), "--jobs 3");
    for (const char* shard : {"1/2", "2/2"}) {
        r = run({"batch", "--quiet", "--force", "--tail", "0.1", "--shard", shard, "jobs.jsonl"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Each shard names its report after its number and the count, so the second does not overwrite
    // the first and both can be read together.
    const auto shards =
        byOutput({"jobs.jsonl.shard-1-of-2.report.jsonl", "jobs.jsonl.shard-2-of-2.report.jsonl"});
    // Five lines from the two reports together: no job was left out between the shards.
    EXPECT_EQ(shards.size(), 5u);
    expectSame(shards, "shards");
    // A line put before the others moves every line number, and no line's draws.
    writeFile(path("more.jsonl"), manifest("{\"input\": \"a.mid\", \"output\": \"new.wav\", "
                                           "\"params\": {\"Cutoff\": {\"uniform\": [0, 1]}}}\n"));
    r = run({"batch", "--quiet", "--tail", "0.1", "more.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto inserted = byOutput({"more.jsonl.report.jsonl"});
    // The five jobs and new.wav, which expectSame never looks at because the first run does not
    // have it.
    EXPECT_EQ(inserted.size(), 6u);
    expectSame(inserted, "a line inserted");

    // Another run seed: other values, but for the line with a seed of its own.
    r = run({"batch", "--quiet", "--force", "--tail", "0.1", "--seed", "9", "jobs.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto reseeded = byOutput({"jobs.jsonl.report.jsonl"});
    // Only Cutoff is compared for the lines that must change: Wave 1 has three choices and may
    // well come out the same under another seed.
    for (const auto& [output, line] : first)
        if (output == "o4.wav")
            EXPECT_EQ(reseeded.at(output)["drawn"], line["drawn"]);
        else
            EXPECT_NE(reseeded.at(output)["drawn"]["Cutoff"], line["drawn"]["Cutoff"]) << output;
}

// A render with no seed must repeat itself, and the seed it reports must give the same bytes when
// passed back. Seed 1 then gives other bytes, which shows that the option is really used.
TEST_F(DatasetTest, ASingleRenderDrawsFromItsSongOrItsSeed) {
    const std::vector<std::string> args = {
        "a.mid", "x.wav", "--tail", "0.1", "--param", "Cutoff={\"log_uniform\": [0.01, 1]}"};
    ToolRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // A successful render still tells on standard error what it drew; the seed is taken from that
    // text below.
    EXPECT_NE(r.err.find("x.wav: drew Cutoff="), std::string::npos) << r.err;
    const std::string bytes = readFile(path("x.wav"));
    r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // With EXPECT_TRUE around the comparison, a mismatch does not print both audio files, as
    // EXPECT_EQ would.
    EXPECT_TRUE(readFile(path("x.wav")) == bytes);
    // The seed it names draws the same again.
    const std::size_t at = r.err.find("--seed ");
    ASSERT_NE(at, std::string::npos);
    // Skips the 7 characters of "--seed " and stops before the closing bracket: "--seed 42)" gives
    // "42".
    const std::string seed = r.err.substr(at + 7, r.err.find(')', at) - at - 7);
    std::vector<std::string> seeded = args;
    // The seed goes in last, so that seeded.back() below can replace it and leave the other
    // arguments alone.
    seeded.insert(seeded.end(), {"--seed", seed});
    r = run(seeded);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(path("x.wav")) == bytes);
    seeded.back() = "1";
    r = run(seeded);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(readFile(path("x.wav")) == bytes);
}

// On the command line a bad distribution stops the whole run with status 2 and one line that names
// --param and the reason. In a manifest it costs only its own job, and the batch ends with status
// 1.
TEST_F(DatasetTest, BadDistributionsAreRefusedByName) {
    // Each case breaks one rule: 0.8 to 0.2 runs backwards, 1.5 lies above the parameter's range,
    // and a logarithmic range cannot start at 0.
    const std::pair<const char*, const char*> cases[] = {
        {"Cutoff={\"uniform\": [0.8, 0.2]}", "the low end must not be above the high end"},
        {"Cutoff={\"uniform\": [0.2, 1.5]}", "the values drawn must lie from 0 to 1"},
        {"Cutoff={\"normal\": [2, 0.1]}", "for a normal distribution: its mean"},
        {"Cutoff={\"log_uniform\": [0, 1]}", "the low end must be above 0"},
        {"Cutoff={\"poisson\": [1]}", "expected a number or one of"},
        {"Cutoff={\"choice\": []}", "the list must not be empty"},
    };
    for (const auto& [param, message] : cases) {
        const ToolRun r = run({"a.mid", "x.wav", "--param", param});
        EXPECT_EQ(r.status, 2) << param;
        EXPECT_TRUE(oneErrorLine(r, {"--param", message})) << r.err;
    }
    // No refused run may leave an output file behind.
    EXPECT_FALSE(files().count("x.wav"));
    // A manifest line's: its job fails with the reason, the others render.
    writeFile(path("jobs.csv"),
              "input,output,params,seed\n"
              "a.mid,good.wav,\"Cutoff={\"\"choice\"\": [0.25, 0.75]}\",\n"
              "a.mid,bad.wav,\"Cutoff={\"\"normal\"\": [0.5, -1]}\",\n"
              "a.mid,badseed.wav,,-3\n");
    const ToolRun r = run({"batch", "--quiet", "--tail", "0.1", "jobs.csv"});
    // One failed job is enough for status 1, even though good.wav is done.
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = byOutput({"jobs.csv.report.jsonl"});
    EXPECT_EQ(lines.at("good.wav")["status"], "done");
    // In the CSV the doubled quotes stand for single ones and the outer pair protects the comma,
    // so the field reads Cutoff={"choice": [0.25, 0.75]}.
    const double cutoff = lines.at("good.wav")["drawn"]["Cutoff"];
    EXPECT_TRUE(cutoff == 0.25 || cutoff == 0.75);
    EXPECT_NE(lines.at("bad.wav")["reason"].get<std::string>().find(
                  "params: Cutoff: normal: the standard deviation must not be negative"),
              std::string::npos)
        << lines.at("bad.wav");
    EXPECT_NE(lines.at("badseed.wav")["reason"].get<std::string>().find("seed: must be a whole"),
              std::string::npos)
        << lines.at("badseed.wav");
}

// Labels are checked against the report of the same batch, then after a resumed run, then for a
// single render with automation, and last where there is no file to put a label beside.
TEST_F(DatasetTest, LabelsBesideTheOutputsSayWhatEachIsMadeOf) {
    writeFile(path("jobs.jsonl"), manifest() +
                                      "{\"input\": \"missing.mid\", \"output\": "
                                      "\"gone.wav\"}\n");
    ToolRun r = run({"batch", "--quiet", "--labels", "--tail", "0.1", "jobs.jsonl"});
    EXPECT_EQ(r.status, 1) << r.err;  // the missing song's job
    const auto lines = byOutput({"jobs.jsonl.report.jsonl"});
    for (int i = 1; i <= 5; ++i) {
        const std::string output = "o" + std::to_string(i) + ".wav";
        SCOPED_TRACE(output);
        const json label = json::parse(readFile(path(output + ".json")));
        const json& line = lines.at(output);
        for (const char* key : {"sha256", "drawn", "seed", "params", "job"})
            EXPECT_EQ(label[key], line[key]) << key;
        EXPECT_EQ(label["song"], "a.mid");
        // The label calls the song's digest song_sha256 and the report input_sha256; both must
        // hold the same value.
        EXPECT_EQ(label["song_sha256"], line["input_sha256"]);
        EXPECT_EQ(label["plugin"]["sha256"], line["plugin_sha256"]);
    }
    // The job whose song is missing made no output, so it gets no label.
    EXPECT_FALSE(files().count("gone.wav.json"));
    // A resumed run puts back a label that went missing, and leaves the outputs be.
    ASSERT_EQ(std::remove(path("o2.wav.json").c_str()), 0);
    // The label of o3 was not removed, so its bytes must be the same after the resumed run.
    const std::string before = readFile(path("o3.wav.json"));
    r = run({"batch", "--quiet", "--labels", "--tail", "0.1", "jobs.jsonl"});
    EXPECT_EQ(json::parse(readFile(path("o2.wav.json")))["sha256"], lines.at("o2.wav")["sha256"]);
    EXPECT_EQ(readFile(path("o3.wav.json")), before);

    // A single render's label: its own file's digest, the same plug-in digest, and the
    // automation's points as the file gives them.
    writeFile(path("moves.csv"),
              "time,parameter,value,shape\n0,Cutoff,0.2\n1b,Cutoff,0.9,linear\n");
    r = run({"a.mid", "x.wav", "--quiet", "--labels", "--tail", "0.1", "--param",
             "Resonance={\"uniform\": [0.2, 0.8]}", "--automation", "moves.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json label = json::parse(readFile(path("x.wav.json")));
    EXPECT_EQ(label["plugin"]["sha256"], lines.at("o1.wav")["plugin_sha256"]);
    // A SHA-256 digest is 32 bytes, written as 64 hex digits.
    EXPECT_EQ(label["sha256"].get<std::string>().size(), 64u);
    EXPECT_TRUE(label["drawn"]["Resonance"].is_number());
    // No manifest job stands behind a single render. The key must still be there, as operator[] on
    // a const json object requires it.
    EXPECT_TRUE(label["job"].is_null());
    EXPECT_EQ(label["automation"]["file"], "moves.csv");
    // Time 0 comes back as a number and 1b as text, and the row without a shape gets "step".
    EXPECT_EQ(label["automation"]["points"],
              json::parse("[{\"time\": 0.0, \"parameter\": \"Cutoff\", \"value\": 0.2, "
                          "\"shape\": \"step\"}, {\"time\": \"1b\", \"parameter\": "
                          "\"Cutoff\", \"value\": 0.9, \"shape\": \"linear\"}]"));
    // The report line keeps its automation key even for a job without automation, whose label has
    // null there.
    EXPECT_TRUE(lines.at("o1.wav").contains("automation"));
    EXPECT_TRUE(json::parse(readFile(path("o1.wav.json")))["automation"].is_null());
    r = run({"a.mid", "-", "--labels"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(oneErrorLine(r, {"--labels", "standard output"})) << r.err;
}

}  // namespace
}  // namespace tooltest
