// Paths compared as the files they name.
#include "OutputClashes.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "Manifest.h"

namespace render {

namespace {

// The path made absolute and lexically clean ("." and ".." taken out), with its folder's links
// resolved when the folder exists, so two spellings of one file compare equal.
std::string canonical(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char* here = getcwd(nullptr, 0);
        full = std::string(here != nullptr ? here : ".") + "/" + full;
        std::free(here);
    }
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= full.size()) {
        std::size_t end = full.find('/', at);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty()) return "/";
    std::string folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder += "/" + parts[i];
    char* real = realpath(folder.empty() ? "/" : folder.c_str(), nullptr);
    if (real != nullptr) {
        folder = real;
        std::free(real);
        if (folder == "/") folder.clear();
    }
    return folder + "/" + parts.back();
}

}  // namespace

void markOutputClashes(std::vector<BatchJob>& jobs) {
    std::map<std::string, std::size_t> writers, readers;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].inputPath.empty()) readers.emplace(canonical(jobs[i].inputPath), i);
        if (!jobs[i].settings.preset.empty())
            readers.emplace(canonical(jobs[i].settings.preset), i);
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].outputPath.empty()) continue;
        const std::string key = canonical(jobs[i].outputPath);
        const auto [it, added] = writers.emplace(key, i);
        if (!added) {
            BatchJob& first = jobs[it->second];
            addProblem(jobs[i], "output", "also written by line " + std::to_string(first.line));
            addProblem(first, "output", "also written by line " + std::to_string(jobs[i].line));
        }
        const auto reader = readers.find(key);
        if (reader != readers.end())
            addProblem(jobs[i], "output",
                       "is an input of line " + std::to_string(jobs[reader->second].line));
    }
}

}  // namespace render