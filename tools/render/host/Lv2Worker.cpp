// Requests and responses of the worker extension, done in the render's thread between blocks.
#include "Lv2Worker.h"

#include <cstdio>

namespace render {

namespace {

// Room for what a plug-in schedules in one block (file names, commands, pointers: small
// messages); past it schedule_work is told there is no space, as the extension provides.
constexpr std::size_t kQueueBytes = std::size_t(1) << 18;
// Work that schedules more work: so many rounds after a block at most.
constexpr int kRounds = 16;

}  // namespace

Lv2MessageQueue::Lv2MessageQueue(std::size_t capacity) : storage(capacity) {}

bool Lv2MessageQueue::push(uint32_t size, const void* data) {
    if (size > 0 && data == nullptr) return false;
    const std::size_t need = kHeader + padded(size);
    if (need > storage.size() - used) return false;
    std::memcpy(storage.data() + used, &size, sizeof size);
    if (size > 0) std::memcpy(storage.data() + used + kHeader, data, size);
    used += need;
    ++count;
    return true;
}

Lv2Worker::Lv2Worker(bool verbose_, const Lv2Watch& watch_)
    : verbose(verbose_),
      watch(watch_),
      schedule{this, scheduleCallback},
      requests(kQueueBytes),
      working(kQueueBytes),
      responses(kQueueBytes),
      delivering(kQueueBytes) {}

void Lv2Worker::attach(LV2_Handle h, const LV2_Worker_Interface* i) {
    handle = h;
    interface = i;
    if (h == nullptr) {
        requests.clear();
        responses.clear();
        cycleOpen = false;
    }
}

LV2_Worker_Status Lv2Worker::scheduleCallback(LV2_Worker_Schedule_Handle h, uint32_t size,
                                              const void* data) {
    if (h == nullptr) return LV2_WORKER_ERR_UNKNOWN;
    auto* self = static_cast<Lv2Worker*>(h);
    const bool queued = self->requests.push(size, data);
    if (self->verbose)
        std::fprintf(stderr, "host: schedule_work %u bytes%s\n", unsigned(size),
                     queued ? "" : " (no space)");
    if (!queued) return LV2_WORKER_ERR_NO_SPACE;
    ++self->scheduled;
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Lv2Worker::respondCallback(LV2_Worker_Respond_Handle h, uint32_t size,
                                             const void* data) {
    if (h == nullptr) return LV2_WORKER_ERR_UNKNOWN;
    auto* self = static_cast<Lv2Worker*>(h);
    if (self->verbose) std::fprintf(stderr, "host: worker respond %u bytes\n", unsigned(size));
    return self->responses.push(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

void Lv2Worker::performWork() {
    if (!active() || interface->work == nullptr) {
        requests.clear();
        return;
    }
    for (int round = 0; round < kRounds && !requests.empty(); ++round) {
        // The work may schedule more: that lands in the emptied queue, for the next round.
        working.swap(requests);
        working.forEach([&](uint32_t size, const void* data) {
            watch.enter(kCallLv2Work);
            interface->work(handle, respondCallback, this, size, data);
            watch.leave();
        });
        working.clear();
    }
}

void Lv2Worker::deliverResponses() {
    if (!active()) {
        responses.clear();
        return;
    }
    if (interface->work_response != nullptr) {
        for (int round = 0; round < kRounds && !responses.empty(); ++round) {
            delivering.swap(responses);
            delivering.forEach([&](uint32_t size, const void* data) {
                watch.enter(kCallLv2WorkResponse);
                interface->work_response(handle, size, data);
                watch.leave();
            });
            delivering.clear();
        }
    }
    responses.clear();
    if (cycleOpen && interface->end_run != nullptr) {
        watch.enter(kCallLv2WorkResponse);
        interface->end_run(handle);
        watch.leave();
    }
    cycleOpen = false;
}

void Lv2Worker::endCycle() {
    cycleOpen = true;
}

}  // namespace render
