// The worker extension run in the render's own thread: work waits for nothing but is done
// between blocks, so that what a plug-in loads is there by the next block.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "Lv2Features.h"

namespace render {

// Messages copied into room made once; a message that does not fit is refused.
class Lv2MessageQueue {
  public:
    explicit Lv2MessageQueue(std::size_t capacity);
    bool push(uint32_t size, const void* data);
    bool empty() const { return count == 0; }
    void clear() {
        used = 0;
        count = 0;
    }
    // Calls f(size, data) for every message in the order they came.
    template <typename F>
    void forEach(F&& f) const {
        std::size_t at = 0;
        for (std::size_t i = 0; i < count; ++i) {
            uint32_t size = 0;
            std::memcpy(&size, storage.data() + at, sizeof size);
            f(size, storage.data() + at + kHeader);
            at += kHeader + padded(size);
        }
    }
    void swap(Lv2MessageQueue& other) {
        storage.swap(other.storage);
        std::swap(used, other.used);
        std::swap(count, other.count);
    }

  private:
    static constexpr std::size_t kHeader = 8;
    static std::size_t padded(std::size_t n) { return (n + 7) & ~std::size_t(7); }
    std::vector<unsigned char> storage;
    std::size_t used = 0, count = 0;
};

class Lv2Worker {
  public:
    Lv2Worker(bool verbose, const Lv2Watch& watch);
    LV2_Worker_Schedule* scheduleFeature() { return &schedule; }

    // The instance's interface, once it exists (null when it has none).
    void attach(LV2_Handle handle, const LV2_Worker_Interface* interface);
    void detach() { attach(nullptr, nullptr); }
    bool active() const { return handle != nullptr && interface != nullptr; }

    // Does every request waiting, then those the work itself asked for, so many rounds at most.
    void performWork();
    // work_response() for every response waiting; then end_run() for the cycle that ended.
    void deliverResponses();
    void endCycle();  // the run() of a cycle has returned

    bool hasRequests() const { return !requests.empty(); }
    bool hasResponses() const { return !responses.empty(); }
    uint64_t requestCount() const { return scheduled; }  // every request accepted so far

  private:
    static LV2_Worker_Status scheduleCallback(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                              const void* data);
    static LV2_Worker_Status respondCallback(LV2_Worker_Respond_Handle handle, uint32_t size,
                                             const void* data);

    const bool verbose;
    const Lv2Watch watch;
    LV2_Worker_Schedule schedule;
    LV2_Handle handle = nullptr;
    const LV2_Worker_Interface* interface = nullptr;
    Lv2MessageQueue requests, working, responses, delivering;
    uint64_t scheduled = 0;
    bool cycleOpen = false;  // a run() returned and its end_run() has not been called yet
};

}  // namespace render
