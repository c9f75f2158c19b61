// corvane-render compare, and batch --references: null tests of files and folders as a user runs
// them, their table, JSON and JUnit, and a batch held to references it wrote itself.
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

// A file of a sine on every channel, with one sample moved by delta.
struct AudioSpec {
    // Relative to the folder given to CompareTest::write; slashes in it become subfolders.
    std::string path;
    // The rate goes only into the header. writeAudio builds the sine from the sample index, so
    // files at 44100 and 48000 hold the same samples and differ in rate alone.
    int rate = 100, channels = 2;
    int64_t frames = 100;
    bool flac = false;     // FLAC of 16 bits; else WAV of 32-bit floats
    // Counts across channels: in stereo, 7 is frame 3, second channel (3 * 2 + 1). At -1 no index
    // matches, so delta has no effect.
    int64_t changed = -1;  // the interleaved sample moved
    // In units of full scale, so 0.001 gives a peak difference of 20 log10(0.001) = -60 dBFS.
    double delta = 0.0;
};

// The ASSERT returns from this helper only, so a caller carries on after a file that could not be
// opened. The sine peaks at 0.5, which leaves room for delta without clipping.
void writeAudio(const std::string& path, const AudioSpec& s) {
    SF_INFO info{};
    info.samplerate = s.rate;
    info.channels = s.channels;
    // Float keeps a delta as small as 2^-20, which 16 bits would lose. In FLAC the least visible
    // change is one step, 1/32768, or -90.309 dBFS.
    info.format = s.flac ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::vector<double> samples(std::size_t(s.frames * s.channels));
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = 0.5 * std::sin(double(k) * 0.1) + (int64_t(k) == s.changed ? s.delta : 0.0);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    EXPECT_EQ(sf_writef_double(file, samples.data(), s.frames), s.frames);
    // Closing completes the file on disk, so it has to happen before the tool is run on it.
    sf_close(file);
}

class CompareTest : public ToolTest {
  protected:
    // The files under a folder of the work folder, folders made as needed.
    void write(const std::string& folder, const std::vector<AudioSpec>& specs) {
        // Each slash ends a prefix to create: "ref/sub/b.flac" makes "ref", then "ref/sub". The
        // result of mkdir is ignored because an earlier file may have made the folder already; a
        // real failure shows up when writeAudio cannot open its file.
        for (const AudioSpec& s : specs) {
            const std::string relative = folder + "/" + s.path;
            for (std::size_t at = relative.find('/'); at != std::string::npos;
                 at = relative.find('/', at + 1))
                mkdir(path(relative.substr(0, at)).c_str(), 0777);
            writeAudio(path(relative), s);
        }
    }
};

struct Expected {
    // An empty finding matches whatever the tool says, since find("") succeeds at 0.
    std::string path, status, finding;  // finding: a part of it
};

// One run of compare on the folders "ref" and "out", built from the two lists of specs, with the
// exit status and pairs it must give.
struct CompareCase {
    const char* name;
    std::vector<AudioSpec> reference, output;
    std::vector<std::string> args;  // after compare ref out
    int status;
    // In the order of the JSON, because the test matches them by index. A file found on one side
    // only has an entry here too.
    std::vector<Expected> pairs;
    // Left at NAN both for equal files, whose -inf dB has no JSON number, and for a first pair
    // whose rate, channels or length differ.
    double peakDb = NAN;  // of the first pair in the JSON; NAN: null there
};

// One sample moved by 0.001 of 200: a peak of -60 dBFS, an RMS of -60 - 10 log10(200) dBFS.
const double kRms = -60.0 - 10.0 * std::log10(200.0);

