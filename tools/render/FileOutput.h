// Output files written beside their destination and moved into place only when complete.
#pragma once

#include <string>

namespace render {

// A temporary file in the destination's folder. commit() renames it over the destination;
// otherwise the destructor removes it, so a failed run leaves nothing behind.
class PendingFile {
  public:
    // On failure fd() is -1 and error says why.
    explicit PendingFile(const std::string& destination);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int fd() const { return fd_; }
    const std::string& error() const { return error_; }
    // Hands the descriptor to someone who closes it (libsndfile).
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    bool commit(std::string& error);

  private:
    std::string destination, temporary, error_;
    int fd_ = -1;
    bool done = false;
};

bool writeWholeFile(const std::string& path, const void* data, std::size_t size,
                    std::string& error);
bool readWholeFile(const std::string& path, std::string& bytes, std::string& error,
                   std::size_t limit = std::size_t(256) << 20);

// True when both name the same existing file.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace render
