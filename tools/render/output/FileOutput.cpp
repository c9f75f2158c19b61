// Temporary files, atomic renames, symbolic links, the standard streams and bounded reads.
#include "FileOutput.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "FolderSync.h"
#include "Interrupt.h"

namespace render {

// Writes files so that a reader finds the old one or the whole new one, and reads inputs whole.
// PendingFile fills a temporary file beside the destination; commit flushes it, closes it and
// renames it over the destination, and a file not committed is removed by the destructor.
// OutputFile puts either that or a duplicate of standard output behind one descriptor. Paths must
// go through resolveOutputPath first, and the temporary's name stays registered with the interrupt
// code from its creation until it is renamed or removed.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// What a path that is not a regular file is, for a message.
const char* kindOf(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return "a folder";
    if (S_ISFIFO(info.st_mode)) return "a pipe";
    if (S_ISSOCK(info.st_mode)) return "a socket";
    if (S_ISBLK(info.st_mode)) return "a block device";
    if (S_ISCHR(info.st_mode)) return "a device or a terminal";
    return "not a regular file";
}

std::string notAFile(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return "is a folder, not a file";
    return std::string("is not a regular file but ") + kindOf(info) +
           "; to write to standard output, give - as the output";
}

// A new or renamed file is an entry in its folder, so it takes a flush of the folder itself to
// make the name last.
bool syncFolder(const std::string& folder, std::string& error) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    // Some file systems cannot sync a folder (EINVAL); they have nothing to flush there.
    const bool ok = fsync(fd) == 0 || errno == EINVAL;
    if (!ok) error = "cannot flush the folder " + folder + ": " + std::strerror(errno);
    close(fd);
    return ok;
}

bool writeAll(int fd, const char* p, std::size_t size, std::string& error) {
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::string("cannot write: ") + std::strerror(errno);
            return false;
        }
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

}  // namespace

// Follows links by hand to the name that a rename should replace, so the link itself survives. If
// out/latest.wav links to take2.wav, the result is out/take2.wav, whether or not that file exists
// yet.
bool resolveOutputPath(const std::string& path, std::string& resolved, std::string& error) {
    // stat follows every link, magic ones of /proc included (/dev/stdout on a pipe).
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        error = notAFile(info);
        return false;
    }
    std::string at = path;
    for (int hops = 0;; ++hops) {
        struct stat link;
        if (lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        if (hops == 40) {
            error = "too many levels of symbolic links";
            return false;
        }
        std::vector<char> target(std::size_t(PATH_MAX) + 1);
        const ssize_t n = readlink(at.c_str(), target.data(), target.size() - 1);
        if (n < 0) {
            error = std::string("cannot read the link: ") + std::strerror(errno);
            return false;
        }
        const std::string next(target.data(), std::size_t(n));
        // A relative target counts from the folder of its link, not from the working directory.
        at = next[0] == '/' ? next : folderOf(at) + "/" + next;
    }
    resolved = at;
    return true;
}

// The name is a dot, the destination's name and the suffix that mkostemp fills in. With a limit of
// 255, 1 + 247 + 7 bytes fit, so a name of 250 bytes is cut to 247, or to a little less where the
// cut meets a character of several bytes.
std::string PendingFile::temporaryPattern(const std::string& name, std::size_t limit) {
    const std::string suffix = ".XXXXXX";
    std::string kept = name;
    if (1 + kept.size() + suffix.size() > limit && limit > 1 + suffix.size()) {
        kept.resize(limit - 1 - suffix.size());
        // Cut before a character, not inside one of several UTF-8 bytes.
        while (!kept.empty() && (static_cast<unsigned char>(kept.back()) & 0xC0) == 0x80)
            kept.pop_back();
        // The lead byte goes as well, so after a cut a final é (C3 A9) is dropped even if both its
        // bytes were kept.
        if (!kept.empty() && (static_cast<unsigned char>(kept.back()) & 0x80) != 0) kept.pop_back();
    }
    return "." + kept + suffix;
}

