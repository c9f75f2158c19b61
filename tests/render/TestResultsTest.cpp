// Check results in the forms CI servers read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TestResults.h"

namespace {

using render::TestOutcome;
using S = TestOutcome::Status;

// Both tests read this list. It holds one pass, one failure and one not applicable, so each count
// comes to 1, and the times add up to 0.25 + 1.5 + 0 = 1.75 s. The failure's text carries markup
// characters and a control byte.
const std::vector<TestOutcome> kTests = {
    {"load", S::Pass, "", 0.25},
    {"finite", S::Fail, "NaN at frame 12 <channel \"1\"> & more\x01", 1.5},
    {"programs", S::NotApplicable, "the plug-in has no programs", 0.0},
};

TEST(TestResults, JunitCountsEachResultAndEscapesFindings) {
    const std::string xml = render::resultsJunit("corvane-render check", kTests);
    EXPECT_NE(xml.find("<testsuite name=\"corvane-render check\" tests=\"3\" failures=\"1\" "
                       "errors=\"0\" skipped=\"1\" time=\"1.750\">"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<testcase classname=\"corvane-render check\" name=\"load\" "
                       "time=\"0.250\"/>"),
              std::string::npos);
    // XML 1.0 cannot hold the byte 0x01, not even as a character reference, so it is dropped and
    // the closing quote follows "more" directly.
    EXPECT_NE(xml.find("<failure message=\"NaN at frame 12 &lt;channel &quot;1&quot;&gt; &amp; "
                       "more\"/>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<skipped message=\"the plug-in has no programs\"/>"), std::string::npos);
}

TEST(TestResults, JsonHoldsEveryTestInOrder) {
    const nlohmann::json j = nlohmann::json::parse(render::resultsJson("Corvane.so", kTests));
    EXPECT_EQ(j["subject"], "Corvane.so");
    EXPECT_EQ(j["passed"], 1);
    EXPECT_EQ(j["failed"], 1);
    EXPECT_EQ(j["not_applicable"], 1);
    // The size is asserted first because [] past the end of a const json array is undefined.
    ASSERT_EQ(j["tests"].size(), 3u);
    EXPECT_EQ(j["tests"][1]["name"], "finite");
    EXPECT_EQ(j["tests"][1]["status"], "fail");
    EXPECT_EQ(j["tests"][2]["status"], "n/a");
}

}  // namespace
