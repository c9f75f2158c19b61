// Results of named checks as a person and a CI server read them: a table on stderr, JSON, and
// JUnit XML (one testsuite, a testcase per check, <failure> and <skipped> as CI servers expect).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace render {

struct TestOutcome {
    enum class Status { Pass, Fail, NotApplicable };
    std::string name;  // stable: what --only and --skip take
    Status status = Status::Pass;
    std::string finding;  // one line: why it failed, or why it does not apply; may be empty
    double seconds = 0.0;
};

const char* statusName(TestOutcome::Status status);  // "pass", "fail", "n/a"

// A table: name, result, time and finding, one check a line, then a line counting each result.
void printResults(std::FILE* out, const std::string& title, const std::vector<TestOutcome>& tests);

// {"subject": ..., "passed": N, "failed": N, "not_applicable": N, "tests": [{"name", "status",
// "finding", "seconds"}]}, with a line end.
std::string resultsJson(const std::string& subject, const std::vector<TestOutcome>& tests);

// <testsuites><testsuite name="SUITE" tests= failures= skipped= time=><testcase classname=
// "SUITE" name= time=>[<failure message=/>|<skipped message=/>]</testcase>...
std::string resultsJunit(const std::string& suite, const std::vector<TestOutcome>& tests);

}  // namespace render
