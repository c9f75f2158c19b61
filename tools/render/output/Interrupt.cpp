// Signal handlers that clean up with async-signal-safe calls only (unlink, kill, write).
#include "Interrupt.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace render::interrupt {

namespace {

// The output, a preset being saved, and a rack's mix with a stem for each of its parts.
constexpr int kSlots = 64;
char temporary[kSlots][PATH_MAX + 1];
volatile sig_atomic_t used[kSlots] = {};
volatile sig_atomic_t child = 0;
// Only a run that installed the handlers keeps a temporary name: a batch writes many files
// from several threads at once and handles its signals itself.
std::atomic<bool> installed{false};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void say(const char* text) {
    const std::size_t size = std::strlen(text);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(STDERR_FILENO, text + done, size - done);
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

void onSignal(int signal) {
    bool removed = false;
    for (int i = 0; i < kSlots; ++i)
        if (used[i]) {
            unlink(temporary[i]);
            removed = true;
        }
    if (child > 0) kill(pid_t(child), SIGKILL);
    say("\ncorvane-render: interrupted by ");
    say(signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP");
    say(removed ? "; no file written\n" : "\n");
    // Die of the signal itself, as the shell expects of a program it interrupted.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);  // not reached unless the signal is blocked elsewhere
}

sigset_t ourSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    return set;
}

}  // namespace

void install() {
    installed.store(true);
    for (int s : kSignals) {
        struct sigaction previous {};
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        action.sa_mask = ourSignals();  // one handler at a time
        sigaction(s, &action, nullptr);
    }
}

int remember(const char* path) {
    if (!installed.load()) return -1;
    Held held;
    if (std::strlen(path) > PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i)
        if (!used[i]) {
            std::strcpy(temporary[i], path);
            used[i] = 1;
            return i;
        }
    return -1;
}

void forget(int slot) {
    Held held;
    if (slot >= 0 && slot < kSlots) used[slot] = 0;
}

void setChild(pid_t pid) {
    child = pid;
}

Held::Held() {
    const sigset_t set = ourSignals();
    sigprocmask(SIG_BLOCK, &set, &previous);
}

Held::~Held() {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace render::interrupt
