// Running corvane-render as a user does, in a fresh folder, and reading back what it wrote.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tooltest {

struct ToolRun {
    int status = -1;  // the exit status; 128 + the signal when killed
    std::string out, err;
};

// Runs the tool with these arguments in the folder cwd; extraEnv entries ("NAME=value")
// replace or add to the environment.
ToolRun runTool(const std::vector<std::string>& args, const std::string& cwd,
                const std::vector<std::string>& extraEnv = {});

// What else a run can be given: standard input from a file, or through a pipe fed from a file
// (or a device) until the tool stops reading; and a function called on another thread with
// the tool's process id while it runs (to send it signals); and a user to run it as (its own
// group, no supplementary groups), which needs root: -1 runs it as this process.
struct RunExtras {
    std::string stdinFile;
    bool stdinThroughPipe = false;
    std::function<void(pid_t)> whileRunning;
    long asUser = -1;
};
// The exit status of a run whose switch to RunExtras::asUser failed.
constexpr int kCannotSwitchUser = 125;
ToolRun runTool(const std::vector<std::string>& args, const std::string& cwd,
                const std::vector<std::string>& extraEnv, const RunExtras& extras);
// The same with a copy of the tool at `program` in place of the built one.
ToolRun runProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd, const std::vector<std::string>& extraEnv = {},
                   const RunExtras& extras = {});

struct Wav {
    int rate = 0, channels = 0;
    int64_t frames = 0;
    std::vector<float> samples;  // interleaved
    float at(int64_t frame, int channel) const {
        return samples[std::size_t(frame) * std::size_t(channels) + std::size_t(channel)];
    }
};

// Fails the test (and returns an empty Wav) when the file cannot be read.
Wav readWav(const std::string& path);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Each test gets a fresh empty work folder (the tool's current folder) and a home folder
// beside it; both go when the test ends.
class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A path in the work folder.
    std::string path(const std::string& name) const { return work + "/" + name; }
    ToolRun run(const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) const {
        return runTool(args, work, env);
    }
    // The run as a user whom file permissions hold back: this process's own, or, for root,
    // nobody (65534), given the work folder and a copy of the tool (the plug-in beside it
    // included), so that only the permissions the test set decide. The status is
    // kCannotSwitchUser where root cannot become that user.
    ToolRun runUnprivileged(const std::vector<std::string>& args) const;
    // The names in the work folder, hidden ones included.
    std::set<std::string> files() const;

    std::string root, work, home;
};

// Whether `word` stands in `text` as a word of its own: no letter, digit or '_' touches it.
inline bool hasWord(const std::string& text, const std::string& word) {
    auto inWord = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '_';
    };
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        if ((at == 0 || !inWord(text[at - 1])) && (end == text.size() || !inWord(text[end])))
            return true;
    }
    return false;
}

// Success when stderr is a single line from the tool holding each of the words.
::testing::AssertionResult oneErrorLine(const ToolRun& run, const std::vector<std::string>& words);

}  // namespace tooltest
