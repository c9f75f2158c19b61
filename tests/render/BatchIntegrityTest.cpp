// corvane-render batch under what real runs meet: outputs aimed at the files it reads, kills at
// any moment, two runs on one report, a full disk under the report, any schedule of the same
// jobs, and a job that stays silent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "MidiBytes.h"
#include "ToolRunner.h"

namespace tooltest {
namespace {

using json = nlohmann::json;

// Sixteen seconds of one held note: a job long enough to be killed during.
const std::string kLong = midibytes::oneNote(0, 15360);

class BatchIntegrity : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        writeFile(path("a.mid"), midibytes::oneNote(0, 240));
        writeFile(path("long.mid"), kLong);
    }

    // `count` jobs of the long song, out/1.wav and on.
    void longManifest(int count) const {
        std::filesystem::create_directories(path("out"));
        std::string text;
        for (int i = 1; i <= count; ++i)
            text += "{\"input\": \"long.mid\", \"output\": \"out/" + std::to_string(i) +
                    ".wav\", \"tail\": 0, \"params\": {\"Sustain\": 1}}\n";
        writeFile(path("jobs.jsonl"), text);
    }

    // The last record of each line, from the complete lines of a journal.
    std::map<int, json> records(const std::string& name = "jobs.jsonl.report.jsonl") const {
        std::map<int, json> out;
        const std::string text = readFile(path(name));
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) break;  // torn
            const json line = json::parse(text.substr(at, end - at), nullptr, false);
            if (!line.is_discarded()) out[line["line"].get<int>()] = line;
            at = end + 1;
        }
        return out;
    }

    // How many jobs the journal says are finished; each of their files must be there.
    int finishedOnDisk() const {
        int finished = 0;
        for (const auto& [line, r] : records()) {
            if (r["status"] != "done" && r["status"] != "skipped") continue;
            EXPECT_TRUE(std::filesystem::exists(path(r["output"].get<std::string>())))
                << "the journal says line " << line << " is done, and its file is not there";
            ++finished;
        }
        return finished;
    }

    // Hidden names left anywhere under the work folder (temporary files of a killed run).
    std::vector<std::string> hidden() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(work))
            if (e.path().filename().string()[0] == '.') out.push_back(e.path().string());
        return out;
    }

    ToolRun killedAfter(const std::vector<std::string>& args, int millis, bool termFirst) {
        RunExtras extras;
        extras.whileRunning = [millis, termFirst](pid_t pid) {
            std::this_thread::sleep_for(std::chrono::milliseconds(millis));
            if (termFirst) {
                kill(pid, SIGTERM);  // what a scheduler does at a time limit, then
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            kill(pid, SIGKILL);
        };
        return runTool(args, work, {}, extras);
    }
};

// Outputs aimed at what the batch reads, directly or through links, are refused before
// anything renders, naming both sides; nothing read is touched.
TEST_F(BatchIntegrity, InputsAreSacred) {
    ASSERT_EQ(symlink("a.mid", path("song-link.wav").c_str()), 0);
    ASSERT_EQ(symlink("x.wav", path("y.wav").c_str()), 0);
    struct Case {
        const char* name;
        std::string manifest;
        std::vector<std::string> extra;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"onto the manifest",
         "{\"input\": \"a.mid\", \"output\": \"jobs.jsonl\"}\n",
         {},
         {"jobs.jsonl:1: output: is the manifest"}},
        {"onto a report not there yet",
         "{\"input\": \"a.mid\", \"output\": \"jobs.jsonl.report.jsonl\"}\n",
         {},
         {"jobs.jsonl:1: output: is the report"}},
        {"onto a song through a link",
         "{\"input\": \"a.mid\", \"output\": \"b.wav\"}\n"
         "{\"input\": \"a.mid\", \"output\": \"song-link.wav\"}\n",
         {},
         {"jobs.jsonl:2: output: is the input of line 1",
          "jobs.jsonl:1: input: is written by line 2"}},
        {"one file through a link",
         "{\"input\": \"a.mid\", \"output\": \"x.wav\"}\n"
         "{\"input\": \"a.mid\", \"output\": \"y.wav\"}\n",
         {},
         {"jobs.jsonl:1: output: also written by line 2",
          "jobs.jsonl:2: output: also written by line 1"}},
        {"the report onto a song",
         "{\"input\": \"a.mid\", \"output\": \"b.wav\"}\n",
         {"--report", "a.mid"},
         {"a.mid: the report is the input of line 1"}},
        {"onto the JUnit file",
         "{\"input\": \"a.mid\", \"output\": \"ci.xml\"}\n",
         {"--junit", "ci.xml"},
         {"jobs.jsonl:1: output: is the --junit file (ci.xml)"}},
    };
    const std::string song = readFile(path("a.mid"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("jobs.jsonl"), c.manifest);
        for (bool check : {true, false}) {
            if (check && !c.extra.empty() && c.extra[0] == "--junit") continue;  // not with --check
            std::vector<std::string> args = {"batch", "jobs.jsonl", "--quiet"};
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            if (check) args.push_back("--check");
            const ToolRun r = run(args);
            EXPECT_NE(r.status, 0) << r.err;
            for (const std::string& w : c.words)
                EXPECT_NE(r.err.find(w), std::string::npos) << w << " in\n" << r.err;
        }
        EXPECT_EQ(readFile(path("jobs.jsonl")), c.manifest);
        EXPECT_EQ(readFile(path("a.mid")), song);
        EXPECT_FALSE(std::filesystem::exists(path("x.wav")));
        std::filesystem::remove(path("jobs.jsonl.report.jsonl"));
    }
}