// The tolerance cases sit on either side of a limit. A delta of 0.001 peaks at -60 dBFS, which
// fails the default -120 but passes -59.5; 2^-20 peaks at -120.412, which passes -120 but fails
// -inf. Spreading 0.001 over 200 samples lowers the RMS by 23.01 dB, shown as -83.
const std::vector<CompareCase> kCases = {
    {"EqualFoldersPass",
     {{"a.wav"}, {"sub/b.flac", 100, 1, 50, true}},
     {{"a.wav"}, {"sub/b.flac", 100, 1, 50, true}},
     {},
     0,
     {{"a.wav", "pass", "difference peak -inf dBFS, RMS -inf dBFS"},
      {"sub/b.flac", "pass", "peak -inf"}}},
    {"AChangedFileFailsWithItsDifference",
     {{"a.wav"}},
     {{"a.wav", 100, 2, 100, false, 7, 0.001}},
     {},
     1,
     {{"a.wav", "fail", "difference peak -60 dBFS > -120 dBFS tolerance, RMS -83 dBFS"}},
     -60.0},
    {"ALeastStepOfFlacShows",
     {{"a.flac", 100, 1, 100, true}},
     {{"a.flac", 100, 1, 100, true, 3, 1.0 / 32768}},
     {},
     1,
     {{"a.flac", "fail", "difference peak -90.3 dBFS"}},
     -90.309},
    {"ToleranceLetsASmallDifferencePass",
     {{"a.wav"}},
     {{"a.wav", 100, 2, 100, false, 7, 0.001}},
     {"--tolerance", "-59.5"},
     0,
     {{"a.wav", "pass", "difference peak -60 dBFS, RMS"}},
     -60.0},
    // A step of 2^-20, exact in floats: -120.4 dBFS passes the default and fails -inf.
    {"TheDefaultToleranceHoldsAStepOf2ToThe20",
     {{"a.wav"}},
     {{"a.wav", 100, 2, 100, false, 7, 1.0 / 1048576}},
     {},
     0,
     {{"a.wav", "pass", "difference peak -120.4 dBFS, RMS"}},
     -120.412},
    {"ExactToleranceFailsAnyDifference",
     {{"a.wav"}},
     {{"a.wav", 100, 2, 100, false, 7, 1.0 / 1048576}},
     {"--tolerance", "-inf"},
     1,
     {{"a.wav", "fail", "difference peak -120.4 dBFS > -inf dBFS tolerance"}},
     -120.412},
    {"MissingAndExtraFilesFail",
     {{"a.wav"}, {"gone.wav"}},
     {{"a.wav"}, {"new/c.wav"}},
     {},
     1,
     {{"a.wav", "pass", ""}, {"gone.wav", "fail", "missing"}, {"new/c.wav", "fail", "extra"}}},
    {"ARateMismatchFails",
     {{"a.wav", 44100}},
     {{"a.wav", 48000}},
     {},
     1,
     {{"a.wav", "fail", "sample rate 44100 vs 48000"}}},
    {"AChannelMismatchFails",
     {{"a.wav", 100, 2}},
     {{"a.wav", 100, 1}},
     {},
     1,
     {{"a.wav", "fail", "channels 2 vs 1"}}},
    {"ALengthMismatchFails",
     {{"a.wav", 100, 2, 100}},
     {{"a.wav", 100, 2, 101}},
     {},
     1,
     {{"a.wav", "fail", "length 100 vs 101 frames"}}},
};