// dest must already be free of links, since rename would replace a link and not its target.
// Failure shows as a negative fd() with the reason in error().
PendingFile::PendingFile(const std::string& dest) : destination(dest), folder(folderOf(dest)) {
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error_ = "the output folder " + folder + " does not exist";
        return;
    }
    // Only a file is replaced: the rename would put one in place of a device or a pipe (as
    // root, even /dev/null).
    struct stat old;
    const bool replacing = stat(dest.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode)) {
        error_ = notAFile(old);
        return;
    }
    const long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    // In the destination's own folder, because a rename works only within one file system. 255 is
    // used when pathconf gives no limit.
    const std::string pattern =
        folder + "/" + temporaryPattern(baseOf(dest), nameMax > 0 ? std::size_t(nameMax) : 255);
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    {
        // Creating the file and registering its name share one guard, as do the later rename or
        // unlink and the forget, so the registered name and the disk change together.
        interrupt::Held held;
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) {
            temporary = name.data();
            slot = interrupt::remember(temporary.c_str());
        }
    }
    if (fd_ < 0) {
        error_ = "cannot write in " + folder + ": " + std::strerror(errno);
        return;
    }
    if (replacing) {
        // The owner first: changing it may clear the set-id bits that fchmod then restores.
        if (geteuid() == 0) (void)!fchown(fd_, old.st_uid, old.st_gid);
        fchmod(fd_, old.st_mode & 07777);
    } else {
        // mkstemp makes the file private; give it the permissions a new file normally gets.
        const mode_t mask = umask(0);
        // umask can be read only by setting it, so the old value goes straight back. With a mask
        // of 022 the file gets 0644.
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
    }
}

// Also cleans up after a failed commit: done is set only by a successful rename, and until then
// the temporary is removed here.
PendingFile::~PendingFile() {
    if (fd_ >= 0) close(fd_);
    if (!done && !temporary.empty()) {
        interrupt::Held held;
        unlink(temporary.c_str());
        interrupt::forget(slot);
    }
}

bool PendingFile::commit(std::string& error, FolderSyncs* group) {
    if (fd_ >= 0) {
        // The data reaches the disk before the name does, so a power loss leaves the old file
        // or the new one, never an empty one.
        const bool synced = fsync(fd_) == 0;
        // Saved because close may overwrite errno; when the flush failed, its own reason is the
        // one reported.
        const int syncError = errno;
        const bool closed = close(fd_) == 0;
        fd_ = -1;
        if (!synced || !closed) {
            error =
                std::string("cannot finish writing: ") + std::strerror(synced ? errno : syncError);
            return false;
        }
    }
    // Alone, the folder is flushed before the rename too (the temporary name's entry); in a
    // group the one flush after the rename suffices, since the data was flushed first.
    if (group == nullptr && !syncFolder(folder, error)) return false;
    {
        interrupt::Held held;
        if (rename(temporary.c_str(), destination.c_str()) != 0) {
            error =
                std::string("cannot move the finished file into place: ") + std::strerror(errno);
            return false;
        }
        done = true;
        interrupt::forget(slot);
    }
    // A false result here comes after the rename: the new file is in place, but its name may not
    // survive a power loss.
    return group != nullptr ? group->sync(folder, error) : syncFolder(folder, error);
}

bool OutputFile::open(const std::string& path, std::string& error) {
    if (path == "-") {
        struct stat info;
        if (fstat(STDOUT_FILENO, &info) != 0) {
            error = "standard output is closed";
            return false;
        }
        if (isatty(STDOUT_FILENO)) {
            error = "standard output is a terminal; send it to a file or a pipe";
            return false;
        }
        // The duplicate is numbered 3 or above, clear of the standard streams, and is closed in
        // any program this process executes.
        stdoutFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (stdoutFd < 0) {
            error = std::string("cannot use standard output: ") + std::strerror(errno);
            return false;
        }
        // Anything else printed to standard output from here on (a plug-in's chatter) goes to
        // standard error, so the stream holds the audio alone.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        const int flags = fcntl(stdoutFd, F_GETFL);
        // The header is rewritten at offset 0, so the stream must be a regular file that starts
        // there and is not in append mode: redirection with > to a file qualifies, >> and a pipe
        // do not.
        seekable_ = S_ISREG(info.st_mode) && flags >= 0 && (flags & O_APPEND) == 0 &&
                    lseek(stdoutFd, 0, SEEK_CUR) == 0;
        return true;
    }
    if (!resolveOutputPath(path, resolved, error)) return false;
    file = std::make_unique<PendingFile>(resolved);
    if (file->fd() < 0) {
        error = file->error();
        return false;
    }
    seekable_ = true;
    return true;
}