// A run killed at any moment (kill -9, or SIGTERM then SIGKILL, in the first run or in a
// resume) loses nothing: every job the journal calls finished has its file, and the next run
// renders exactly the rest and removes what the killed run left.
TEST_F(BatchIntegrity, AKilledRunLosesNothingAndTheNextRendersExactlyTheRest) {
    struct Case {
        const char* name;
        bool termFirst, duringResume;
    };
    for (const Case& c : {Case{"kill -9 while rendering", false, false},
                          Case{"SIGTERM then SIGKILL while rendering", true, false},
                          Case{"kill -9 while resuming", false, true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path("out"));
        std::filesystem::remove(path("jobs.jsonl.report.jsonl"));
        longManifest(24);
        const std::vector<std::string> batch = {"batch", "jobs.jsonl", "--quiet", "--jobs", "2"};
        if (c.duringResume) {
            ASSERT_EQ(run(batch).status, 0);
            for (int i = 1; i <= 24; i += 2)
                std::filesystem::remove(path("out/" + std::to_string(i) + ".wav"));
        }
        const ToolRun killed = killedAfter(batch, 250, c.termFirst);
        // SIGTERM alone may end it first: it stops in order, by the signal.
        EXPECT_TRUE(killed.status == 128 + SIGKILL ||
                    (c.termFirst && killed.status == 128 + SIGTERM))
            << killed.status << " " << killed.err;
        // What the next run may skip: what the journal calls finished, still the very file the
        // journal describes (a file renamed into place just before the kill is not yet vouched
        // for, and renders again).
        int finished = 0;
        for (const auto& [line, r] : records()) {
            struct stat now {};
            if ((r["status"] == "done" || r["status"] == "skipped") && r["file"].is_object() &&
                stat(path(r["output"].get<std::string>()).c_str(), &now) == 0 &&
                r["file"]["inode"].get<uint64_t>() == uint64_t(now.st_ino) &&
                r["file"]["size"].get<uint64_t>() == uint64_t(now.st_size) &&
                r["file"]["mtime_ns"].get<int64_t>() ==
                    int64_t(now.st_mtim.tv_sec) * 1000000000 + now.st_mtim.tv_nsec)
                ++finished;
        }
        // Files the user removed after the first run aside, the journal names none not there.
        if (!c.duringResume) {
            EXPECT_EQ(finished, finishedOnDisk());
        }
        const ToolRun next = run({"batch", "jobs.jsonl", "--jobs", "2"});
        ASSERT_EQ(next.status, 0) << next.err;
        EXPECT_GT(24 - finished, 0) << "the run ended before it was killed";
        EXPECT_NE(next.err.find(std::to_string(24 - finished) + " done, 0 failed, " +
                                std::to_string(finished) + " skipped of 24 jobs"),
                  std::string::npos)
            << next.err;
        EXPECT_TRUE(hidden().empty()) << hidden().front();
        EXPECT_EQ(finishedOnDisk(), 24);
    }
}

// A torn last line (a run killed while it wrote it) is removed with a warning, and its job
// renders again; every other line stands.
TEST_F(BatchIntegrity, ATornLastLineIsCutWithAWarning) {
    writeFile(path("jobs.jsonl"),
              "{\"input\": \"a.mid\", \"output\": \"1.wav\"}\n"
              "{\"input\": \"a.mid\", \"output\": \"2.wav\"}\n");
    ASSERT_EQ(run({"batch", "jobs.jsonl", "--quiet"}).status, 0);
    std::string journal = readFile(path("jobs.jsonl.report.jsonl"));
    journal.resize(journal.size() - 40);
    writeFile(path("jobs.jsonl.report.jsonl"), journal);
    const ToolRun r = run({"batch", "jobs.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("its last line was cut short"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 done, 0 failed, 1 skipped"), std::string::npos) << r.err;
    EXPECT_EQ(records().size(), 2u);
    // The fragment is gone: every line of the journal is a whole record, and the next run
    // says nothing of it.
    const std::string text = readFile(path("jobs.jsonl.report.jsonl"));
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_FALSE(json::parse(text.substr(at, end - at), nullptr, false).is_discarded());
        at = end + 1;
    }
    const ToolRun again = run({"batch", "jobs.jsonl"});
    EXPECT_EQ(again.err.find("warning"), std::string::npos) << again.err;
}

