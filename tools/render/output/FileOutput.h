// Output files written beside their destination and moved into place only when complete, the
// standard streams as "-", and reads that stop at a size limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace render {

// Where an output path really leads: symbolic links are followed (relative targets from the
// link's own folder), so that the file a link points to is replaced and the link stays. A
// name not there yet is fine (a dangling link gets its target created); a folder, device,
// pipe, socket or terminal is refused with a message.
bool resolveOutputPath(const std::string& path, std::string& resolved, std::string& error);

// A temporary file in the destination's folder. commit() flushes it and renames it over the
// destination; otherwise the destructor removes it, so a failed run leaves nothing behind.
// An interrupting signal removes it too. A file replaced keeps its permission bits (and its
// owner, when run as root).
class FolderSyncs;

class PendingFile {
  public:
    // The destination as resolveOutputPath gives it. On failure fd() is -1 and error says why.
    explicit PendingFile(const std::string& destination);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int fd() const { return fd_; }
    const std::string& error() const { return error_; }
    // The file, then its new name, reach the disk before this returns. With `group` the
    // folder's flush after the rename is shared with other commits in the same folder.
    bool commit(std::string& error, FolderSyncs* group = nullptr);
    const std::string& temporaryName() const { return temporary; }

    // The temporary name for a destination name: hidden, and no longer than limit bytes
    // whenever the name itself fits (the name is shortened, never the random part).
    static std::string temporaryPattern(const std::string& name, std::size_t limit);

  private:
    std::string destination, folder, temporary, error_;
    int fd_ = -1;
    int slot = -1;  // where the signal handler knows the temporary name
    bool done = false;
};

// The output of a render: standard output for "-", else a PendingFile at the path that links
// lead to.
class OutputFile {
  public:
    bool open(const std::string& path, std::string& error);
    int fd() const;
    // True when the header can be written again at the end: a file, never a pipe.
    bool seekable() const { return seekable_; }
    bool commit(std::string& error, FolderSyncs* group = nullptr);
    // The file the output is written to before the commit; empty for standard output.
    std::string pendingName() const { return file ? file->temporaryName() : std::string(); }

  private:
    std::string resolved;
    std::unique_ptr<PendingFile> file;
    int stdoutFd = -1;
    bool seekable_ = false;
};

bool writeWholeFile(const std::string& path, const void* data, std::size_t size,
                    std::string& error);

// Copies a file into place as writeWholeFile writes one (beside it first, then renamed over it),
// reading it block by block.
bool copyWholeFile(const std::string& from, const std::string& to, std::string& error);

// The folder and those above it that are not there yet; false with the reason when one cannot
// be made or is not a folder.
bool makeFolders(const std::string& folder, std::string& error);

// "-" reads standard input. Reads at most limit bytes, whatever the file claims to be (a
// device, a pipe, /proc): one more and it stops and refuses.
bool readWholeFile(const std::string& path, std::string& bytes, std::string& error,
                   std::size_t limit = std::size_t(256) << 20);

// The folder of a path as written ("." for a bare name), and its last part.
std::string folderOf(const std::string& path);
std::string baseOf(const std::string& path);

// True when both name the same existing file.
bool sameFile(const std::string& a, const std::string& b);

// What make and rsync compare to tell a file unchanged without reading it.
struct FileStamp {
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    uint64_t inode = 0;
    bool operator==(const FileStamp& o) const {
        return size == o.size && mtimeNs == o.mtimeNs && inode == o.inode;
    }
};
bool stampOf(const std::string& path, FileStamp& stamp);

}  // namespace render
