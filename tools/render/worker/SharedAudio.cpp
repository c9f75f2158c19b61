// Mapping the shared memory on both sides.
#include "SharedAudio.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

namespace render {

SharedAudio::~SharedAudio() {
    if (mapped != nullptr) munmap(mapped, mappedBytes);
    if (memory >= 0) close(memory);
}

// After a failure the descriptor may stay open in `memory`; the destructor closes it.
bool SharedAudio::create() {
    memory = memfd_create("corvane-render-audio", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memory < 0) return false;
    // The seal forbids shrinking only, so reserve() can still grow the file.
    if (ftruncate(memory, off_t(kWatchBytes)) != 0 ||
        fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK) != 0)
        return false;
    void* at = mmap(nullptr, kWatchBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    if (at == MAP_FAILED) return false;
    mapped = static_cast<char*>(at);
    mappedBytes = kWatchBytes;
    // Constructs the watch in the shared page itself. It is done once, here; later mappings show
    // the same object's bytes.
    new (mapped) CallWatch;
    return true;
}

// Growing moves the mapping, so pointers taken earlier from watch() or slots() are invalid after a
// call that had to grow.
bool SharedAudio::reserve(std::size_t bytes) {
    const std::size_t total = kWatchBytes + bytes;
    if (total <= mappedBytes) return true;
    // The file is sealed against shrinking, so what is mapped here stays backed.
    if (ftruncate(memory, off_t(total)) != 0) return false;
    void* at = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    if (at == MAP_FAILED) return false;
    // The old mapping goes only once the new one exists, so a failed mmap leaves the previous
    // addresses usable.
    if (mapped != nullptr) munmap(mapped, mappedBytes);
    mapped = static_cast<char*>(at);
    mappedBytes = total;
    return true;
}

SharedAudioView::~SharedAudioView() {
    // The mapping starts at the watch page, kWatchBytes before slots_, and munmap needs that
    // start.
    if (slots_ != nullptr) munmap(slots_ - kWatchBytes, kWatchBytes + slotsMapped);
}

bool SharedAudioView::attach(int fd) {
    void* header = mmap(nullptr, kWatchBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (header == MAP_FAILED) return false;
    memory = fd;
    watch_ = static_cast<CallWatch*>(header);
    return true;
}

// The watch page from attach() is a mapping of its own, so watch() keeps its address while the
// slots are mapped anew.
bool SharedAudioView::mapSlots(std::size_t bytes) {
    struct stat info;
    if (fstat(memory, &info) != 0 || uint64_t(info.st_size) < kWatchBytes + uint64_t(bytes))
        return false;
    if (slots_ != nullptr && slotsMapped >= bytes) return true;
    if (slots_ != nullptr) munmap(slots_ - kWatchBytes, kWatchBytes + slotsMapped);
    void* at = mmap(nullptr, kWatchBytes + bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    if (at == MAP_FAILED) {
        // Clearing slots_ keeps the destructor and the next call from unmapping the old range
        // again; slotsMapped counts only while slots_ is set.
        slots_ = nullptr;
        return false;
    }
    slots_ = static_cast<char*>(at) + kWatchBytes;
    slotsMapped = bytes;
    return true;
}

}  // namespace render