// A second batch on a report in use is refused, naming the first; the first goes on.
TEST_F(BatchIntegrity, TwoBatchesOnOneReportCannotRunAtOnce) {
    longManifest(20);
    ToolRun second;
    pid_t first = 0;
    RunExtras extras;
    extras.whileRunning = [&](pid_t pid) {
        first = pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        second = run({"batch", "jobs.jsonl", "--jobs", "2"});
    };
    const ToolRun one =
        runTool({"batch", "jobs.jsonl", "--quiet", "--jobs", "2"}, work, {}, extras);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_TRUE(oneErrorLine(
        second, {"another batch is writing this report", "process " + std::to_string(first)}))
        << second.err;
    EXPECT_EQ(finishedOnDisk(), 20);
    EXPECT_FALSE(std::filesystem::exists(path("jobs.jsonl.report.jsonl.lock")));
}

// A report that cannot be written stops the batch with status 1, saying so.
TEST_F(BatchIntegrity, AFullDiskUnderTheReportStopsTheBatch) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system takes root";
    const std::string small = path("small");
    std::filesystem::create_directories(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    {
        // All but a few hundred bytes taken: the first report line or two fit.
        std::ofstream fill(small + "/fill", std::ios::binary);
        const std::string block(512, 'x');
        while (fill.write(block.data(), block.size()) && fill.flush()) {
        }
    }
    std::filesystem::resize_file(small + "/fill",
                                 std::filesystem::file_size(small + "/fill") - 900);
    std::string text;
    for (int i = 1; i <= 8; ++i)
        text += "{\"input\": \"a.mid\", \"output\": \"" + std::to_string(i) + ".wav\"}\n";
    writeFile(path("jobs.jsonl"), text);
    const ToolRun r = run({"batch", "jobs.jsonl", "--jobs", "1", "--report", "small/r.jsonl"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("small/r.jsonl: cannot write the report"), std::string::npos) << r.err;
    EXPECT_EQ(umount(small.c_str()), 0) << std::strerror(errno);
}

// The bytes of a job are its single render's, whatever the number of workers, the shards and
// the plug-in: Corvane, and the Debian instruments (two of which keep state beyond their
// instances, which the batch finds on their first job and answers with a process per job).
TEST_F(BatchIntegrity, EveryScheduleGivesEachJobTheBytesOfItsSingleRender) {
    writeFile(path("b.mid"), midibytes::header(0, 1, 480) + midibytes::Track()
                                                                .at(0, {0x90, 60, 100})
                                                                .at(0, {0x90, 67, 80})
                                                                .at(600, {0x80, 60, 0})
                                                                .at(0, {0x80, 67, 0})
                                                                .end()
                                                                .chunk());
    struct Job {
        std::string song, fields;
        std::vector<std::string> options;  // the same as a single render's
    };
    const std::vector<Job> jobs = {
        {"a.mid", "", {}},
        {"b.mid", ", \"rate\": 48000", {"--rate", "48000"}},
        {"a.mid",
         ", \"params\": {\"Cutoff\": 0.2, \"Resonance\": 0.7}",
         {"--param", "Cutoff=0.2", "--param", "Resonance=0.7"}},
        {"b.mid", ", \"program\": 3, \"block\": 100", {"--program", "3", "--block", "100"}},
        {"a.mid", ", \"params\": {\"Wave 1\": 0.7}", {"--param", "Wave 1=0.7"}},
        {"b.mid", ", \"format\": \"pcm16\"", {"--format", "pcm16"}},
    };
    auto manifest = [&](const std::string& folder) {
        std::filesystem::create_directories(path(folder));
        std::string text;
        for (std::size_t i = 0; i < jobs.size(); ++i)
            text += "{\"input\": \"" + jobs[i].song + "\", \"output\": \"" + folder + "/" +
                    std::to_string(i) + ".wav\", \"tail\": 0.5" + jobs[i].fields + "}\n";
        writeFile(path(folder + ".jsonl"), text);
    };
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        std::vector<std::string> args = {jobs[i].song, "single-" + std::to_string(i) + ".wav",
                                         "--tail", "0.5", "--quiet"};
        args.insert(args.end(), jobs[i].options.begin(), jobs[i].options.end());
        ASSERT_EQ(run(args).status, 0);
    }
    manifest("one");
    ASSERT_EQ(run({"batch", "one.jsonl", "--quiet", "--jobs", "1"}).status, 0);
    manifest("four");
    ASSERT_EQ(run({"batch", "four.jsonl", "--quiet", "--jobs", "4"}).status, 0);
    manifest("shards");
    for (const char* shard : {"1/3", "2/3", "3/3"})
        ASSERT_EQ(run({"batch", "shards.jsonl", "--quiet", "--jobs", "2", "--shard", shard}).status,
                  0);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::string single = readFile(path("single-" + std::to_string(i) + ".wav"));
        for (const char* folder : {"one", "four", "shards"})
            EXPECT_EQ(readFile(path(std::string(folder) + "/" + std::to_string(i) + ".wav")),
                      single)
                << folder << " job " << i;
    }

    // VST 2.4 libraries, and LV2 plug-ins by URI (the file that tells they are installed).
    struct Peer {
        const char* instrument;
        std::string plugin, installed;
    };
    std::vector<Peer> peers = {
        {"amsynth_vst", "/usr/lib/vst/amsynth_vst.so", "/usr/lib/vst/amsynth_vst.so"},
        {"Kars-vst", "/usr/lib/vst/Kars-vst.so", "/usr/lib/vst/Kars-vst.so"},
        {"Nekobi-vst", "/usr/lib/vst/Nekobi-vst.so", "/usr/lib/vst/Nekobi-vst.so"},
        {"ZynAddSubFX", "/usr/lib/vst/ZynAddSubFX.so", "/usr/lib/vst/ZynAddSubFX.so"},
    };
    std::string lv2Path;
