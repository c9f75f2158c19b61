// Output files written beside their destination and moved into place only when complete, the
// standard streams as "-", and reads that stop at a size limit.
#pragma once

#include <cstddef>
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
class PendingFile {
  public:
    // The destination as resolveOutputPath gives it. On failure fd() is -1 and error says why.
    explicit PendingFile(const std::string& destination);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int fd() const { return fd_; }
    const std::string& error() const { return error_; }
    bool commit(std::string& error);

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
    bool commit(std::string& error);

  private:
    std::string resolved;
    std::unique_ptr<PendingFile> file;
    int stdoutFd = -1;
    bool seekable_ = false;
};

bool writeWholeFile(const std::string& path, const void* data, std::size_t size,
                    std::string& error);

// "-" reads standard input. Reads at most limit bytes, whatever the file claims to be (a
// device, a pipe, /proc): one more and it stops and refuses.
bool readWholeFile(const std::string& path, std::string& bytes, std::string& error,
                   std::size_t limit = std::size_t(256) << 20);

// True when both name the same existing file.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace render
