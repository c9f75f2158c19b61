// Reading each output folder once for the temporary names of its outputs.
#include "Leftovers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

#include "FileOutput.h"

namespace render {

// Deletes the temporary files that earlier runs left beside the outputs of these jobs. It first
// works out each output's temporary name without the random ending and groups these prefixes by
// folder, then reads each folder once and compares its entries with them. Jobs with a problem or
// an unresolvable path are skipped, and so is a folder that cannot be opened.
Leftovers removeLeftovers(const std::vector<BatchJob>& jobs) {
    // The hidden prefix of each output's temporary name, by folder.
    std::map<std::string, std::set<std::string>> prefixes;
    for (const BatchJob& job : jobs) {
        if (!job.problem.empty() || job.outputPath.empty()) continue;
        std::string resolved, error;
        if (!resolveOutputPath(job.outputPath, resolved, error)) continue;
        const std::string folder = folderOf(resolved), name = baseOf(resolved);
        // pathconf gives -1 when there is no limit or it fails; 255 then stands in.
        const long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
        std::string pattern =
            PendingFile::temporaryPattern(name, nameMax > 0 ? std::size_t(nameMax) : 255);
        pattern.resize(pattern.size() - 6);  // the random part, "XXXXXX"
        prefixes[folder].insert(pattern);
    }
    Leftovers removed;
    for (const auto& [folder, wanted] : prefixes) {
        DIR* dir = opendir(folder.c_str());
        if (dir == nullptr) continue;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // The shortest candidate is a dot, one more character and the six random ones: 8.
            if (name.size() < 8 || name[0] != '.') continue;
            const std::string random = name.substr(name.size() - 6);
            bool alnum = true;
            for (char c : random) alnum = alnum && std::isalnum(static_cast<unsigned char>(c));
            if (!alnum || !wanted.count(name.substr(0, name.size() - 6))) continue;
            const std::string path = folder + "/" + name;
            struct stat info;
            // lstat does not follow links, so a symbolic link is left alone, and the size has to
            // be taken before the file is gone.
            if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            if (unlink(path.c_str()) == 0) {
                ++removed.files;
                removed.bytes += uint64_t(info.st_size);
            }
        }
        closedir(dir);
    }
    return removed;
}

}  // namespace render