#ifdef CORVANE_LV2_DIR
    lv2Path = std::string(CORVANE_LV2_DIR) + ":" + SYSTEM_LV2_DIR;
    peers.push_back(
        {"Corvane-lv2", "urn:ostreva:corvane", std::string(CORVANE_LV2_DIR) + "/Corvane.lv2"});
    peers.push_back({"synthv1-lv2", "http://synthv1.sourceforge.net/lv2",
                     std::string(SYSTEM_LV2_DIR) + "/synthv1.lv2"});
    peers.push_back({"ZynAddSubFX-lv2", "http://zynaddsubfx.sourceforge.net",
                     std::string(SYSTEM_LV2_DIR) + "/ZynAddSubFX.lv2"});
#endif
    for (const auto& [instrument, plugin, installed] : peers) {
        if (!std::filesystem::exists(installed)) {
            ADD_FAILURE() << installed << " is not installed";
            continue;
        }
        SCOPED_TRACE(instrument);
        std::string text;
        for (int i = 0; i < 3; ++i)
            text += "{\"input\": \"b.mid\", \"output\": \"" + std::string(instrument) + "-" +
                    std::to_string(i) + ".wav\", \"tail\": 0.5" +
                    (i == 1 ? ", \"rate\": 48000" : "") + "}\n";
        writeFile(path(std::string(instrument) + ".jsonl"), text);
        // Their settings go to a home of the test's own. They do not free all they allocate,
        // which a leak-checking build of the tool would report as its worker's own.
        const std::vector<std::string> env = {"HOME=" + home,
                                              "XDG_CONFIG_HOME=" + home + "/.config",
                                              "XDG_DATA_HOME=" + home + "/.local/share",
                                              "ASAN_OPTIONS=detect_leaks=0", "LV2_PATH=" + lv2Path};
        const ToolRun b = run({"batch", std::string(instrument) + ".jsonl", "--quiet", "--jobs",
                               "1", "--plugin", plugin, "--min-level", "off"},
                              env);
        ASSERT_EQ(b.status, 0) << b.err;
        for (int i = 0; i < 3; ++i) {
            std::vector<std::string> args = {"b.mid",   "s.wav",    "--tail", "0.5",
                                             "--quiet", "--plugin", plugin};
            if (i == 1) args.insert(args.end(), {"--rate", "48000"});
            const ToolRun single = run(args, env);
            ASSERT_EQ(single.status, 0) << single.err;
            EXPECT_EQ(readFile(path(std::string(instrument) + "-" + std::to_string(i) + ".wav")),
                      readFile(path("s.wav")))
                << "job " << i;
        }
    }
}

