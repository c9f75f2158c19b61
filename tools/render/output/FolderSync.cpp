// Group commit of folder flushes.
#include "FolderSync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace render {

namespace {

std::string flush(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return "cannot open the folder " + folder + ": " + std::strerror(errno);
    // Some file systems cannot sync a folder (EINVAL); they have nothing to flush there.
    std::string error;
    if (fsync(fd) != 0 && errno != EINVAL)
        error = "cannot flush the folder " + folder + ": " + std::strerror(errno);
    close(fd);
    return error;
}

}  // namespace

bool FolderSyncs::sync(const std::string& path, std::string& error) {
    Folder* folder = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::unique_ptr<Folder>& slot = folders[path];
        if (!slot) slot = std::make_unique<Folder>();
        folder = slot.get();
    }
    std::unique_lock<std::mutex> lock(folder->mutex);
    const uint64_t ticket = ++folder->asked;
    while (folder->flushed < ticket) {
        if (folder->flushing) {
            folder->done.wait(lock);
            continue;
        }
        // Every ticket handed out so far is covered: their renames came before this flush.
        const uint64_t covers = folder->asked;
        folder->flushing = true;
        lock.unlock();
        const std::string failed = flush(path);
        lock.lock();
        folder->flushing = false;
        folder->flushed = covers;
        folder->error = failed;
        folder->done.notify_all();
        if (!failed.empty()) {
            error = failed;
            return false;
        }
    }
    if (!folder->error.empty()) {
        error = folder->error;
        return false;
    }
    return true;
}

}  // namespace render
