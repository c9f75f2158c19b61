// Appending to the report under its lock.
#include "JournalFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace render {

namespace {

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

std::string holderText() {
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    return "process " + std::to_string(getpid()) + " on " + host + "\n";
}

}  // namespace

JournalFile::~JournalFile() {
    if (fd >= 0) ::close(fd);
    if (lockFd >= 0) {
        unlink(lockName.c_str());  // while it is still held
        ::close(lockFd);           // the lock goes with it
    }
}

bool JournalFile::open(const std::string& report, std::string& error) {
    path = report;
    const std::string lock = lockPath(report);
    // The lock file goes when the run ends; a run that takes the lock of a file another run has
    // just removed would run beside the next one, so the name must still be the file locked.
    for (int attempt = 0;; ++attempt) {
        lockFd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lockFd < 0) {
            error = lock + ": cannot make the report's lock: " + std::strerror(errno);
            return false;
        }
        if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            char holder[256] = {};
            const ssize_t n = pread(lockFd, holder, sizeof holder - 1, 0);
            std::string who = n > 0 ? std::string(holder, std::size_t(n)) : "another process";
            while (!who.empty() && (who.back() == '\n' || who.back() == '\r')) who.pop_back();
            error = why == EWOULDBLOCK ? "another batch is writing this report (" + who +
                                             "); wait for it to end, or give another --report"
                                       : lock + ": cannot lock the report: " + std::strerror(why);
            return false;
        }
        struct stat held, named;
        if (fstat(lockFd, &held) == 0 && stat(lock.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            break;
        ::close(lockFd);
        lockFd = -1;
        if (attempt == 100) {
            error = lock + ": the report's lock keeps changing";
            return false;
        }
    }
    lockName = lock;
    const std::string holder = holderText();
    if (ftruncate(lockFd, 0) != 0 || pwrite(lockFd, holder.data(), holder.size(), 0) < 0) {
        // The lock holds without the text; a second batch then names no holder.
    }
    fd = ::open(report.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = report + ": cannot write the report: " + std::strerror(errno);
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = report + ": the report is not a regular file";
        return false;
    }
    // What is there already, read through the same descriptor.
    text.clear();
    char buffer[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = report + ": cannot read the report: " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        text.append(buffer, std::size_t(n));
        at += n;
    }
    // A last line without its end is what a run killed while writing it left: no record, and
    // cut off, so that the next line starts a line of its own.
    if (!text.empty() && text.back() != '\n') {
        const std::size_t end = text.rfind('\n');
        const std::size_t keep = end == std::string::npos ? 0 : end + 1;
        if (ftruncate(fd, off_t(keep)) != 0) {
            error = report + ": cannot cut the report's torn last line: " + std::strerror(errno);
            return false;
        }
        text.resize(keep);
        torn = true;
    }
    return true;
}

bool JournalFile::append(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!writeError.empty() || fd < 0) return false;
    // One write per line, so that a kill leaves whole lines and at most one torn one.
    const std::string data = line + "\n";
    if (!writeAll(fd, data)) {
        writeError =
            path + ": cannot write the report: " + std::strerror(errno != 0 ? errno : ENOSPC);
        return false;
    }
    return true;
}

bool JournalFile::close(std::string& error) {
    std::lock_guard<std::mutex> lock(mutex);
    if (fd >= 0) {
        if (fdatasync(fd) != 0 && errno != EINVAL && writeError.empty())
            writeError = path + ": cannot flush the report: " + std::strerror(errno);
        if (::close(fd) != 0 && writeError.empty())
            writeError = path + ": cannot finish the report: " + std::strerror(errno);
        fd = -1;
    }
    error = writeError;
    return writeError.empty();
}

}  // namespace render
