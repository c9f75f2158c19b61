// Allocations, frees and locks counted on the calling thread, between begin() and end().
// The counting itself lives in an interposer that only the corvane-render executable links
// (cli/MallocCounting.cpp); elsewhere nothing is counted and available() says so.
#pragma once

#include <cstdint>

namespace render::counting {

struct Counts {
    uint64_t allocations = 0, frees = 0, locks = 0;
};

// True only when the interposer is linked into this executable and counts what it sees.
bool available();
// Starts counting on this thread, from zero.
void begin();
// Stops counting on this thread; what it counted since begin().
Counts end();

namespace detail {

// One thread's counting. Plain data in initial-exec TLS: reading it from inside malloc needs
// no constructor, no lazy TLS allocation and no lock.
struct ThreadCounts {
    bool on;
    uint64_t allocations, frees, locks;
};
extern __thread ThreadCounts threadCounts __attribute__((tls_model("initial-exec")));

// The interposer's hooks: one thread-local test when counting is off.
inline void noteAllocation() noexcept {
    if (__builtin_expect(threadCounts.on, false)) ++threadCounts.allocations;
}
inline void noteFree() noexcept {
    if (__builtin_expect(threadCounts.on, false)) ++threadCounts.frees;
}
inline void noteLock() noexcept {
    if (__builtin_expect(threadCounts.on, false)) ++threadCounts.locks;
}
// Counting on this thread paused and resumed, around the interposer's own work.
inline bool pause() noexcept {
    const bool was = threadCounts.on;
    threadCounts.on = false;
    return was;
}
inline void resume(bool was) noexcept {
    threadCounts.on = was;
}

// Called once by the interposer's static initializer, after it has seen its own calls counted.
void markAvailable() noexcept;

}  // namespace detail
}  // namespace render::counting
