// The worker as a child process, seen from the tool: started by fork and exec of this very
// program, talked to over a socket pair, watched for progress through the shared memory, and
// named by how it ended when it goes.
//
// Exec, not fork alone: the plug-in then loads into a fresh process image, with none of the
// parent's threads, locks, open files or libsndfile state (a batch parent has threads, and a
// forked child of a threaded process may only call async-signal-safe functions until it execs).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "SharedAudio.h"
#include "Wire.h"
#include "Worker.h"

namespace render {

class WorkerProcess {
  public:
    // subject: the plug-in's path, which failures name; timeoutSeconds: no progress this long
    // in a plug-in call is a hang (0: never).
    WorkerProcess(std::string subject, double timeoutSeconds)
        : subject(std::move(subject)), timeoutSeconds(timeoutSeconds) {}
    ~WorkerProcess();  // kills the process if it still runs
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // Starts `executable` (empty: this program) as the worker, with the socket as descriptor 3
    // and the shared memory as 4. False with `failure` set.
    bool start(const std::string& executable, bool stdoutToStderr, WorkerFailure& failure);
    const std::string& program() const { return executable; }
    // From the next message on, no progress for this long is a hang (0: never).
    void setTimeout(double seconds) { timeoutSeconds = seconds; }
    // From now on, waiting past this many seconds from now fails as a hang does (0: never).
    void setDeadline(double seconds);

    pid_t pid() const { return pid_; }
    SharedAudio& memory() { return shared; }
    // True when nothing of the process has been heard yet (it never ran).
    bool silent() const { return shared.watch().ticks.load(std::memory_order_relaxed) == 0; }

    // Sends a framed message; a dead or hung worker becomes the failure.
    bool send(const std::string& framed, WorkerFailure& failure);
    // The next message; a dead or hung worker, or a message longer than any reply can be,
    // becomes the failure.
    bool receive(wire::Message& m, WorkerFailure& failure);
    // Stops the worker for breaking the protocol; the failure says so.
    bool broke(WorkerFailure& failure);
    void kill();
    // The process ended with status 0 outside any plug-in call.
    bool endedCleanly() const { return endedCleanly_; }

  private:
    void progressed();
    bool hung();
    bool ended();
    bool lost(WorkerFailure& failure, bool timedOut);

    const std::string subject;
    double timeoutSeconds;
    std::string executable;
    SharedAudio shared;
    int socket = -1;
    pid_t pid_ = -1;
    wire::Framer incoming{wire::kLargestReply};
    uint64_t lastTicks = 0;
    bool endedCleanly_ = false;
    bool reaped = false;  // waited for: pid is no longer this process's
    int endStatus = 0;
    std::chrono::steady_clock::time_point lastProgress;
    double deadlineSeconds = 0.0;  // the limit of setDeadline(), for its message
    std::chrono::steady_clock::time_point deadline;
    bool pastDeadline = false;
};

// How a worker ended, in the words of the message: crashed, aborted, was killed, or ended the
// process with a status, during the plug-in call `call`.
std::string describeEnd(int status, int32_t call);

}  // namespace render
