// Reading earlier runs for a rerun.
#include "Resume.h"

#include <dirent.h>

#include <vector>

#include "FileOutput.h"
#include "Sha256.h"

namespace render {

// Here print is the job's digest, the key of byJob. A record under another output name does not
// count, even though the digest matches.
bool doneEarlier(const Journal& earlier, const BatchJob& job, const std::string& print,
                 bool verify) {
    const auto before = earlier.byJob.find(print);
    if (before == earlier.byJob.end()) return false;
    const ReportRecord& r = before->second;
    if ((r.status != "done" && r.status != "skipped") || r.output != job.output || r.sha256.empty())
        return false;
    if (verify) {
        // Hashing reads the whole output; a file that cannot be hashed counts as not done.
        std::string digest, error;
        return sha256File(job.outputPath, digest, error) && digest == r.sha256;
    }
    FileStamp now;
    return r.stamped && stampOf(job.outputPath, now) && now == r.stamp;
}

void addSiblingReports(const std::string& manifest, const std::string& own, Journal& into) {
    const std::string folder = folderOf(manifest);
    const std::string base = baseOf(manifest);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> siblings;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string tail = ".report.jsonl";
        // The length test keeps base and tail from overlapping and the substr below in range. For
        // base "jobs", "jobs.shard-1.report.jsonl" has the middle ".shard-1" and is taken;
        // "jobs.old.report.jsonl" is not.
        if (name.size() < base.size() + tail.size() || name.compare(0, base.size(), base) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string middle =
            name.substr(base.size(), name.size() - base.size() - tail.size());
        if (!middle.empty() && middle.rfind(".shard-", 0) != 0) continue;
        const std::string path = folder == "." ? name : folder + "/" + name;
        if (!sameFile(path, own)) siblings.push_back(path);
    }
    closedir(dir);
    for (const std::string& path : siblings) {
        std::string text, error;
        if (!readWholeFile(path, text, error)) continue;
        // Only byJob is merged, since line records and counts describe the run's own journal. A
        // sibling's record fills a gap or replaces one that is neither done nor skipped, so a
        // success already held is never overwritten by a sibling's failure.
        for (auto& [digest, record] : readJournal(text).byJob) {
            const auto mine = into.byJob.find(digest);
            if (mine == into.byJob.end() ||
                (mine->second.status != "done" && mine->second.status != "skipped"))
                into.byJob[digest] = record;
        }
    }
}

}  // namespace render
