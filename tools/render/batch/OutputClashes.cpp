// Paths compared as the files they name.
#include "OutputClashes.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "FileOutput.h"
#include "Manifest.h"

namespace render {

namespace {

// The path made absolute and lexically clean ("." and ".." taken out), with its folder's links
// resolved when the folder exists, so two spellings of one file compare equal.
std::string canonical(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        // With a null buffer getcwd allocates the text itself, so it is freed here once copied. If
        // it fails, "." stands in and drops out again in the split below.
        char* here = getcwd(nullptr, 0);
        full = std::string(here != nullptr ? here : ".") + "/" + full;
        std::free(here);
    }
    std::vector<std::string> parts;
    std::size_t at = 0;
    // Runs to full.size() inclusive so that the part after the last slash is read too. A path
    // ending in a slash yields an empty last part, which is skipped: "/a/./b/../c.wav" leaves a
    // and c.wav.
    while (at <= full.size()) {
        std::size_t end = full.find('/', at);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        // Taken out by text alone, before links are looked at. A ".." at the root has nothing to
        // remove and is dropped.
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty()) return "/";
    std::string folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder += "/" + parts[i];
    // Only the folder is resolved, because the file itself may not exist yet and realpath fails on
    // a missing path. When the folder is missing as well, its lexical form stays.
    char* real = realpath(folder.empty() ? "/" : folder.c_str(), nullptr);
    if (real != nullptr) {
        folder = real;
        std::free(real);
        // Cleared so that the return below gives "/name" and not "//name".
        if (folder == "/") folder.clear();
    }
    return folder + "/" + parts.back();
}

// Where a write to this path lands: links followed as the output's writing follows them.
std::string writtenFile(const std::string& path) {
    std::string resolved, error;
    return canonical(resolveOutputPath(path, resolved, error) ? resolved : path);
}

// The file a read of this path opens.
std::string readFile(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    // realpath gives nothing for a file that does not exist; the lexical form still lets a missing
    // input match the output of a job that would write it.
    if (real == nullptr) return canonical(path);
    const std::string out = real;
    std::free(real);
    return out;
}

std::string lineText(const BatchJob& job) {
    return "line " + std::to_string(job.line);
}

}  // namespace

std::string markOutputClashes(std::vector<BatchJob>& jobs, const RunFiles& run) {
    // Every file a job reads, and which job reads it as what.
    struct Reader {
        std::size_t job;
        const char* what;  // "input", "preset", ...
    };
    // A multimap, as several jobs may read one file, and one job may read it in two roles; each
    // such use gets its own message below.
    std::multimap<std::string, Reader> readers;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const BatchJob& job = jobs[i];
        const std::pair<const std::string*, const char*> reads[] = {
            {&job.inputPath, "input"},
            {&job.settings.preset, "preset"},
            {&job.settings.inputAudio, "input_audio"},
            {&job.settings.plugin, "plugin"},
            {&job.rack, "rack"}};
        for (const auto& [path, what] : reads)
            if (!path->empty()) readers.emplace(readFile(*path), Reader{i, what});
    }
    // A file the run does not have stays "", which equals no job's key because canonical() returns
    // at least "/". The manifest is read, so its links are followed as a reader's; the other three
    // are written.
    const std::string manifest = run.manifest.empty() ? "" : readFile(run.manifest);
    const std::string report = run.report.empty() ? "" : writtenFile(run.report);
    const std::string lock = run.lock.empty() ? "" : writtenFile(run.lock);
    const std::string junit = run.junit.empty() ? "" : writtenFile(run.junit);

    std::map<std::string, std::size_t> writers, stemFolders;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        BatchJob& job = jobs[i];
        if (!job.stems.empty()) {
            // A rack's stems are named after its parts: two jobs' stems in one folder clash.
            const auto [it, added] = stemFolders.emplace(canonical(job.stems), i);
            if (!added) {
                addProblem(job, "stems", "also the stems folder of " + lineText(jobs[it->second]));
                addProblem(jobs[it->second], "stems", "also the stems folder of " + lineText(job));
            }
        }
        // The stems check stands above this line, so a job without an output still has its stems
        // folder compared.
        if (job.outputPath.empty()) continue;
        const std::string key = writtenFile(job.outputPath);
        const auto [it, added] = writers.emplace(key, i);
        if (!added) {
            BatchJob& first = jobs[it->second];
            addProblem(job, "output", "also written by " + lineText(first));
            addProblem(first, "output", "also written by " + lineText(job));
        }
        // The readers of all jobs were gathered before this loop, so a job that reads the file is
        // found whether it comes before or after the writer.
        const auto [from, to] = readers.equal_range(key);
        for (auto r = from; r != to; ++r) {
            BatchJob& reader = jobs[r->second.job];
            // A job that writes over its own input is marked once; the pair of messages below
            // would name the same line on both sides.
            if (&reader == &job) {
                addProblem(job, "output", std::string("is the job's own ") + r->second.what);
                continue;
            }
            addProblem(job, "output",
                       std::string("is the ") + r->second.what + " of " + lineText(reader));
            addProblem(reader, r->second.what, "is written by " + lineText(job));
        }
        if (key == manifest) addProblem(job, "output", "is the manifest");
        if (key == report) addProblem(job, "output", "is the report (" + run.report + ")");
        if (key == lock) addProblem(job, "output", "is the report's lock (" + run.lock + ")");
        if (key == junit) addProblem(job, "output", "is the --junit file (" + run.junit + ")");
    }
    // A job's output that is the report was marked on that job in the loop above; here the report
    // is held against the files that are read, and the text goes back to the caller since no
    // single job is to blame.
    if (!report.empty()) {
        if (report == manifest) return "is the manifest; choose another report";
        const auto reader = readers.find(report);
        // When several jobs read the file, one of them is enough for the message.
        if (reader != readers.end())
            return std::string("is the ") + reader->second.what + " of " +
                   lineText(jobs[reader->second.job]) + "; choose another report";
    }
    return "";
}

}  // namespace render