// Errors a person can act on: the command line's own mistakes once, not once per job; a
// manifest's unknown parameter with its value and line; output folders that cannot be written
// and names too long for the file system found by --check, before anything renders.
TEST_F(BatchIntegrity, ErrorsNameWhatToFixOnce) {
    std::string text;
    for (int i = 1; i <= 5; ++i)
        text += "{\"input\": \"a.mid\", \"output\": \"" + std::to_string(i) + ".wav\"}\n";
    writeFile(path("jobs.jsonl"), text);
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--param", "Colour=0.5"},
                                                {"--program", "999"},
                                                {"--preset", "missing.fxp"}}) {
        std::vector<std::string> args = {"batch", "jobs.jsonl"};
        args.insert(args.end(), bad.begin(), bad.end());
        const ToolRun r = run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(oneErrorLine(r, {bad[0] + " " + bad[1]})) << r.err;
    }
    EXPECT_TRUE(oneErrorLine(run({"batch", "jobs.jsonl", "--param", "Colour=0.5"}),
                             {"the plug-in has no parameter named Colour"}));
    EXPECT_FALSE(std::filesystem::exists(path("1.wav")));

    std::filesystem::create_directories(path("locked"));
    bool mounted = false;
    if (geteuid() == 0) {
        // Root writes through any permission; a file system mounted read-only holds it back.
        mounted = mount("tmpfs", path("locked").c_str(), "tmpfs", MS_RDONLY, "size=16k") == 0;
        if (!mounted) GTEST_SKIP() << "cannot mount a read-only tmpfs: " << std::strerror(errno);
    } else {
        std::filesystem::permissions(path("locked"), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
    }
    writeFile(path("jobs.jsonl"),
              "{\"input\": \"a.mid\", \"output\": \"1.wav\", \"params\": {\"Colour\": 0.25}}\n"
              "{\"input\": \"a.mid\", \"output\": \"locked/2.wav\"}\n"
              "{\"input\": \"a.mid\", \"output\": \"" +
                  std::string(300, 'n') + ".wav\"}\n");
    const ToolRun check = run({"batch", "jobs.jsonl", "--check"});
    EXPECT_EQ(check.status, 2);
    for (const char* words :
         {"jobs.jsonl:1: params: Colour=0.25: the plug-in has no parameter named Colour",
          "jobs.jsonl:2: output: locked/2.wav: the folder locked cannot be written",
          "jobs.jsonl:3: output: nnnn", "the name is 304 bytes long"})
        EXPECT_NE(check.err.find(words), std::string::npos) << words << " in\n" << check.err;
    if (mounted) {
        EXPECT_EQ(umount(path("locked").c_str()), 0);
    }
}

// A job whose song has notes and whose output stays below --min-level fails, and leaves no file.
TEST_F(BatchIntegrity, ASilentRenderFails) {
    writeFile(path("jobs.jsonl"),
              "{\"input\": \"a.mid\", \"output\": \"quiet.wav\", \"params\": {\"Volume\": 0}}\n"
              "{\"input\": \"a.mid\", \"output\": \"loud.wav\"}\n");
    const ToolRun r = run({"batch", "jobs.jsonl", "--quiet"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(oneErrorLine(r, {"jobs.jsonl:1:", "the plug-in stayed silent", "-90 dBFS"}))
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("quiet.wav")));
    EXPECT_TRUE(std::filesystem::exists(path("loud.wav")));
    EXPECT_EQ(run({"batch", "jobs.jsonl", "--quiet", "--min-level", "off"}).status, 0);
    EXPECT_TRUE(std::filesystem::exists(path("quiet.wav")));
}

}  // namespace
}  // namespace tooltest
