// What the tests of racks share: the tool run with the recording instrument's log folder, the
// parts of a rack file as JSON, and the logs read back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ToolRunner.h"

namespace tooltest {

// A part played by the recording instrument, logging to tag-<tag>.log; `extra` adds or
// replaces fields.
inline nlohmann::json recordingPart(const std::string& name, int tag,
                                    nlohmann::json extra = nlohmann::json::object(),
                                    const std::string& plugin = RECORDING_PLUGIN_PATH) {
    nlohmann::json part = {{"name", name}, {"plugin", plugin}, {"params", {{"Tag", tag / 100.0}}}};
    part.update(extra);
    return part;
}

class RackTool : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        logs = root + "/logs";
        std::filesystem::create_directory(logs);
    }
    // The logs live beside the work folder, so that the files a render leaves stay its own.
    ToolRun runLogged(const std::vector<std::string>& args,
                      std::vector<std::string> env = {}) const {
        env.push_back("RECORD_DIR=" + logs);
        return run(args, env);
    }
    void writeRack(const nlohmann::json& parts, const std::string& name = "rack.json") const {
        writeFile(path(name), nlohmann::json{{"parts", parts}}.dump(2));
    }
    // The lines of tag-<tag>.log; none when the instance never logged.
    std::vector<std::string> logOf(int tag) const {
        const std::string file = logs + "/tag-" + std::to_string(tag) + ".log";
        std::vector<std::string> lines;
        if (!std::filesystem::exists(file)) return lines;
        std::istringstream in(readFile(file));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    void clearLogs() const {
        std::filesystem::remove_all(logs);
        std::filesystem::create_directory(logs);
    }
    std::size_t logCount() const {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(logs)) count += entry.exists();
        return count;
    }

    std::string logs;
};

}  // namespace tooltest
