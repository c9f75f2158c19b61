// The batch's pieces on their own: SHA-256 against the standard's vectors, manifests good and
// bad in both forms, output clashes, shards, and report lines read back.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Batch.h"
#include "Manifest.h"
#include "OutputClashes.h"
#include "Report.h"
#include "Sha256.h"

namespace render {
namespace {

// The lengths matter as much as the digests. SHA-256 works in 64-byte blocks and adds at least 9
// bytes of padding: the empty text is a block of padding only, 56 bytes spill into a second block
// (56 + 9 = 65), and 112 bytes fill most of two. A million bytes are exactly 15625 blocks, so the
// padding needs one of its own.
TEST(Sha256, StandardVectors) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(
        sha256Hex("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnop"
                  "qklmnopqrlmnopqrsmnopqrstnopqrstu"),
        "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
    EXPECT_EQ(sha256Hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The digest may not depend on how the data is cut up. The sizes lie around the places where
// buffering can go wrong: 55 and 56 bytes, where the padding stops fitting into one block, and 63
// to 65, just about a full block.
TEST(Sha256, PiecesOfEverySizeGiveTheWholeDigest) {
    std::string text;
    // The values repeat only after 256 bytes, so neighbouring 64-byte blocks differ and a block
    // hashed twice or out of order changes the digest.
    for (int i = 0; i < 300; ++i) text += char(i * 7 + 3);
    const std::string whole = sha256Hex(text);
    for (std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u}) {
        Sha256 sha;
        // The last piece is cut to what is left: pieces of 127 over 300 bytes are 127, 127 and 46.
        for (std::size_t at = 0; at < text.size(); at += piece)
            sha.update(text.data() + at, std::min(piece, text.size() - at));
        EXPECT_EQ(sha.hex(), whole) << "pieces of " << piece;
    }
}

// The names and values of a job's parameters, in their order.
std::vector<std::pair<std::string, double>> pairs(const std::vector<ParamAssignment>& params) {
    std::vector<std::pair<std::string, double>> out;
    for (const ParamAssignment& p : params) out.emplace_back(p.name, p.value);
    return out;
}

// Parses with defaults unlike those a job would have by itself, so a test can tell a default from
// a value in the manifest. Paths in a manifest are resolved against the folder "base", which need
// not exist for the checks here. The ending of the name picks JSON lines or CSV.
Manifest parse(const std::string& text, const std::string& name = "jobs.jsonl") {
    JobSettings defaults;
    defaults.plugin = "default.so";
    defaults.tail = 2.0;
    defaults.params = {{"Volume", 0.5, "--param Volume=0.5", {}}};
    return parseManifest(text, name, "base", defaults);
}

TEST(Manifest, JsonLinesTakesEveryFieldAndKeepsTheDefaults) {
    const Manifest m = parse(
        "{\"input\": \"a.mid\", \"output\": \"out/a.wav\"}\n"
        "\n"
        "{\"input\": \"/abs/b.mid\", \"output\": \"b.wav\", \"plugin\": \"p.so\", \"rate\": 48000,"
        " \"block\": 64, \"format\": \"pcm24\", \"tail\": 0.5, \"program\": 3,"
        " \"params\": {\"Cutoff\": 0.25, \"Volume\": 1}, \"preset\": \"x.fxp\","
        " \"input_audio\": \"in.wav\"}\r\n");
    ASSERT_EQ(m.error, "");
    ASSERT_EQ(m.jobs.size(), 2u);
    const BatchJob& a = m.jobs[0];
    EXPECT_EQ(a.line, 1);
    EXPECT_EQ(a.problem, "");
    // Both forms are kept: the output as written, and the path resolved against the manifest's
    // folder.
    EXPECT_EQ(a.output, "out/a.wav");
    EXPECT_EQ(a.outputPath, "base/out/a.wav");
    EXPECT_EQ(a.settings.plugin, "default.so");  // a default stays as given
    EXPECT_EQ(a.settings.tail, 2.0);
    EXPECT_EQ(a.settings.format, "float");
    const BatchJob& b = m.jobs[1];
    EXPECT_EQ(b.line, 3);
    EXPECT_EQ(b.problem, "");
    // An absolute path is left alone; only relative ones get the folder in front.
    EXPECT_EQ(b.inputPath, "/abs/b.mid");
    EXPECT_EQ(b.settings.plugin, "base/p.so");
    EXPECT_EQ(b.settings.rate, 48000u);
    EXPECT_EQ(b.settings.block, 64);
    EXPECT_EQ(b.settings.format, "pcm24");
    EXPECT_EQ(b.settings.tail, 0.5);
    EXPECT_EQ(b.settings.program, 3);
    EXPECT_EQ(b.settings.preset, "base/x.fxp");
    EXPECT_EQ(b.settings.inputAudio, "base/in.wav");
    // The job's value replaces the default of the same name; others are added after.
    const std::vector<std::pair<std::string, double>> params = {{"Volume", 1.0}, {"Cutoff", 0.25}};
    EXPECT_EQ(pairs(b.settings.params), params);
}

TEST(Manifest, CsvTakesTheSameFieldsWithQuotesAndDefaultsForEmptyCells) {
    // The rows mix both line endings and cover three kinds of cell: empty ones, which take the
    // default, quoted ones with a comma or doubled quotes inside, and parameters written either as
    // NAME=VALUE pairs with semicolons or as a JSON object.
    const Manifest m = parse(
        "input,output,rate,params,format\r\n"
        "a.mid,a.wav,,,\r\n"
        "\"b, the second.mid\",\"say \"\"b\"\".wav\",96000,Cutoff=0.5;Resonance=0.25,pcm16\n"
        "c.mid,c.flac,22050,\"{\"\"Cutoff\"\": 1}\",\n",
        "jobs.csv");
    ASSERT_EQ(m.error, "");
    ASSERT_EQ(m.jobs.size(), 3u);
    EXPECT_EQ(m.jobs[0].problem, "");
    EXPECT_EQ(m.jobs[0].line, 2);
    EXPECT_EQ(m.jobs[0].settings.rate, 44100u);
    EXPECT_EQ(m.jobs[1].problem, "");
    EXPECT_EQ(m.jobs[1].input, "b, the second.mid");
    EXPECT_EQ(m.jobs[1].output, "say \"b\".wav");
    EXPECT_EQ(m.jobs[1].settings.rate, 96000u);
    EXPECT_EQ(m.jobs[1].settings.format, "pcm16");
    // The default Volume and the two from the cell: a job's parameters add to the defaults instead
    // of replacing the whole list.
    EXPECT_EQ(m.jobs[1].settings.params.size(), 3u);
    EXPECT_EQ(m.jobs[2].problem, "");
    // Volume, the default, comes first, so the job's own Cutoff is the last entry.
    EXPECT_EQ(pairs(m.jobs[2].settings.params).back(),
              (std::pair<std::string, double>{"Cutoff", 1.0}));
    EXPECT_EQ(m.jobs[2].settings.format, "flac");  // by the output's name
}

// A manifest that holds a single bad job; the ending of the name decides how it is read.
struct BadLine {
    const char* manifest;
    const char* name;
    const char* problem;  // the start of the job's problem: the field first
};

TEST(Manifest, EachBadLineNamesItsField) {
    // JSON values must have the right type: the text "44100" is no rate there, while a CSV cell is
    // text and is converted. 44100.5 is not whole, and 1e12 does not fit 32 bits. Fields given
    // twice are refused, inside params too, where a plain JSON parser would quietly keep just one
    // of them.
    const BadLine cases[] = {
        {"{\"input\": \"a.mid\"}", "j.jsonl", "output: missing"},
        {"{\"output\": \"a.wav\"}", "j.jsonl", "input: missing"},
        {"{\"input\": \"a.mid\", \"output\": \"a.wav\"", "j.jsonl", "not valid JSON"},
        {"[1, 2]", "j.jsonl", "not a JSON object"},
        {"{\"input\": 3, \"output\": \"a.wav\"}", "j.jsonl", "input: must be a non-empty text"},
        {"{\"input\": \"a\", \"output\": \"a.wav\", \"rate\": 44100.5}", "j.jsonl",
         "rate: must be"},
        {"{\"input\": \"a\", \"output\": \"a.wav\", \"rate\": 1e12}", "j.jsonl", "rate: must be"},
        {"{\"input\": \"a\", \"output\": \"a.wav\", \"rate\": \"44100\"}", "j.jsonl",
         "rate: must be"},
        {"{\"input\": \"a\", \"output\": \"a.wav\", \"block\": 0}", "j.jsonl", "block: must be"},
        {"{\"input\": \"a\", \"output\": \"a.wav\", \"tail\": -1}", "j.jsonl", "tail: must be"},
        {"{\"input\": \"a\", \"output\": \"a.wav\", \"program\": -2}", "j.jsonl",
         "program: must be"},
        {"{\"input\": \"a\", \"output\": \"a.wav\", \"format\": \"mp3\"}", "j.jsonl",
         "format: must be one of"},
        {"{\"input\": \"a\", \"output\": \"a.wav\", \"params\": {\"Cutoff\": 2}}", "j.jsonl",
         "params: Cutoff: the value must be"},
        {"{\"input\": \"a\", \"output\": \"a.wav\", \"params\": [1]}", "j.jsonl",
         "params: must be an object"},
        {"{\"input\": \"a\", \"output\": \"a.wav\", \"volume\": 1}", "j.jsonl",
         "volume: unknown field"},
        {"{\"input\": \"-\", \"output\": \"a.wav\"}", "j.jsonl", "input: a batch reads"},
        {"input,output\na.mid\n", "j.csv", "1 values for the 2 fields"},
        {"input,output,rate\na.mid,a.wav,fast\n", "j.csv", "rate: not a number"},
        {"input,output,params\na.mid,a.wav,Cutoff\n", "j.csv", "params: expected NAME=VALUE"},
        {"input,output,params\na.mid,a.wav,Cutoff=x\n", "j.csv",
         "params: Cutoff: the value must be"},
        {"input,output\n\"a.mid,a.wav\n", "j.csv", "a quoted value is not closed"},
        {"{\"input\": \"a\", \"output\": \"a.wav\", \"input\": \"b\"}", "j.jsonl",
         "the field input is given twice"},
        {"{\"input\": \"a\", \"output\": \"a.wav\", \"params\": {\"Cutoff\": 0.1, \"Cutoff\": "
         "0.2}}",
         "j.jsonl", "the field params.Cutoff is given twice"},
        {"input,output,params\na.mid,a.wav,\"{\"\"A\"\": 1, \"\"A\"\": 0}\"\n", "j.csv",
         "params: A is given twice"},
        {"{\"input\": \"a\", \"output\": \"a.wav\", \"end\": \"last\"}", "j.jsonl",
         "end: must be eot or last-event"},
        {"{\"input\": \"a\", \"output\": \"a.wav\", \"max_length\": \"0x10\"}", "j.jsonl",
         "max_length: must be a duration"},
        {"{\"input\": \"a\", \"output\": \"a.wav\", \"allow_nonfinite\": 1}", "j.jsonl",
         "allow_nonfinite: must be true or false"},
        {"{\"input\": \"a\", \"output\": \"a.wav\", \"timeout\": -1}", "j.jsonl",
         "timeout: must be a number of seconds"},
        {"input,output,allow_nonfinite\na.mid,a.wav,maybe\n", "j.csv",
         "allow_nonfinite: must be true or false"},
    };
    // A bad line is its job's problem and not the manifest's: the error stays empty and the job
    // stays in the list, which is how a batch can fail it and go on with the rest.
    for (const BadLine& c : cases) {
        const Manifest m = parse(c.manifest, c.name);
        ASSERT_EQ(m.error, "") << c.manifest;
        ASSERT_EQ(m.jobs.size(), 1u) << c.manifest;
        // Matches only at the start, so the field's name has to come first; the wording after the
        // given part is free to change.
        EXPECT_EQ(m.jobs[0].problem.rfind(c.problem, 0), 0u)
            << c.manifest << "\n  gave: " << m.jobs[0].problem;
    }
}

TEST(Manifest, TakesEveryOptionOfASingleRenderAndASpreadsheetsByteOrderMark) {
    // The three bytes in front are the UTF-8 byte order mark. Left in place they would become part
    // of the first field's name, and input would be an unknown field.
    const Manifest m = parse(
        "\xEF\xBB\xBFinput,output,end,max_length,allow_nonfinite,timeout\n"
        "a.mid,a.wav,last-event,1:30:00,true,0\n"
        "b.mid,b.wav,,90,no,2.5\n",
        "jobs.csv");
    ASSERT_EQ(m.error, "");
    ASSERT_EQ(m.jobs.size(), 2u);
    EXPECT_EQ(m.jobs[0].problem, "");
    EXPECT_EQ(m.jobs[0].settings.end, SongEnd::LastEvent);
    // 1:30:00 is read as hours, minutes and seconds: 3600 + 1800 = 5400. The plain 90 of the
    // second row is seconds.
    EXPECT_EQ(m.jobs[0].settings.maxLength, 5400.0);
    EXPECT_TRUE(m.jobs[0].settings.allowNonFinite);
    // Zero is a valid timeout and is kept as given; only negative values are refused, as the bad
    // lines above show.
    EXPECT_EQ(m.jobs[0].settings.timeout, 0.0);
    EXPECT_EQ(m.jobs[1].problem, "");
    // The empty cell falls back to the default end of the song.
    EXPECT_EQ(m.jobs[1].settings.end, SongEnd::EndOfTrack);
    EXPECT_EQ(m.jobs[1].settings.maxLength, 90.0);
    EXPECT_FALSE(m.jobs[1].settings.allowNonFinite);
    EXPECT_EQ(m.jobs[1].settings.timeout, 2.5);
}

TEST(Manifest, UnusableManifestsAreOneError) {
    // Faults of the header concern all rows alike, so they are reported once for the manifest and
    // not on each job. A missing output column, for example, would otherwise fail every line with
    // the same words.
    const std::pair<const char*, const char*> cases[] = {
        {"", "no header line"},
        {"\n\n", "no header line"},
        {"input,output,colour\n", "unknown field"},
        {"input,rate\na,44100\n", "input and output are needed"},
        {"input,output,input\n", "named twice"},
    };
    for (const auto& [text, words] : cases) {
        const Manifest m = parse(text, "jobs.csv");
        EXPECT_NE(m.error.find(words), std::string::npos) << text << " gave: " << m.error;
    }
    // A line with nothing but a space counts as empty, so this manifest has no jobs at all.
    EXPECT_NE(parse("\n \n").error.find("no jobs"), std::string::npos);
    // The length is passed because a string built from the bare literal would end at the zero
    // byte, and the parser would never see it.
    EXPECT_NE(parse(std::string("{}\n\0", 4)).error.find("zero bytes"), std::string::npos);
}

TEST(Manifest, OutputsWrittenTwiceOrReadByAnotherJobMarkBothLines) {
    Manifest m = parse(
        "{\"input\": \"a.mid\", \"output\": \"same.wav\"}\n"
        "{\"input\": \"b.mid\", \"output\": \"other.wav\"}\n"
        "{\"input\": \"c.mid\", \"output\": \"./same.wav\"}\n"
        "{\"input\": \"d.mid\", \"output\": \"a.mid\"}\n"
        "{\"input\": \"e.mid\", \"output\": \"e.wav\", \"rack\": \"r.json\", \"stems\": \"s\"}\n"
        "{\"input\": \"f.mid\", \"output\": \"f.wav\", \"rack\": \"r.json\", \"stems\": \"./s/\"}\n"
        "{\"input\": \"g.mid\", \"output\": \"r.json\"}\n");
    // Clashes can be found only once all the jobs are known, so this is a pass of its own over the
    // parsed list.
    markOutputClashes(m.jobs);
    // Paths are compared by where they lead, not by their spelling: same.wav and ./same.wav are
    // one file, as s and ./s/ are one folder further down. Each of the two jobs names the other's
    // line.
    EXPECT_EQ(m.jobs[0].problem, "output: also written by line 3");
    EXPECT_EQ(m.jobs[1].problem, "");
    EXPECT_EQ(m.jobs[2].problem, "output: also written by line 1");
    EXPECT_EQ(m.jobs[3].problem, "output: is the input of line 1");
    // Stems named after a rack's parts: one folder for two jobs would mix their files.
    EXPECT_EQ(m.jobs[4].problem, "stems: also the stems folder of line 6");
    EXPECT_EQ(m.jobs[5].problem, "stems: also the stems folder of line 5");
    EXPECT_EQ(m.jobs[6].problem, "output: is the rack of line 5");
}

TEST(Shard, EveryLineIsInExactlyOneShard) {
    for (int count : {1, 2, 3, 7}) {
        for (int line = 1; line <= 50; ++line) {
            int owners = 0;
            // inShard counts as 0 or 1, so the sum is the number of shards that take the line: 0
            // would be a job never rendered, 2 a job rendered twice.
            for (int index = 1; index <= count; ++index) owners += inShard(line, index, count);
            EXPECT_EQ(owners, 1) << "line " << line << " of " << count << " shards";
        }
    }
    BatchOptions o;
    o.manifest = "m.jsonl";
    // Without shards the name has no shard part; with them, index and count are in it, so the
    // shards of one manifest keep separate journals.
    EXPECT_EQ(defaultReportPath(o), "m.jsonl.report.jsonl");
    o.shardIndex = 2;
    o.shardCount = 3;
    EXPECT_EQ(defaultReportPath(o), "m.jsonl.shard-2-of-3.report.jsonl");
}

TEST(Report, LinesReadBackAndACutLastLineIsPassedOver) {
    ReportRecord r;
    r.line = 7;
    r.output = "out/\xff.wav";  // not UTF-8: written replaced, never an exception
    r.status = "done";
    // The figures agree with each other: 2.5 s of audio in 0.01 s is a speed of 250.
    r.length = 2.5;
    r.seconds = 0.01;
    r.speed = 250;
    r.peak = -3.25;
    r.sha256 = std::string(64, 'a');
    r.pluginId = "CRVN";
    r.pluginVersion = "1000";
    r.job = "j";
    ReportRecord silent = r;
    silent.line = 8;
    // JSON has no infinity, so the peak of a silent render is written as null and must be read
    // back as minus infinity, not as 0, which would be a loud one.
    silent.peak = -INFINITY;
    const std::string first = reportLine(r), second = reportLine(silent);
    const std::string text = first + "\n" + second + "\n" + first.substr(0, 20);
    const std::map<int, ReportRecord> back = readReport(text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.at(7).status, "done");
    EXPECT_EQ(back.at(7).sha256, r.sha256);
    // -3.25 is exact in binary, so an equal value after the trip through text is a fair demand.
    EXPECT_EQ(back.at(7).peak, -3.25);
    EXPECT_EQ(back.at(7).job, "j");
    EXPECT_EQ(back.at(8).peak, -INFINITY);
    EXPECT_NE(second.find("\"peak\":null"), std::string::npos) << second;
}

}  // namespace
}  // namespace render
