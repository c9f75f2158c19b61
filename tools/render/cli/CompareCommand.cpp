// The compare command: two files or two folders, a table on stderr, JSON and JUnit files.
#include "CompareCommand.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AudioCompare.h"
#include "FileOutput.h"
#include "TestResults.h"

namespace cli {

using namespace render;

namespace {

constexpr int kUsageError = 2;
constexpr int kFailure = 1;

int usage(const std::string& message) {
    std::fprintf(stderr, "corvane-render: %s\n", message.c_str());
    return kUsageError;
}

// A results file whole, or standard output for "-".
bool writeResults(const std::string& path, const std::string& text, std::string& error) {
    if (path != "-") return writeWholeFile(path, text.data(), text.size(), error);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        error = "cannot write to standard output";
        return false;
    }
    return true;
}

}  // namespace

bool parseToleranceDb(const std::string& text, double& db) {
    if (text == "-inf") {
        db = -INFINITY;
        return true;
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != 0 || errno != 0 || !std::isfinite(value) || value > 0.0)
        return false;
    db = value;
    return true;
}

int compareMain(int argc, char** argv) {
    std::string reference, output, tolerance = "-120", jsonPath, junitPath;
    bool quiet = false;
    CLI::App app{
        "Null tests of audio: compares two audio files, or two folders file by file (audio "
        "files only, by relative path). A pair passes when sample rate, channels and length "
        "agree and the peak of the difference is at or below the tolerance.",
        "corvane-render compare"};
    app.add_option("REFERENCE", reference, "the expected audio: a file or a folder")->required();
    app.add_option("OUTPUT", output, "the audio to test: a file, or a folder when REFERENCE is one")
        ->required();
    app.add_option("--tolerance", tolerance,
                   "the largest peak of the difference that passes, in dBFS (at most 0); -inf: "
                   "only identical audio")
        ->type_name("DB")
        ->capture_default_str();
    app.add_option("--json", jsonPath,
                   "write each pair's levels and shapes as JSON to FILE (- for stdout)")
        ->type_name("FILE");
    app.add_option("--junit", junitPath, "write the pairs as JUnit XML to FILE (- for stdout)")
        ->type_name("FILE");
    app.add_flag("--quiet", quiet, "no table on stderr");
    double toleranceDb = kDefaultToleranceDb;
    try {
        app.parse(argc, argv);
        if (!parseToleranceDb(tolerance, toleranceDb))
            throw CLI::ValidationError("--tolerance " + tolerance +
                                       ": expected a level in dBFS at or below 0, or -inf");
        if (!jsonPath.empty() && jsonPath == junitPath)
            throw CLI::ValidationError("--json and --junit name the same file");
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "corvane-render compare: %s (see --help)\n", e.what());
        return kUsageError;
    }

    struct stat r {
    }, o{};
    if (stat(reference.c_str(), &r) != 0)
        return usage("REFERENCE " + reference + ": " + std::strerror(errno));
    if (stat(output.c_str(), &o) != 0)
        return usage("OUTPUT " + output + ": " + std::strerror(errno));
    const bool folders = S_ISDIR(r.st_mode);
    if (folders != S_ISDIR(o.st_mode))
        return usage(reference + " is " + (folders ? "a folder" : "a file") + " and " + output +
                     " is " + (folders ? "a file" : "a folder") +
                     ": give two files or two folders");

    std::vector<AudioComparison> pairs;
    if (folders) {
        std::string error;
        if (!compareAudioFolders(reference, output, toleranceDb, pairs, error)) {
            std::fprintf(stderr, "corvane-render: cannot list %s\n", error.c_str());
            return kFailure;
        }
        if (pairs.empty())
            std::fprintf(stderr, "corvane-render: warning: no audio files in %s or %s\n",
                         reference.c_str(), output.c_str());
    } else {
        pairs.push_back(compareAudioFiles(reference, output, toleranceDb));
    }

    std::vector<TestOutcome> outcomes;
    bool allPass = true;
    for (const AudioComparison& pair : pairs) {
        outcomes.push_back(outcomeOf(pair));
        allPass = allPass && pair.pass;
    }
    if (!quiet)
        printResults(stderr,
                     "corvane-render compare " + reference + " " + output + " (tolerance " +
                         dbText(toleranceDb) + " dBFS)",
                     outcomes);
    int status = allPass ? 0 : kFailure;
    std::string error;
    if (!jsonPath.empty() &&
        !writeResults(jsonPath, comparisonJson(reference, output, toleranceDb, pairs), error)) {
        std::fprintf(stderr, "corvane-render: --json %s: %s\n", jsonPath.c_str(), error.c_str());
        status = kFailure;
    }
    if (!junitPath.empty() &&
        !writeResults(junitPath, resultsJunit("corvane-render compare", outcomes), error)) {
        std::fprintf(stderr, "corvane-render: --junit %s: %s\n", junitPath.c_str(), error.c_str());
        status = kFailure;
    }
    return status;
}

}  // namespace cli
