// Starting, watching and ending the worker process.
#include "WorkerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace render {

namespace {

// Gives, for example, "signal 11, Segmentation fault".
std::string signalText(int number) {
    const char* name = strsignal(number);
    return "signal " + std::to_string(number) + (name != nullptr ? std::string(", ") + name : "");
}

}  // namespace

// Turns a waitpid status and the last recorded plug-in call into a sentence. A SIGKILL with no
// call running gives "the plug-in was killed (signal 9, Killed) between plug-in calls".
std::string describeEnd(int status, int32_t call) {
    const std::string during =
        call == kCallNone ? " between plug-in calls" : " during " + pluginCallName(call);
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* what = sig == SIGABRT ? "aborted"
                           : sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE
                               ? "crashed"
                               : "was killed";
        return std::string("the plug-in ") + what + " (" + signalText(sig) + ")" + during;
    }
    if (WIFEXITED(status))
        return "the plug-in ended the process with exit status " +
               std::to_string(WEXITSTATUS(status)) + during;
    return "the plug-in's process ended" + during;
}

WorkerProcess::~WorkerProcess() {
    kill();
    if (socket >= 0) ::close(socket);
}

// Creates the shared memory and a socket pair, then forks and executes this program as the worker.
// True means the fork succeeded; if the exec fails, the child exits with 127 and the next send or
// receive finds out.
bool WorkerProcess::start(const std::string& program, bool stdoutToStderr, WorkerFailure& failure) {
    auto cannot = [&](const std::string& what) {
        failure = {WorkerFailure::Kind::Setup, 1, subject,
                   "cannot start the plug-in's process: " + what + ": " + std::strerror(errno),
                   true};
        return false;
    };
    if (!shared.create()) return cannot("shared memory");
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return cannot("socketpair");
    // Stored at once, so the destructor closes it even if a later step fails.
    socket = pair[0];
    // This program by its path: exec of /proc/self/exe would fail under valgrind.
    executable = program;
    if (executable.empty()) {
        char self[4096];
        // readlink does not end the text with a zero, so the length it returns sets the string's
        // size.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        executable = n > 0 ? std::string(self, std::size_t(n)) : "/proc/self/exe";
    }
    // The worker gets the socket as descriptor 3, the memory as 4, and no other descriptor of
    // this process beside the standard three (the output's temporary file least of all).
    std::vector<std::string> args = {executable, kWorkerCommand, "3", "4"};
    // Built before the fork, because allocating memory is not async-signal-safe in the child. The
    // pointers lead into `args`, which must not change after this.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const int childSocket = pair[1], childMemory = shared.fd();
    // Bounds the closing loop in the child: no limit (-1) or a huge one becomes 65536.
    long openMax = sysconf(_SC_OPEN_MAX);
    if (openMax < 0 || openMax > 65536) openMax = 65536;

    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec. The worker dies with the thread that forked
        // it, so that no worker outlives a tool killed without a chance to end it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent id shows that case.
        if (getppid() != parent) _exit(1);
        // Both are first copied to 10 or above, so that filling 3 cannot overwrite the other one,
        // as it would if the memory were already descriptor 3. The copies made by dup2 do not
        // carry close-on-exec and so survive the exec.
        const int s = fcntl(childSocket, F_DUPFD, 10), m = fcntl(childMemory, F_DUPFD, 10);
        if (s < 0 || m < 0 || dup2(s, 3) != 3 || dup2(m, 4) != 4) _exit(127);
        // Where the kernel refuses the range call, the descriptors are closed one by one.
        if (syscall(SYS_close_range, 5u, ~0u, 0u) != 0)
            for (int fd = 5; fd < openMax; ++fd) ::close(fd);
        if (stdoutToStderr) dup2(STDERR_FILENO, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(pair[1]);
    if (pid_ < 0) return cannot("fork");
    // Makes this end alone non-blocking; the worker's end still blocks. send() and receive() can
    // then wait in short polls and look for a hang or an end in between.
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
    return true;
}

// Restarts the --timeout clock and notes the current tick count, so that hung() reacts to later
// ticks only.
void WorkerProcess::progressed() {
    lastTicks = shared.watch().ticks.load(std::memory_order_relaxed);
    lastProgress = std::chrono::steady_clock::now();
}

// Sets a limit on total time that progress does not extend. Zero or less switches it off, as
// hung() tests for a positive value.
void WorkerProcess::setDeadline(double seconds) {
    deadlineSeconds = seconds;
    deadline = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
}

// There are two limits: the fixed deadline, which counts even while ticks advance, and the time
// since the last progress. With a timeout of 30 s, a tick seen at second 29 starts the 30 s again.
// `pastDeadline` tells lost() which limit was hit.
bool WorkerProcess::hung() {
    const uint64_t ticks = shared.watch().ticks.load(std::memory_order_relaxed);
    if (ticks != lastTicks) progressed();
    if (deadlineSeconds > 0 && std::chrono::steady_clock::now() > deadline) {
        pastDeadline = true;
        return true;
    }
    if (timeoutSeconds <= 0) return false;
    return std::chrono::steady_clock::now() - lastProgress >
           std::chrono::duration<double>(timeoutSeconds);
}

// Checked while waiting too, so that a descendant still holding the socket cannot pass an end
// for a hang.
bool WorkerProcess::ended() {
    // WNOHANG returns 0 while the process runs. Once it is reaped, waitpid must not be called for
    // it again, and `endStatus` holds its end.
    if (pid_ > 0 && !reaped && waitpid(pid_, &endStatus, WNOHANG) == pid_) reaped = true;
    return reaped;
}

// Kills and then waits, so no zombie stays behind. Setting `pid_` to -1 makes a second call, such
// as the destructor's, do nothing.
void WorkerProcess::kill() {
    if (pid_ <= 0) return;
    if (!reaped) {  // a process reaped already is never signalled: its id may be reused
        ::kill(pid_, SIGKILL);
        while (waitpid(pid_, &endStatus, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
    }
    pid_ = -1;
}

// Settles why the worker can no longer be used, ends it in every case and fills in the failure. It
// returns false each time, so callers can return its result directly.
bool WorkerProcess::lost(WorkerFailure& failure, bool timedOut) {
    // Read before anything is killed or waited for, so the message names the call recorded when
    // the trouble was noticed.
    const int32_t call = shared.watch().call.load(std::memory_order_relaxed);
    failure.kind = WorkerFailure::Kind::Plugin;
    failure.status = 1;
    failure.subject = subject;
    failure.workerLost = true;
    if (timedOut && pastDeadline) {
        kill();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", deadlineSeconds);
        failure.message = std::string("it did not end within ") + seconds +
                          " s (--timeout); it was stopped during " + pluginCallName(call);
        return false;
    }
    if (timedOut) {
        kill();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", timeoutSeconds);
        failure.message = std::string("the plug-in made no progress for ") + seconds +
                          " s (--timeout) during " + pluginCallName(call) + "; it was stopped";
        return false;
    }
    // The socket closed or the process ended: it has ended or is ending.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ended() && std::chrono::steady_clock::now() < until) usleep(2000);
    if (reaped) {
        pid_ = -1;
        // Exit status 0 outside any plug-in call counts as a clean end; an exit from within a call
        // does not, even with status 0.
        endedCleanly_ = WIFEXITED(endStatus) && WEXITSTATUS(endStatus) == 0 && call == kCallNone;
        failure.message = describeEnd(endStatus, call);
    } else {
        // Still running although the connection is closed, so it is stopped here.
        kill();
        failure.message = "the plug-in closed the tool's connection during " +
                          pluginCallName(call) + "; it was stopped";
    }
    return false;
}

bool WorkerProcess::send(const std::string& data, WorkerFailure& failure) {
    std::size_t done = 0;
    // Starts the clock afresh, so idle time before this message does not count towards the
    // timeout.
    progressed();
    while (done < data.size()) {
        const ssize_t n = ::send(socket, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += std::size_t(n);
            progressed();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{socket, POLLOUT, 0};
            // Waits at most 100 ms at a time, so an end or a hang is noticed soon even if the
            // socket never becomes writable.
            const int ready = poll(&p, 1, 100);
            if (ready < 0 && errno != EINTR) return lost(failure, false);
            // Only when nothing is waiting: what the process sent before it ended is read first.
            if (ready == 0 && ended()) return lost(failure, false);
            if (hung()) return lost(failure, true);
            continue;
        }
        return lost(failure, false);
    }
    return true;
}

// Messages already buffered are handed out before the socket is read: one recv may bring several
// messages or just a piece of one. It returns at the first complete message and leaves the rest in
// `incoming` for the next call.
bool WorkerProcess::receive(wire::Message& m, WorkerFailure& failure) {
    for (;;) {
        const wire::Framer::Next next = incoming.next(m);
        if (next == wire::Framer::Next::Oversized) {
            kill();
            failure = {WorkerFailure::Kind::Plugin, 1, subject,
                       "the worker sent a damaged message; it was stopped", true};
            return false;
        }
        if (next == wire::Framer::Next::Message) {
            // A complete message counts as progress, as do ticks; bytes of an unfinished one do
            // not.
            progressed();
            return true;
        }
        char buffer[65536];
        const ssize_t n = recv(socket, buffer, sizeof buffer, 0);
        if (n > 0) {
            incoming.append(buffer, std::size_t(n));
            continue;
        }
        // Zero means the worker's end closed; errno is not set in that case, so it is tested
        // first.
        if (n == 0) return lost(failure, false);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return lost(failure, false);
        pollfd p{socket, POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) return lost(failure, false);
        // Only when nothing is waiting: what the process sent before it ended is read first.
        if (ready == 0 && ended()) return lost(failure, false);
        if (hung()) return lost(failure, true);
    }
}

// For callers that get a message which is readable but wrong at that point. The worker is stopped,
// because nothing further from it can be relied on.
bool WorkerProcess::broke(WorkerFailure& failure) {
    kill();
    failure = {WorkerFailure::Kind::Plugin, 1, subject,
               "the worker broke the protocol (its memory may be damaged); it was stopped", true};
    return false;
}

}  // namespace render
