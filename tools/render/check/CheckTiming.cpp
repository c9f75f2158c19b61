// The checks of a plug-in's block calls as the audio thread sees them: how long they take
// against real time, and whether they allocate or lock.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Checks.h"
#include "Counting.h"

namespace render::check {

namespace {

// Both checks here make their instance with these values, which give each block 512 / 44100 s, or
// 11.61 ms, of real time.
constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 512;

// The notes four times over, half a second apart: two seconds of playing. Each round ends
// before the next begins, so the events stay in time order.
std::vector<TimedEvent> busyNotes() {
    std::vector<TimedEvent> events;
    for (int round = 0; round < 4; ++round)
        for (TimedEvent e : keyboardNotes(kRate)) {
            // A round's last note-off comes 0.47 s after its start, which is inside the 0.5 s
            // step. Widening the note spacing or the hold past that would break the time order
            // that the render relies on.
            e.frame += uint64_t(kRate * 0.5 * round);
            events.push_back(e);
        }
    return events;
}

// Adds up the time between enter() and leave(). `block` gathers the calls since the last
// nextBlock(), which folds it into `slowest` and starts again from 0, so several calls in one
// block count together.
class TimingMeter : public AudioMeter {
  public:
    void enter() noexcept override { began = Clock::now(); }
    void leave() noexcept override {
        const double took = std::chrono::duration<double>(Clock::now() - began).count();
        total += took;
        block += took;
    }
    void nextBlock() {
        if (block > slowest) slowest = block;
        block = 0.0;
    }
    double total = 0.0, slowest = 0.0;

  private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point began;
    double block = 0.0;
};

// Counts only between enter() and leave(), so the render's own allocations, such as growing the
// take between calls, are not charged to the plug-in.
class CountingMeter : public AudioMeter {
  public:
    void enter() noexcept override { counting::begin(); }
    void leave() noexcept override {
        const counting::Counts c = counting::end();
        ++calls;
        // Negative means that no block has offended yet, so only the first one is kept. Blocks are
        // numbered from 1, since `block` is raised before each one is rendered.
        if (c.allocations + c.frees + c.locks > 0 && firstBlock < 0) firstBlock = int64_t(block);
        total.allocations += c.allocations;
        total.frees += c.frees;
        total.locks += c.locks;
    }
    counting::Counts total;
    uint64_t calls = 0, block = 0;
    int64_t firstBlock = -1;
};

}  // namespace

TestOutcome checkRealTime(CheckContext& c) {
    std::string error;
    // Declared before the instance, which is given a bare pointer to it, so that the meter is
    // destroyed after the instance.
    TimingMeter meter;
    std::unique_ptr<Instrument> a = newInstance(c, float(kRate), kBlock, error, &meter);
    if (!a) return fail("an instance cannot be made: " + error);
    RenderPlan plan;
    plan.frames = uint64_t(kRate * 2.5);
    // Runs ahead of each block and so closes the one before it; ahead of the first block there is
    // nothing to fold in yet.
    plan.beforeBlock = [&](uint64_t) { meter.nextBlock(); };
    Take take;
    if (!renderTake(*a, busyNotes(), plan, take, error)) return fail(error);
    // No further block follows to close the last one, so it is closed here; otherwise it could
    // never be the slowest.
    meter.nextBlock();
    // Takes the length really rendered, which is in whole blocks: 2.5 s is 110250 frames, rendered
    // as 216 blocks or 110592 frames.
    const double audio = double(take.frames()) / kRate;
    const double share = meter.total / audio;
    char text[160];
    std::snprintf(text, sizeof text,
                  "%.1f%% of real time at 44.1 kHz (the slowest block %.2f ms of %.2f ms)",
                  share * 100.0, meter.slowest * 1000.0, kBlock / kRate * 1000.0);
    // Only the average decides. With 0.2508 s spent on 2.508 s of audio the share is 10.0%; a
    // single block over its 11.61 ms shows in the text but does not fail the check.
    if (share > 1.0) return fail(std::string("slower than real time: ") + text);
    return pass(text);
}

TestOutcome checkRealtimeSafety(CheckContext& c) {
    // Asked first, because counts that cannot be taken must not read as a pass.
    if (!counting::available())
        return notApplicable("allocations and locks cannot be counted in this build");
    std::string error;
    CountingMeter meter;
    std::unique_ptr<Instrument> a = newInstance(c, float(kRate), kBlock, error, &meter);
    if (!a) return fail("an instance cannot be made: " + error);
    RenderPlan plan;
    plan.frames = uint64_t(kRate * 2.5);
    plan.beforeBlock = [&](uint64_t) { ++meter.block; };
    std::vector<TimedEvent> events = busyNotes();
    // Comes after the last note-off at 1.97 s and before the end at 2.5 s, so the handling of this
    // controller is counted too.
    addController(events, uint64_t(kRate * 2.2), 123);
    Take take;
    if (!renderTake(*a, events, plan, take, error)) return fail(error);
    const counting::Counts& t = meter.total;
    if (t.allocations + t.frees + t.locks == 0)
        return pass("no allocation, free or lock in " + std::to_string(meter.calls) +
                    " block calls");
    return fail(std::to_string(t.allocations) + " allocations, " + std::to_string(t.frees) +
                " frees and " + std::to_string(t.locks) + " locks in " +
                std::to_string(meter.calls) + " block calls (the first in block " +
                std::to_string(meter.firstBlock) + ")");
}

}  // namespace render::check
