// The batch's plan run on fakes: plug-in checks that answer at once and a runner that writes a
// few bytes per job and records what it ran, so that what runs, what is skipped on a resume,
// what each shard takes, and what an interrupt leaves are checked without a plug-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "Batch.h"
#include "MidiBytes.h"
#include "Report.h"
#include "Sha256.h"

namespace render {
namespace {

// Every plug-in loads; a parameter named "Missing" is one no plug-in has.
class FakeChecks : public PluginChecks {
  public:
    FakeChecks() {
        check.loaded = true;
        check.fileDigest = std::string(64, 'f');
        check.facts.numOutputs = 2;
    }
    const PluginCheck& plugin(const std::string&) override { return check; }
    std::string trySettings(const BatchJob& job) override {
        for (const auto& p : job.settings.params)
            if (p.name == "Missing") return "params: Missing: the plug-in has no such parameter";
        return "";
    }

  private:
    PluginCheck check;
};

// What the fake runners of one batch did, and what they are told to do: shared by them all.
struct Runs {
    std::mutex mutex;
    std::multiset<int> lines;         // manifest lines run
    std::set<std::string> failing;    // outputs whose job the runner fails
    std::set<std::string> readOther;  // outputs whose render read other input bytes than checked
    bool interruptFirst = false, interrupted = false;  // raise SIGINT in the first job

    std::multiset<int> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        std::multiset<int> out;
        out.swap(lines);
        return out;
    }
};

class FakeRunner : public JobRunner {
  public:
    explicit FakeRunner(Runs& runs) : runs(runs) {}
    JobOutcome run(const BatchJob& job, bool, const std::atomic<bool>&,
                   const AudioProgress& progress) override {
        bool fail = false, interrupt = false, other = false;
        {
            std::lock_guard<std::mutex> lock(runs.mutex);
            runs.lines.insert(job.line);
            fail = runs.failing.count(job.output) > 0;
            other = runs.readOther.count(job.output) > 0;
            interrupt = runs.interruptFirst && !runs.interrupted;
            runs.interrupted = runs.interrupted || interrupt;
        }
        if (interrupt) raise(SIGINT);
        JobOutcome outcome;
        if (fail) {
            outcome.reason = "plugin: the plug-in crashed (signal 11)";
            return outcome;
        }
        std::ofstream(job.outputPath, std::ios::binary)
            << "audio of " << job.input << " at " << job.settings.rate;
        if (progress) progress(0.5);
        std::string error;
        outcome.ok = sha256File(job.outputPath, outcome.sha256, error);
        outcome.reason = error;
        outcome.frames = job.settings.rate / 2;
        outcome.rate = job.settings.rate;
        outcome.peak = 0.5f;
        outcome.pluginId = "Fake";
        outcome.pluginVersion = "1";
        stampOf(job.outputPath, outcome.stamp);
        if (other) outcome.inputs.song = std::string(64, '0');  // the song changed after the checks
        return outcome;
    }

  private:
    Runs& runs;
};

struct Report {
    std::size_t lines = 0;  // in the file
    std::map<int, ReportRecord> byLine;
};

class SchedulerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/scheduler-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        write("a.mid", midibytes::oneNote(0, 240));
        write("b.mid", midibytes::oneNote(480, 960));
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A manifest of `count` jobs, out1.wav and on, every other one from b.mid; `extra` adds
    // fields to the job of a line.
    void manifest(int count, const std::map<int, std::string>& extra = {}) const {
        std::string text;
        for (int line = 1; line <= count; ++line) {
            // An extra "input" stands in place of the usual one: a key may not come twice.
            const bool input = extra.count(line) && extra.at(line).rfind("\"input\"", 0) == 0;
            text += "{" +
                    (input ? extra.at(line)
                           : "\"input\": \"" + std::string(line % 2 ? "a" : "b") + ".mid\"") +
                    ", \"output\": \"out" + std::to_string(line) + ".wav\"";
            if (extra.count(line) && !input) text += ", " + extra.at(line);
            text += "}\n";
        }
        write("jobs.jsonl", text);
    }

