// The batch's queue: jobs taken in order by one thread per runner, and what each job ended with
// handed back to the calling thread as it ends. The runners come from a factory, so the queue
// runs as well on fakes as on worker processes.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

#include "JobRunner.h"
#include "Manifest.h"

namespace render {

struct FinishedJob {
    std::size_t job;  // index into the jobs
    JobOutcome outcome;
    double seconds;  // wall time
};

struct QueueSettings {
    int workers = 1;      // runners, each on a thread of its own
    int verifyReset = 0;  // every K-th job taken is checked against a fresh instance; 0: none
};

// Runs the jobs of `queue` (indexes into `jobs`) and calls `finished` on this thread for each,
// and `tick` at least every 100 ms with the audio seconds of the jobs in flight. Once `stop`
// is set no job starts; the jobs in flight end (their runners see `stop` too). Returns the
// jobs never started.
std::vector<std::size_t> runQueue(const std::vector<BatchJob>& jobs, std::deque<std::size_t> queue,
                                  const QueueSettings& settings, const RunnerFactory& runners,
                                  const std::atomic<bool>& stop,
                                  const std::function<void(FinishedJob&)>& finished,
                                  const std::function<void(double inFlight)>& tick);

}  // namespace render
