// Temporary files, atomic renames and whole-file reads.
#include "FileOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace render {

namespace {
// Cuts the path as text: "out/a.wav" gives "out", "a.wav" gives ".", and "/a.wav" gives "/", where
// a plain cut would leave an empty string.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
std::string baseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

// Each early return leaves fd_ at -1 and temporary empty; the caller sees the failure by the
// first, and the destructor then has nothing to close or remove.
PendingFile::PendingFile(const std::string& dest) : destination(dest) {
    const std::string folder = folderOf(dest);
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error_ = "the output folder " + folder + " does not exist";
        return;
    }
    // Only a file is replaced: the rename would put one in place of a device or a pipe (as
    // root, even /dev/null).
    if (stat(dest.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        error_ = S_ISDIR(info.st_mode) ? "is a folder, not a file"
                                       : "is not a regular file (a device or a pipe)";
        return;
    }
    // The temporary shares the destination's folder because rename() cannot cross file systems.
    // "out/a.wav" gives "out/.a.wav.XXXXXX", and mkstemp writes over the X's, hence the writable,
    // zero-terminated copy.
    std::string pattern = folder + "/." + baseOf(dest) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    fd_ = mkstemp(name.data());
    if (fd_ < 0) {
        error_ = "cannot write in " + folder + ": " + std::strerror(errno);
        return;
    }
    temporary = name.data();
    // mkstemp makes the file private; give it the permissions a new file normally gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

PendingFile::~PendingFile() {
    if (fd_ >= 0) close(fd_);
    if (!done && !temporary.empty()) unlink(temporary.c_str());
}

bool PendingFile::commit(std::string& error) {
    // Skipped after release(): whoever took the descriptor must have written and closed the file
    // before commit() is called.
    if (fd_ >= 0) {
        if (fsync(fd_) != 0 || close(fd_) != 0) {
            fd_ = -1;
            error = std::string("cannot finish writing: ") + std::strerror(errno);
            return false;
        }
        fd_ = -1;
    }
    if (rename(temporary.c_str(), destination.c_str()) != 0) {
        error = std::string("cannot move the finished file into place: ") + std::strerror(errno);
        return false;
    }
    // Until this is set the destructor still unlinks the temporary, so a failed rename leaves no
    // stray file.
    done = true;
    return true;
}

bool writeWholeFile(const std::string& path, const void* data, std::size_t size,
                    std::string& error) {
    PendingFile file(path);
    if (file.fd() < 0) {
        error = file.error();
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // write() may take fewer bytes than asked, so the loop moves on by what it took; EINTR
        // means nothing was written and the call is repeated.
        const ssize_t n = write(file.fd(), p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::string("cannot write: ") + std::strerror(errno);
            return false;
        }
        p += n;
        size -= std::size_t(n);
    }
    return file.commit(error);
}

bool readWholeFile(const std::string& path, std::string& bytes, std::string& error,
                   std::size_t limit) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "is a folder, not a file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    // Checked before the contents go into memory; a file of exactly the limit still passes.
    if (std::size_t(info.st_size) > limit) {
        error = "too large (" + std::to_string(info.st_size) + " bytes)";
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "read error";
        return false;
    }
    return true;
}

bool sameFile(const std::string& a, const std::string& b) {
    // Device and inode together identify a file, so links and different spellings of one path
    // compare equal.
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

}  // namespace render