class CompareCases : public CompareTest, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(CompareCases, TableAndJsonSayEachPair) {
    const CompareCase& c = GetParam();
    write("ref", c.reference);
    write("out", c.output);
    // Files other than audio are no pairs, however they differ.
    writeFile(path("ref/notes.txt"), "one");
    // Written after write() has made both folders. Had either stray file been taken as a pair, the
    // count of pairs below would be off.
    writeFile(path("out/a.wav.json"), "{}");
    std::vector<std::string> args = {"compare", "ref", "out", "--json", "result.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const json j = json::parse(readFile(path("result.json")));
    // Fatal on a mismatch, because the loop below indexes the JSON by the expected pairs.
    ASSERT_EQ(j["pairs"].size(), c.pairs.size()) << j.dump(1);
    for (std::size_t k = 0; k < c.pairs.size(); ++k) {
        const Expected& e = c.pairs[k];
        const json& p = j["pairs"][k];
        EXPECT_EQ(p["path"], e.path);
        EXPECT_EQ(p["status"], e.status) << e.path;
        EXPECT_NE(p["finding"].get<std::string>().find(e.finding), std::string::npos)
            << p["finding"];
        // The table says the same, on the pair's own line.
        bool shown = false;
        // The two spaces on each side keep a path from matching inside a longer one. The search
        // goes on past lines that name the path without the right status and finding, and stops at
        // the first line that has both.
        for (std::size_t at = r.err.find("  " + e.path + "  "); at != std::string::npos && !shown;
             at = r.err.find("  " + e.path + "  ", at + 1)) {
            const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
            shown = hasWord(line, e.status) && line.find(e.finding) != std::string::npos;
        }
        EXPECT_TRUE(shown) << e.path << " " << e.status << " " << e.finding << " in\n" << r.err;
    }
    const json& first = j["pairs"][0];
    // NAN compares unequal even to itself, so only isnan can detect the default.
    if (std::isnan(c.peakDb)) {
        EXPECT_TRUE(first["peak_db"].is_null()) << first.dump();
    } else {
        ASSERT_TRUE(first["peak_db"].is_number()) << first.dump();
        EXPECT_NEAR(first["peak_db"].get<double>(), c.peakDb, 0.01);
        // A peak of exactly -60 marks the cases with 0.001 moved in 200 samples, the only ones
        // kRms is worked out for; the FLAC case has 100 samples.
        if (c.peakDb == -60.0) {
            EXPECT_NEAR(first["rms_db"].get<double>(), kRms, 0.01);
        }
    }
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures,
// instead of the raw bytes of the struct.
void PrintTo(const CompareCase& c, std::ostream* out) {
    *out << c.name;
}

// The case names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Compare, CompareCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompareTest, JunitListsEachPairAndFilesCompareAlone) {
    write("ref", {{"a.wav"}, {"b.wav"}});
    // b.wav is left out here, so one pair fails by its difference and the other as missing: two
    // tests, two failures.
    write("out", {{"a.wav", 100, 2, 100, false, 7, 0.001}});
    ToolRun r = run({"compare", "ref", "out", "--junit", "result.xml", "--quiet"});
    EXPECT_EQ(r.status, 1);
    // Quiet drops the table even when pairs fail; the exit status and the JUnit file still carry
    // the result.
    EXPECT_EQ(r.err, "");
    const std::string xml = readFile(path("result.xml"));
    EXPECT_NE(xml.find("<testsuite name=\"corvane-render compare\" tests=\"2\" failures=\"2\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("name=\"a.wav\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<failure message=\"difference peak -60 dBFS &gt; -120 dBFS tolerance, "
                       "RMS -83 dBFS\"/>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<failure message=\"missing\"/>"), std::string::npos) << xml;

    // Two files make one pair, named by the output.
    r = run({"compare", "ref/a.wav", "ref/a.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    // With "-" the JUnit goes to standard output, hence the search in r.out rather than in a file.
    r = run({"compare", "ref/a.wav", "out/a.wav", "--junit", "-", "--quiet"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("name=\"out/a.wav\""), std::string::npos) << r.out;
}

TEST_F(CompareTest, BadCommandLinesNameTheProblem) {
    write("ref", {{"a.wav"}});
    // Each command line is paired with the words its message must hold. A tolerance above 0 dBFS
    // is refused, as is nan.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"compare", "nowhere", "ref"}, {"REFERENCE", "nowhere"}},
        {{"compare", "ref", "nowhere"}, {"OUTPUT", "nowhere"}},
        {{"compare", "ref", "ref/a.wav"}, {"folder", "file"}},
        {{"compare", "ref"}, {"OUTPUT"}},
        {{"compare", "ref", "ref", "--tolerance", "3"}, {"--tolerance"}},
        {{"compare", "ref", "ref", "--tolerance", "nan"}, {"--tolerance"}},
    };
    for (const auto& [args, words] : cases) {
        const ToolRun r = run(args);
        // Status 2 sets a bad command line apart from status 1, which means that files differ.
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        for (const std::string& word : words)
            EXPECT_NE(r.err.find(word), std::string::npos) << word << " in " << r.err;
    }
}

// The report's last line of each manifest line.
std::map<int, json> reportLines(const std::string& text) {
    // Keyed by the manifest's line number, counted from 1; a later report line for the same job
    // overwrites the earlier one.
    std::map<int, json> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const json line = json::parse(text.substr(at, end - at));
        lines[line["line"].get<int>()] = line;
        at = end + 1;
    }
    return lines;
}

// References written by a batch, held by the next run, and a changed one failing its job.
TEST_F(CompareTest, BatchHoldsItsOutputsToReferences) {
    writeFile(path("a.mid"), midibytes::oneNote(0, 240));
    writeFile(path("jobs.jsonl"),
              "{\"input\": \"a.mid\", \"output\": \"out/a.wav\"}\n"
              "{\"input\": \"a.mid\", \"output\": \"b.flac\", \"params\": {\"Cutoff\": 0.3}}\n");
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    // No references exist yet, so without --update-references the run is refused, and the message
    // names the option that would write them.
    ToolRun r = run({"batch", "--quiet", "jobs.jsonl", "--references", "refs"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(oneErrorLine(r, {"--references", "refs", "--update-references"}));

    r = run({"batch", "--quiet", "jobs.jsonl", "--references", "refs", "--update-references"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared inside EXPECT_TRUE so that a failure does not print the binary contents of both
    // files.
    EXPECT_TRUE(readFile(path("refs/out/a.wav")) == readFile(path("out/a.wav")));
    EXPECT_TRUE(readFile(path("refs/b.flac")) == readFile(path("b.flac")));

    // Rendered again (--force), and then done earlier (--quiet once more): both checked.
    for (const char* force : {"--force", "--quiet"}) {
        // The second pass only repeats --quiet, which leaves the jobs as already done; their
        // existing outputs must still be compared and reported.
        r = run({"batch", "--quiet", force, "jobs.jsonl", "--references", "refs"});
        EXPECT_EQ(r.status, 0) << r.err;
        const auto report = reportLines(readFile(path("jobs.jsonl.report.jsonl")));
        for (int line : {1, 2}) {
            EXPECT_EQ(report.at(line)["reference"]["status"], "pass") << force;
            EXPECT_TRUE(report.at(line)["reference"]["peak_db"].is_null());
        }
    }

    // One sample of a reference moved: that job fails, by how much, and its output stays.
    Wav ref = readWav(path("refs/out/a.wav"));
    SF_INFO info{};
    info.samplerate = ref.rate;
    info.channels = ref.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // An interleaved index. A change of 0.01 is 20 log10(0.01) = -40 dBFS, the peak expected
    // below; writing floats back leaves the other samples as they were.
    ref.samples[1000] += 0.01f;
    SNDFILE* file = sf_open(path("refs/out/a.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_float(file, ref.samples.data(), ref.frames);
    sf_close(file);
    // Without --force the finished outputs are kept, so the old render is held to the altered
    // reference. The JUnit times of 0.000 below reflect that.
    r = run({"batch", "--quiet", "jobs.jsonl", "--references", "refs", "--junit", "ci.xml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(oneErrorLine(r, {"jobs.jsonl:1", "refs/out/a.wav", "difference", "peak"}));
    const auto report = reportLines(readFile(path("jobs.jsonl.report.jsonl")));
    // The job's own status reads "failed", while the comparison nested under "reference" reads
    // "fail".
    EXPECT_EQ(report.at(1)["status"], "failed");
    EXPECT_NE(report.at(1)["reason"].get<std::string>().find("dBFS > -120 dBFS tolerance"),
              std::string::npos);
    EXPECT_EQ(report.at(1)["reference"]["status"], "fail");
    EXPECT_NEAR(report.at(1)["reference"]["peak_db"].get<double>(), -40.0, 0.01);
    EXPECT_EQ(report.at(2)["reference"]["status"], "pass");
    EXPECT_EQ(readWav(path("out/a.wav")).frames, ref.frames);
    const std::string xml = readFile(path("ci.xml"));
    EXPECT_NE(xml.find("<testsuite name=\"jobs.jsonl\" tests=\"2\" failures=\"1\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("name=\"out/a.wav\" time=\"0.000\">\n      <failure message=\"reference "
                       "refs/out/a.wav: difference peak -40 dBFS &gt; -120 dBFS tolerance"),
              std::string::npos)
        << xml;
    // The self-closed element has no failure inside, so the second job passed although the first
    // one failed.
    EXPECT_NE(xml.find("name=\"b.flac\" time=\"0.000\"/>"), std::string::npos) << xml;
}

}  // namespace
}  // namespace tooltest