int OutputFile::fd() const {
    return file ? file->fd() : stdoutFd;
}

bool OutputFile::commit(std::string& error, FolderSyncs* group) {
    if (file) return file->commit(error, group);
    // Standard output has no name to move into place, so group plays no part. stdoutFd is cleared
    // first so that it is closed once.
    const int fd = stdoutFd;
    stdoutFd = -1;
    if (close(fd) != 0) {
        error = std::string("cannot finish writing: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// If the writing fails, the PendingFile goes out of scope uncommitted and an existing file at path
// keeps its contents.
bool writeWholeFile(const std::string& path, const void* data, std::size_t size,
                    std::string& error) {
    std::string resolved;
    if (!resolveOutputPath(path, resolved, error)) return false;
    PendingFile file(resolved);
    if (file.fd() < 0) {
        error = file.error();
        return false;
    }
    return writeAll(file.fd(), static_cast<const char*>(data), size, error) && file.commit(error);
}

// The source is opened first, so a missing one leaves the destination alone. Source and
// destination may be the same file: the reads come from the open descriptor while the temporary
// fills.
bool copyWholeFile(const std::string& from, const std::string& to, std::string& error) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = from + ": " + std::strerror(errno);
        return false;
    }
    std::string resolved;
    bool ok = resolveOutputPath(to, resolved, error);
    std::unique_ptr<PendingFile> file;
    if (ok) {
        file = std::make_unique<PendingFile>(resolved);
        if (file->fd() < 0) {
            error = file->error();
            ok = false;
        }
    }
    std::vector<char> buffer(std::size_t(1) << 16);
    while (ok) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = from + ": cannot read: " + std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            ok = writeAll(file->fd(), buffer.data(), std::size_t(n), error);
        }
    }
    close(in);
    return ok && file->commit(error);
}

bool makeFolders(const std::string& folder, std::string& error) {
    struct stat info;
    if (stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        error = folder + " is not a folder";
        return false;
    }
    // Trailing slashes are skipped to find the parent: "a/b/c/" gives "a/b", which the recursion
    // makes first. A name without a slash, or directly under the root, has no parent to make.
    const std::size_t slash = folder.find_last_not_of('/') == std::string::npos
                                  ? std::string::npos
                                  : folder.rfind('/', folder.find_last_not_of('/'));
    if (slash != std::string::npos && slash > 0 && !makeFolders(folder.substr(0, slash), error))
        return false;
    // EEXIST is no failure: another process may have made the folder since the stat.
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        error = "cannot make the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool readWholeFile(const std::string& path, std::string& bytes, std::string& error,
                   std::size_t limit) {
    const bool standardInput = path == "-";
    const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ENOENT ? std::strerror(errno)
                                : std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    struct stat info;
    bool ok = fstat(fd, &info) == 0;
    if (!ok) {
        error = std::string("cannot read: ") + std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        error = "is a folder, not a file";
        ok = false;
    }
    bytes.clear();
    // What the size claims counts for nothing (a device says 0, a pipe says nothing): the
    // bytes read count, up to one past the limit.
    std::vector<char> buffer(std::size_t(1) << 16);
    while (ok) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::string("cannot read: ") + std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (bytes.size() + std::size_t(n) > limit) {
            error = "too large: more than " + std::to_string(limit >> 20) +
                    " MiB; stopped reading there";
            ok = false;
        } else {
            bytes.append(buffer.data(), std::size_t(n));
        }
    }
    if (!standardInput) close(fd);
    // What was read before a failure is discarded, so a part is not taken for the whole.
    if (!ok) bytes.clear();
    return ok;
}

// Device and inode together identify a file, so two hard links, or a link and its target, count as
// the same. If either path is missing the answer is false.
bool sameFile(const std::string& a, const std::string& b) {
    if (a == "-" || b == "-") return false;
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

// stat follows links, so the stamp is that of the target. On false, stamp is left as it was.
bool stampOf(const std::string& path, FileStamp& stamp) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    stamp.size = uint64_t(info.st_size);
    stamp.mtimeNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec);
    stamp.inode = uint64_t(info.st_ino);
    return true;
}

}  // namespace render
