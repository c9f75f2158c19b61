// corvane-render check end to end: Corvane in both formats through the whole suite, the
// misbehaving plug-in failed by the one check that names each of its faults, and the options.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "ToolRunner.h"
#ifdef CORVANE_LV2_BUNDLE_PATH
#include "Lv2ToolTest.h"
#endif

namespace tooltest {
namespace {

const std::vector<std::string> kChecks = {
    "load-unload",     "open-close",      "identity",         "parameters",
    "programs",        "rates",           "blocks",           "finite",
    "subnormal",       "release-silence", "all-notes-off",    "all-sound-off",
    "instances",       "suspend-resume",  "state-round-trip", "parameter-thread",
    "parameter-range", "real-time",       "realtime-safety"};

struct Outcome {
    std::string status, finding;
};

// The results of a run written with --json FILE, by check name, in their order.
std::vector<std::pair<std::string, Outcome>> readResults(const std::string& file) {
    std::vector<std::pair<std::string, Outcome>> results;
    const nlohmann::json j = nlohmann::json::parse(readFile(file), nullptr, false);
    EXPECT_TRUE(j.is_object()) << readFile(file);
    if (!j.is_object()) return results;
    for (const auto& t : j["tests"])
        results.push_back({t["name"].get<std::string>(),
                           {t["status"].get<std::string>(), t["finding"].get<std::string>()}});
    return results;
}

// Whether realtime-safety could count in this build (not under a sanitizer).
bool counted(const std::vector<std::pair<std::string, Outcome>>& results) {
    for (const auto& [name, o] : results)
        if (name == "realtime-safety") return o.status != "n/a";
    return false;
}

// Corvane passes every check but one: it ignores controller 120 (all sound off) by design, and
// lets its notes ring on. Not applicable is allowed only where nothing can be counted.
void expectCorvanePasses(const ToolRun& r,
                         const std::vector<std::pair<std::string, Outcome>>& got) {
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_EQ(got.size(), kChecks.size()) << r.err;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto& [name, o] = got[i];
        SCOPED_TRACE(name + ": " + o.finding);
        EXPECT_EQ(name, kChecks[i]);
        if (name == "all-sound-off") {
            EXPECT_EQ(o.status, "fail");
            EXPECT_NE(o.finding.find("controller 120 is ignored"), std::string::npos);
        } else if (name == "realtime-safety") {
            EXPECT_NE(o.status, "fail");
        } else {
            EXPECT_EQ(o.status, "pass");
        }
    }
    EXPECT_NE(r.err.find(" passed, 1 failed, "), std::string::npos) << r.err;
}

class CheckTool : public ToolTest {};

TEST_F(CheckTool, CorvaneSoPassesTheSuite) {
    const ToolRun r = run({"check", CORVANE_PLUGIN_PATH, "--json", "out.json"});
    expectCorvanePasses(r, readResults(path("out.json")));
    EXPECT_NE(r.err.find("corvane-render check: Corvane (VST 2.4)"), std::string::npos);
}

#ifdef CORVANE_LV2_BUNDLE_PATH
class CheckLv2Tool : public Lv2Tool {};

TEST_F(CheckLv2Tool, CorvaneLv2PassesTheSuite) {
    const ToolRun r = lv2({"check", kCorvaneUri, "--json", "out.json"});
    expectCorvanePasses(r, readResults(path("out.json")));
    EXPECT_NE(r.err.find("corvane-render check: Corvane (LV2)"), std::string::npos);
}
#endif

// One fault of the misbehaving plug-in, and the one check that must fail for it.
struct FaultCase {
    const char* name;
    std::vector<std::string> env;
    const char* check;
    std::vector<std::string> words;  // in its finding
    std::vector<std::string> args = {};
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) {
    return out << c.name;
}

class CheckFaults : public ToolTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CheckFaults, FailTheOneCheckThatNamesThem) {
    const FaultCase& c = GetParam();
    std::vector<std::string> args = {"check", MISBEHAVING_PLUGIN_PATH, "--json", "out.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = run(args, c.env);
    const auto results = readResults(path("out.json"));
    if (std::string(c.check) == "realtime-safety" && !counted(results))
        GTEST_SKIP() << "allocations are not counted in this build";
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_EQ(results.size(), kChecks.size()) << r.err;
    for (const auto& [name, o] : results) {
        SCOPED_TRACE(name + ": " + o.finding);
        if (name != c.check) {
            EXPECT_NE(o.status, "fail");
            continue;
        }
        EXPECT_EQ(o.status, "fail");
        for (const std::string& w : c.words) EXPECT_NE(o.finding.find(w), std::string::npos) << w;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CheckFaults,
    ::testing::Values(
        FaultCase{"crash_at_192kHz",
                  {"MISBEHAVE=crash", "MISBEHAVE_IN=process", "MISBEHAVE_WHEN_RATE=192000"},
                  "rates",
                  {"at 192000 Hz", "crashed", "processReplacing"}},
        FaultCase{"hang_in_blocks_of_7",
                  {"MISBEHAVE=hang", "MISBEHAVE_IN=process", "MISBEHAVE_WHEN_BLOCK=7"},
                  "blocks",
                  {"blocks of 7 frames", "--timeout", "processReplacing"},
                  {"--timeout", "5"}},
        FaultCase{"exit_selecting_a_program",
                  {"MISBEHAVE=exit3", "MISBEHAVE_IN=program", "MISBEHAVE_PROGRAMS=4"},
                  "programs",
                  {"program 0", "exit status 3", "effSetProgram"}},
        FaultCase{"nan",
                  {"MISBEHAVE=nan", "MISBEHAVE_FRAME=1000", "MISBEHAVE_CHANNEL=1"},
                  "finite",
                  {"NaN", "frame 1000", "channel 2"}},
        FaultCase{"subnormal", {"MISBEHAVE=subnormal"}, "subnormal", {"subnormal samples"}},
        FaultCase{"stuck", {"MISBEHAVE=stuck"}, "release-silence", {"still sounding"}},
        FaultCase{"keepstate", {"MISBEHAVE=keepstate"}, "instances", {"second instance"}},
        FaultCase{"alloc", {"MISBEHAVE=alloc"}, "realtime-safety", {"allocations"}},
        FaultCase{"slow", {"MISBEHAVE=slow"}, "real-time", {"slower than real time"}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(CheckTool, OptionsChooseChecksAndWriteResults) {
    const ToolRun list = run({"check", "--list"});
    EXPECT_EQ(list.status, 0) << list.err;
    for (const std::string& name : kChecks) EXPECT_TRUE(hasWord(list.out, name)) << name;

    // --only in the suite's order whatever the order given; --skip takes from that.
    const ToolRun r = run({"check", PROBE_PLUGIN_PATH, "--only", "programs,identity", "finite",
                           "--skip", "finite", "--json", "out.json", "--junit", "out.xml"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto results = readResults(path("out.json"));
    ASSERT_EQ(results.size(), 2u) << r.err;
    EXPECT_EQ(results[0].first, "identity");
    EXPECT_EQ(results[1].first, "programs");
    const std::string junit = readFile(path("out.xml"));
    EXPECT_NE(junit.find("<testcase classname=\"corvane-render check\" name=\"identity\""),
              std::string::npos)
        << junit;
    EXPECT_EQ(junit.find("name=\"finite\""), std::string::npos) << junit;

    // A name that is no check is a usage error naming it, and nothing runs or is written.
    for (const char* option : {"--only", "--skip"}) {
        const ToolRun bad =
            run({"check", PROBE_PLUGIN_PATH, option, "finite,rate", "--json", "bad.json"});
        EXPECT_EQ(bad.status, 2) << bad.err;
        EXPECT_TRUE(hasWord(bad.err, "rate")) << bad.err;
        EXPECT_NE(bad.err.find(option), std::string::npos) << bad.err;
        EXPECT_EQ(bad.err.find('\n'), bad.err.size() - 1) << bad.err;
        EXPECT_FALSE(std::filesystem::exists(path("bad.json")));
    }

    // A plug-in that is not there fails the run at once, with one message about it.
    const ToolRun missing = run({"check", "missing.so", "--json", "bad.json"});
    EXPECT_EQ(missing.status, 1) << missing.err;
    EXPECT_NE(missing.err.find("missing.so"), std::string::npos) << missing.err;
    EXPECT_FALSE(std::filesystem::exists(path("bad.json")));
}

}  // namespace
}  // namespace tooltest
