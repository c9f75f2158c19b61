// References beside a batch: placed by the outputs' relative paths, compared, or written.
#include "References.h"

#include <unistd.h>

#include <map>

#include "AudioCompare.h"
#include "FileOutput.h"

namespace render {

namespace {

// The path with "." and ".." taken out as text, without asking the file system; false when a
// ".." climbs above its start.
bool tidy(const std::string& path, std::string& out) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    // The bound is <= so that the round at at == size still runs; it sees an empty part after a
    // trailing slash and skips it. "a/./b/../c" leaves the parts a and c.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            parts.push_back(part);
        } else if (parts.empty()) {
            // An absolute path that climbs past the root ends here too, since the root is not kept
            // as a part.
            return false;
        } else {
            parts.pop_back();
        }
    }
    // The leading slash was dropped as an empty part, so it is put back here; a relative path that
    // cancels out, such as "a/..", gives an empty text.
    out = path.compare(0, 1, "/") == 0 ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) out += (k > 0 ? "/" : "") + parts[k];
    return true;
}

// An absolute path of the same file as far as text can tell, for comparing paths.
std::string absolute(const std::string& path) {
    std::string full = path;
    if (path.compare(0, 1, "/") != 0) {
        char here[4096];
        if (getcwd(here, sizeof here) != nullptr) full = std::string(here) + "/" + path;
    }
    std::string out;
    // A path without a tidy form, such as "/../x", is compared as it stands.
    return tidy(full, out) ? out : full;
}

}  // namespace

std::vector<std::string> placeReferences(std::vector<BatchJob>& jobs, const std::string& folder) {
    std::vector<std::string> places(jobs.size());
    std::map<std::string, int> outputs;  // absolute output path -> line
    // All outputs are gathered before any reference is placed, so a clash with a job further down
    // the manifest is found too. When two jobs share an output, emplace keeps the first one's
    // line.
    for (const BatchJob& job : jobs)
        if (!job.outputPath.empty()) outputs.emplace(absolute(job.outputPath), job.line);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        BatchJob& job = jobs[i];
        if (!job.problem.empty() || job.output.empty()) continue;
        std::string relative;
        if (job.output[0] == '/') {
            addProblem(job, "output",
                       "an absolute path has no place under --references; write it relative to "
                       "the manifest's folder");
            continue;
        }
        // An empty result means the output names the manifest's folder itself, as "." does, which
        // leaves no file name to place.
        if (!tidy(job.output, relative) || relative.empty()) {
            addProblem(job, "output",
                       "climbs above the manifest's folder, and so above --references");
            continue;
        }
        const std::string place = folder + "/" + relative;
        const auto clash = outputs.find(absolute(place));
        // The map finds the output of any job by its path's text; sameFile asks only about this
        // job's own output. With no map entry the clash can only be with that output, hence
        // job.line below.
        if (clash != outputs.end() || sameFile(place, job.outputPath)) {
            const int line = clash != outputs.end() ? clash->second : job.line;
            addProblem(job, "output",
                       "its reference " + place +
                           (line == job.line ? " is the output itself"
                                             : " is the output of line " + std::to_string(line)) +
                           "; give --references another folder");
            continue;
        }
        places[i] = place;
    }
    return places;
}

std::string refereeOutput(const ReferenceSettings& settings, const std::string& reference,
                          const std::string& output, ReferenceCheck& check) {
    // Starting from a fresh check leaves both levels at -INFINITY unless a comparison measures
    // them.
    check = ReferenceCheck{};
    check.checked = true;
    check.path = reference;
    std::string error;
    if (settings.update) {
        // The folders come first because the copy needs them; error then holds the message of
        // whichever step failed.
        if (!makeFolders(folderOf(reference), error) || !copyWholeFile(output, reference, error)) {
            check.status = "fail";
            check.finding = "cannot write the reference " + reference + ": " + error;
            return check.finding;
        }
        check.status = "updated";
        check.finding = "written from the output";
        return "";
    }
    // Tested before comparing, so that an absent reference gets a status of its own; it still
    // counts as the job's problem.
    if (access(reference.c_str(), F_OK) != 0) {
        check.status = "missing";
        check.finding = "the reference " + reference +
                        " is missing (write the references with --update-references)";
        return check.finding;
    }
    const AudioComparison pair = compareAudioFiles(reference, output, settings.toleranceDb);
    check.status = pair.pass ? "pass" : "fail";
    check.finding = pair.finding;
    if (pair.measured) {
        check.peakDb = pair.peakDb;
        check.rmsDb = pair.rmsDb;
    }
    return pair.pass ? "" : "reference " + reference + ": " + pair.finding;
}

}  // namespace render
