// Worker threads over one queue, and the hand-back of what they finish.
#include "Scheduler.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace render {

std::vector<std::size_t> runQueue(const std::vector<BatchJob>& jobs, std::deque<std::size_t> queue,
                                  const QueueSettings& settings, const RunnerFactory& runners,
                                  const std::atomic<bool>& stop,
                                  const std::function<void(FinishedJob&)>& finished,
                                  const std::function<void(double inFlight)>& tick) {
    using Clock = std::chrono::steady_clock;
    const std::size_t toRun = queue.size();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<FinishedJob> ended;
    std::atomic<int64_t> rendering{0};  // audio microseconds of the jobs in flight
    std::size_t taken = 0;
    std::vector<std::thread> threads;
    // Threads still taking jobs; those started count it down as they leave, so the threads
    // are counted from a copy of their number.
    const int workers = toRun > 0 ? settings.workers : 0;
    int active = workers;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&]() {
            std::unique_ptr<JobRunner> runner = runners();
            for (;;) {
                std::size_t index = 0;
                bool verify = false;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (queue.empty() || stop.load()) {
                        --active;
                        changed.notify_one();
                        break;
                    }
                    index = queue.front();
                    queue.pop_front();
                    ++taken;
                    verify =
                        settings.verifyReset > 0 && taken % std::size_t(settings.verifyReset) == 0;
                }
                const auto start = Clock::now();
                int64_t shown = 0;
                JobOutcome outcome = runner->run(jobs[index], verify, stop, [&](double seconds) {
                    const int64_t micros = int64_t(seconds * 1e6);  // small, finite
                    shown += micros;
                    rendering.fetch_add(micros);
                });
                rendering.fetch_sub(shown);
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                std::lock_guard<std::mutex> lock(mutex);
                ended.push_back({index, std::move(outcome), seconds});
                changed.notify_one();
            }
        });

    std::size_t handled = 0;
    std::vector<std::size_t> notRun;
    std::unique_lock<std::mutex> lock(mutex);
    while (handled < toRun) {
        // What ended while this thread was reporting is seen at once; the timeout keeps the
        // progress line and the in-flight audio moving.
        changed.wait_for(lock, std::chrono::milliseconds(100),
                         [&] { return !ended.empty() || active == 0; });
        std::vector<FinishedJob> now;
        now.swap(ended);
        lock.unlock();
        for (FinishedJob& f : now) {
            finished(f);
            ++handled;
        }
        tick(double(rendering.load()) * 1e-6);
        lock.lock();
        if (stop.load() && active == 0 && ended.empty()) {
            // Everything taken has come back; the jobs never started are what is left.
            notRun.assign(queue.begin(), queue.end());
            handled += queue.size();
            queue.clear();
        }
    }
    lock.unlock();
    for (std::thread& t : threads) t.join();
    return notRun;
}

}  // namespace render
