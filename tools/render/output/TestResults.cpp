// Check results as a table, JSON and JUnit XML.
#include "TestResults.h"

#include <nlohmann/json.hpp>

namespace render {

// Turns a list of check outcomes into a text table, a JSON document or a JUnit XML report. All
// three take their totals from count, so they agree on the numbers, while the table and the JSON
// share the status words given here. The XML has its own vocabulary instead, with failure and
// skipped elements, and passes its text through attribute. The functions keep no state between
// calls.
const char* statusName(TestOutcome::Status status) {
    switch (status) {
        case TestOutcome::Status::Pass:
            return "pass";
        case TestOutcome::Status::Fail:
            return "fail";
        case TestOutcome::Status::NotApplicable:
            break;
    }
    return "n/a";
}

namespace {

struct Counts {
    std::size_t passed = 0, failed = 0, notApplicable = 0;
};

Counts count(const std::vector<TestOutcome>& tests) {
    Counts c;
    for (const TestOutcome& t : tests) {
        if (t.status == TestOutcome::Status::Pass) ++c.passed;
        if (t.status == TestOutcome::Status::Fail) ++c.failed;
        if (t.status == TestOutcome::Status::NotApplicable) ++c.notApplicable;
    }
    return c;
}

// Text for an XML attribute: markup escaped, and the characters XML 1.0 cannot hold at all
// (controls but tab, line end and return) left out.
std::string attribute(const std::string& text) {
    // Works byte by byte: "a<b" followed by the byte 0x01 becomes "a&lt;b".
    std::string out;
    for (char ch : text) {
        // Where char is signed, the bytes of a UTF-8 sequence are negative (0xC3 is -61) and would
        // fail the test against 0x20 below, losing every non-ASCII letter.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // Written as a character reference because an XML parser turns a literal line end or
            // tab in an attribute into a space.
            case '\n':
                out += "&#10;";
                break;
            case '\t':
                out += "&#9;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                if (c >= 0x20) out += ch;
        }
    }
    return out;
}

// Three decimals, so 1.23456 gives "1.235"; snprintf cuts a longer text to fit the buffer.
std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

}  // namespace

void printResults(std::FILE* out, const std::string& title, const std::vector<TestOutcome>& tests) {
    // Starts at the length of the heading "test", so that the column is never narrower than its
    // title, then grows to the longest name. The heading and the rows must use the same field
    // widths to stay aligned.
    std::size_t width = 4;
    for (const TestOutcome& t : tests) width = t.name.size() > width ? t.name.size() : width;
    std::fprintf(out, "%s\n", title.c_str());
    std::fprintf(out, "  %-*s  %-6s %8s  %s\n", int(width), "test", "result", "seconds", "finding");
    for (const TestOutcome& t : tests)
        std::fprintf(out, "  %-*s  %-6s %8.3f  %s\n", int(width), t.name.c_str(),
                     statusName(t.status), t.seconds, t.finding.c_str());
    const Counts c = count(tests);
    std::fprintf(out, "%zu passed, %zu failed, %zu not applicable\n", c.passed, c.failed,
                 c.notApplicable);
}

std::string resultsJson(const std::string& subject, const std::vector<TestOutcome>& tests) {
    using json = nlohmann::ordered_json;
    const Counts c = count(tests);
    // The ordered json type keeps the keys in the order they are inserted here; the default one
    // would sort them.
    json all = {{"subject", subject},
                {"passed", c.passed},
                {"failed", c.failed},
                {"not_applicable", c.notApplicable},
                {"tests", json::array()}};
    for (const TestOutcome& t : tests)
        all["tests"].push_back({{"name", t.name},
                                {"status", statusName(t.status)},
                                {"finding", t.finding},
                                {"seconds", t.seconds}});
    // With the replace handler, bytes that are not valid UTF-8 in a name or finding become U+FFFD;
    // the default handler would throw and lose the whole report.
    return all.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string resultsJunit(const std::string& suite, const std::vector<TestOutcome>& tests) {
    const Counts c = count(tests);
    double total = 0.0;
    for (const TestOutcome& t : tests) total += t.seconds;
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    // tests counts every outcome, including those not applicable: 3 passed, 1 failed and 2 not
    // applicable give tests 6, failures 1 and skipped 2.
    xml += "  <testsuite name=\"" + attribute(suite) + "\" tests=\"" +
           std::to_string(tests.size()) + "\" failures=\"" + std::to_string(c.failed) +
           "\" errors=\"0\" skipped=\"" + std::to_string(c.notApplicable) + "\" time=\"" +
           seconds(total) + "\">\n";
    for (const TestOutcome& t : tests) {
        xml += "    <testcase classname=\"" + attribute(suite) + "\" name=\"" + attribute(t.name) +
               "\" time=\"" + seconds(t.seconds) + "\"";
        // The opening tag is still unclosed here. A pass closes it at once as an empty element,
        // and its finding is left out; the other statuses need a child element to carry the
        // finding.
        if (t.status == TestOutcome::Status::Pass) {
            xml += "/>\n";
            continue;
        }
        xml += ">\n      <";
        xml += t.status == TestOutcome::Status::Fail ? "failure" : "skipped";
        xml += " message=\"" + attribute(t.finding) + "\"/>\n    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

}  // namespace render
