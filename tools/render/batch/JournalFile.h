// The report file a batch appends to: one batch at a time (an advisory lock on a file beside it,
// which dies with its holder), complete lines only, a write error kept for the run to stop on.
#pragma once

#include <mutex>
#include <string>

namespace render {

class JournalFile {
  public:
    JournalFile() = default;
    ~JournalFile();
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    // Takes the lock (REPORT.lock) and opens the report for appending. False with a message
    // when another batch holds the lock (naming it) or the report cannot be opened.
    bool open(const std::string& path, std::string& error);
    // What the report held when it was opened: its whole lines.
    const std::string& earlier() const { return text; }
    // It ended in a line cut short, which was removed.
    bool tornEnd() const { return torn; }
    // Appends one line. False once a write failed.
    bool append(const std::string& line);
    // Flushes the report to disk and closes it; false with a message when anything failed.
    bool close(std::string& error);
    const std::string& failure() const { return writeError; }

    static std::string lockPath(const std::string& report) { return report + ".lock"; }

  private:
    std::mutex mutex;
    std::string path, text, writeError, lockName;
    int fd = -1, lockFd = -1;
    bool torn = false;
};

}  // namespace render