    BatchOptions options(int jobs = 1) const {
        BatchOptions o;
        o.manifest = path("jobs.jsonl");
        o.defaults.plugin = path("fake.so");
        o.jobs = jobs;
        o.quiet = true;
        return o;
    }
    int run(const BatchOptions& o) {
        BatchServices services;
        services.runners = [this]() { return std::make_unique<FakeRunner>(runs); };
        services.checks = []() { return std::make_unique<FakeChecks>(); };
        return runBatch(o, services);
    }
    Report report(const BatchOptions& o) const {
        std::ifstream in(defaultReportPath(o), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        Report r;
        for (char c : text) r.lines += c == '\n';
        r.byLine = readReport(text);
        return r;
    }
    std::string digestOf(const std::string& name) const { return sha256Hex(read(name)); }

    std::string dir;
    Runs runs;
};

TEST_F(SchedulerTest, EveryJobRunsOnceAndHasOneReportLine) {
    for (int jobs : {1, 4}) {
        // Line 3 is refused before anything runs; the runner fails line 5.
        manifest(8, {{3, "\"params\": {\"Missing\": 0.5}"}});
        runs.failing = {"out5.wav"};
        const BatchOptions o = options(jobs);
        std::filesystem::remove(defaultReportPath(o));  // no resume from the run before
        EXPECT_EQ(run(o), 1) << jobs << " workers";
        EXPECT_EQ(runs.taken(), (std::multiset<int>{1, 2, 4, 5, 6, 7, 8})) << jobs << " workers";
        const Report r = report(o);
        EXPECT_EQ(r.lines, 8u);
        ASSERT_EQ(r.byLine.size(), 8u);
        for (const auto& [line, record] : r.byLine) {
            const std::string output = "out" + std::to_string(line) + ".wav";
            EXPECT_EQ(record.output, output);
            if (line == 3) {
                EXPECT_EQ(record.status, "failed");
                EXPECT_EQ(record.reason, "params: Missing: the plug-in has no such parameter");
            } else if (line == 5) {
                EXPECT_EQ(record.status, "failed");
                EXPECT_EQ(record.reason, "plugin: the plug-in crashed (signal 11)");
                EXPECT_EQ(record.sha256, "");
            } else {
                EXPECT_EQ(record.status, "done") << line;
                EXPECT_EQ(record.reason, "") << line;
                EXPECT_EQ(record.sha256, digestOf(output)) << line;
                EXPECT_EQ(record.length, 0.5) << line;
                EXPECT_EQ(record.pluginId, "Fake") << line;
                EXPECT_FALSE(record.job.empty()) << line;
            }
        }
    }
}

TEST_F(SchedulerTest, AResumeRunsOnlyWhatChangedOrFailed) {
    write("c.mid", midibytes::oneNote(0, 960));
    manifest(6, {{5, "\"input\": \"c.mid\""}});
    runs.failing = {"out6.wav"};
    const BatchOptions o = options(2);
    ASSERT_EQ(run(o), 1);
    ASSERT_EQ(runs.taken().size(), 6u);
    const std::string first = report(o).byLine.at(1).sha256;

    // Line 2's output altered, line 3's removed, line 4's settings changed, the bytes of line
    // 5's input changed; line 6 failed and now renders.
    write("out2.wav", "other bytes");
    std::filesystem::remove(path("out3.wav"));
    manifest(6, {{4, "\"params\": {\"Cutoff\": 0.5}"}, {5, "\"input\": \"c.mid\""}});
    write("c.mid", midibytes::oneNote(0, 480));
    runs.failing.clear();
    EXPECT_EQ(run(o), 0);
    EXPECT_EQ(runs.taken(), (std::multiset<int>{2, 3, 4, 5, 6}));
    Report r = report(o);
    EXPECT_EQ(r.lines, 12u);  // the journal keeps the first run's six lines
    EXPECT_EQ(r.byLine.at(1).status, "skipped");
    EXPECT_EQ(r.byLine.at(1).reason, "done in an earlier run; the output is unchanged");
    EXPECT_EQ(r.byLine.at(1).sha256, first);  // the earlier run's record, kept
    for (int line = 2; line <= 6; ++line) {
        EXPECT_EQ(r.byLine.at(line).status, "done") << line;
        EXPECT_EQ(r.byLine.at(line).sha256, digestOf("out" + std::to_string(line) + ".wav"));
    }

    // Skipped or done, nothing runs again; with force everything does.
    EXPECT_EQ(run(o), 0);
    EXPECT_EQ(runs.taken(), std::multiset<int>{});
    r = report(o);
    for (int line = 1; line <= 6; ++line) EXPECT_EQ(r.byLine.at(line).status, "skipped") << line;
    BatchOptions forced = o;
    forced.force = true;
    EXPECT_EQ(run(forced), 0);
    EXPECT_EQ(runs.taken(), (std::multiset<int>{1, 2, 3, 4, 5, 6}));
    for (const auto& [line, record] : report(o).byLine) EXPECT_EQ(record.status, "done") << line;
}

// The report describes what was rendered: a song that changed between the checks and its render
// leaves the digest of the bytes rendered, so the next run renders it again.
TEST_F(SchedulerTest, TheReportNamesTheBytesTheRenderRead) {
    manifest(3);
    runs.readOther = {"out2.wav"};
    const BatchOptions o = options(1);
    EXPECT_EQ(run(o), 0);
    ASSERT_EQ(runs.taken().size(), 3u);
    runs.readOther.clear();
    EXPECT_EQ(run(o), 0);
    EXPECT_EQ(runs.taken(), (std::multiset<int>{2}));
}

// Resume follows what each job is made of, wherever its line is: lines inserted or reordered,
// another shard count, render only what is new; another instance mode renders everything.
TEST_F(SchedulerTest, AResumeFollowsTheJobsNotTheirLines) {
    auto job = [](const char* input, int n) {
        return "{\"input\": \"" + std::string(input) + "\", \"output\": \"out" + std::to_string(n) +
               ".wav\"}\n";
    };
    write("jobs.jsonl", job("a.mid", 1) + job("b.mid", 2) + job("a.mid", 3) + job("b.mid", 4));
    const BatchOptions o = options(2);
    EXPECT_EQ(run(o), 0);
    EXPECT_EQ(runs.taken().size(), 4u);

    write("jobs.jsonl",
          job("b.mid", 9) + job("b.mid", 4) + job("a.mid", 3) + job("b.mid", 2) + job("a.mid", 1));
    EXPECT_EQ(run(o), 0);
    EXPECT_EQ(runs.taken(), (std::multiset<int>{1}));  // the new job, out9.wav, on line 1

    for (int index = 1; index <= 3; ++index) {
        BatchOptions shard = o;
        shard.shardIndex = index;
        shard.shardCount = 3;
        EXPECT_EQ(run(shard), 0);
    }
    EXPECT_EQ(runs.taken(), std::multiset<int>{});
    const Report three = report([&] {
        BatchOptions shard = o;
        shard.shardIndex = 2;
        shard.shardCount = 3;
        return shard;
    }());
    EXPECT_EQ(three.byLine.at(2).status, "skipped");

    BatchOptions reuse = o;
    reuse.mode = InstanceMode::Reuse;
    EXPECT_EQ(run(reuse), 0);
    EXPECT_EQ(runs.taken(), (std::multiset<int>{1, 2, 3, 4, 5}));
}

TEST_F(SchedulerTest, ShardsPartitionTheJobsAndWriteTheirOwnReports) {
    manifest(7);
    std::multiset<int> all;
    std::set<std::string> reports;
    for (int index = 1; index <= 3; ++index) {
        BatchOptions o = options(2);
        o.shardIndex = index;
        o.shardCount = 3;
        EXPECT_EQ(run(o), 0);
        const std::multiset<int> ran = runs.taken();
        for (int line : ran) EXPECT_TRUE(inShard(line, index, 3)) << line << " in shard " << index;
        all.insert(ran.begin(), ran.end());
        const Report r = report(o);
        EXPECT_EQ(r.lines, ran.size()) << "shard " << index;
        for (int line : ran) EXPECT_EQ(r.byLine.count(line), 1u) << line;
        reports.insert(defaultReportPath(o));
    }
    EXPECT_EQ(all, (std::multiset<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(reports.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(defaultReportPath(options())));
}

int testSignals = 0;
extern "C" void countSignal(int) {
    ++testSignals;
}

TEST_F(SchedulerTest, AnInterruptReportsTheJobsNotStartedAndRestoresTheHandler) {
    struct sigaction mine {
    }, before[3];
    mine.sa_handler = countSignal;
    sigemptyset(&mine.sa_mask);
    const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    for (int k = 0; k < 3; ++k) ASSERT_EQ(sigaction(signals[k], &mine, &before[k]), 0);

    manifest(5);
    runs.interruptFirst = true;
    const BatchOptions o = options(1);
    EXPECT_EQ(run(o), 130);
    EXPECT_EQ(runs.taken(), std::multiset<int>{1});
    EXPECT_EQ(testSignals, 0);  // the batch's handler took it
    const Report r = report(o);
    EXPECT_EQ(r.lines, 5u);
    EXPECT_EQ(r.byLine.at(1).status, "done");  // the job in flight ends
    for (int line = 2; line <= 5; ++line) {
        EXPECT_EQ(r.byLine.at(line).status, "failed") << line;
        EXPECT_EQ(r.byLine.at(line).reason, "not run: the batch was interrupted") << line;
    }
    for (int k = 0; k < 3; ++k) {
        struct sigaction now {};
        ASSERT_EQ(sigaction(signals[k], nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, countSignal) << "signal " << signals[k];
    }
    raise(SIGINT);
    EXPECT_EQ(testSignals, 1);

    // An interrupt the caller ignores stays ignored: the batch runs to its end.
    signal(SIGINT, SIG_IGN);
    runs.interrupted = false;
    BatchOptions forced = o;
    forced.force = true;
    EXPECT_EQ(run(forced), 0);
    EXPECT_EQ(runs.taken().size(), 5u);
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    for (int k = 0; k < 3; ++k) sigaction(signals[k], &before[k], nullptr);
}

// An interrupt as the workers' threads start: some leave before the last one is started.
TEST_F(SchedulerTest, AnInterruptWhileTheThreadsStartEndsTheBatch) {
    manifest(64);
    const BatchOptions o = options(64);
    // What the batch's threads touch lives on the heap: on a hang they outlive the test.
    auto shared = std::make_shared<Runs>();
    auto made = std::make_shared<std::atomic<int>>(0);
    auto status = std::make_shared<std::atomic<int>>(-1);
    BatchServices services;
    services.runners = [shared, made]() {
        if (made->fetch_add(1) == 0) raise(SIGINT);
        return std::make_unique<FakeRunner>(*shared);
    };
    services.checks = []() { return std::make_unique<FakeChecks>(); };
    std::thread batch([=]() { status->store(runBatch(o, services)); });
    for (int k = 0; k < 500 && status->load() < 0; ++k) usleep(10000);
    if (status->load() < 0) {
        batch.detach();
        FAIL() << "runBatch did not return within 5 s of the interrupt (" << made->load()
               << " of 64 runners made)";
    }
    batch.join();
    EXPECT_EQ(status->load(), 130);
    const Report r = report(o);
    EXPECT_EQ(r.lines, 64u);
    std::size_t done = 0;
    for (const auto& [line, record] : r.byLine) {
        if (record.status == "done") {
            ++done;
            continue;
        }
        EXPECT_EQ(record.reason, "not run: the batch was interrupted") << line;
    }
    EXPECT_EQ(done, shared->taken().size());
}

}  // namespace
}  // namespace render
