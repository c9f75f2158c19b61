// Flushing a folder for many renames at once: each caller waits until a flush that began after
// its rename has finished, and one flush serves everyone waiting (a group commit), so jobs
// finishing together in one folder share the file system's journal commit.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace render {

class FolderSyncs {
  public:
    // Returns once the folder's entries as they are now are on disk; false with a message when
    // the folder cannot be flushed.
    bool sync(const std::string& folder, std::string& error);

  private:
    struct Folder {
        std::mutex mutex;
        std::condition_variable done;
        uint64_t asked = 0, flushed = 0;  // tickets handed out, and covered by a finished flush
        bool flushing = false;
        std::string error;  // of the last flush
    };
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Folder>> folders;
};

}  // namespace render
