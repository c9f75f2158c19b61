// Writing, hashing and committing a job's file.
#include "JobOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Sha256.h"

namespace render {

// The writer goes first, while the descriptor it was opened on is still open. A scratch file is
// removed whether or not the job succeeded.
JobOutput::~JobOutput() {
    writer.reset();
    if (scratchFd >= 0) close(scratchFd);
    if (!scratchPath.empty()) unlink(scratchPath.c_str());
}

// Runs on the first block, or from finish when there was none; later calls return at once. The
// first count fixes the channels of the file.
bool JobOutput::open(int count) {
    if (writer) return true;
    int fd = -1;
    if (scratch) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/corvane-render-check-XXXXXX";
        // mkstemp writes the chosen name into its argument, so it needs a writable copy ending in
        // a null.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        scratchFd = mkstemp(name.data());
        if (scratchFd < 0) {
            error = std::string("cannot make a scratch file: ") + std::strerror(errno);
            return false;
        }
        // Set only once the file exists, so the destructor unlinks nothing that was not made here.
        scratchPath = name.data();
        fd = scratchFd;
    } else {
        if (!output.open(destination, error)) {
            error = destination + ": " + error;
            return false;
        }
        fd = output.fd();
    }
    writer = AudioWriter::open(fd, true, encoding, count, rate, error);
    channels = count;
    return writer != nullptr;
}

bool JobOutput::write(float* const* data, int count, int32_t frames) {
    if (!open(count)) return false;
    if (count != channels) {
        error = "the plug-in changed its number of outputs";
        return false;
    }
    if (!writer->write(data, frames)) {
        error = destination + ": " + writer->error();
        return false;
    }
    return true;
}

bool JobOutput::finish(int count, FolderSyncs* group, std::string& sha256, FileStamp& stamp) {
    // A job that wrote no block still gets a file, with its header and count channels.
    if (!open(count)) return false;
    if (!writer->finish()) {
        error = destination + ": " + writer->error();
        return false;
    }
    // The sizes in the header are known only now: the digest is of the file as it will stay,
    // read while it is still in memory.
    const std::string written = scratch ? scratchPath : output.pendingName();
    if (!sha256File(written, sha256, error)) return false;
    // A scratch file gives only its digest: the destination is not touched and stamp stays as the
    // caller passed it.
    if (scratch) return true;
    if (!output.commit(error, group)) {
        error = destination + ": " + error;
        return false;
    }
    // The stamp describes the file under its final name, so it must follow the commit. If it
    // cannot be read, finish returns false with the new file already in place.
    if (!stampOf(destination, stamp)) {
        error = destination + ": cannot read what was written: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace render
