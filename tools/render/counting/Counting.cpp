// The per-thread counts the interposer writes, and whether there is an interposer.
#include "Counting.h"

#include <atomic>

namespace render::counting {

namespace detail {

__thread ThreadCounts threadCounts __attribute__((tls_model("initial-exec"))) = {};

namespace {
std::atomic<bool> interposed{false};
}

void markAvailable() noexcept {
    interposed.store(true, std::memory_order_release);
}

}  // namespace detail

bool available() {
    return detail::interposed.load(std::memory_order_acquire);
}

void begin() {
    detail::threadCounts = {true, 0, 0, 0};
}

Counts end() {
    detail::ThreadCounts& t = detail::threadCounts;
    t.on = false;
    Counts c;
    c.allocations = t.allocations;
    c.frees = t.frees;
    c.locks = t.locks;
    return c;
}

}  // namespace render::counting
