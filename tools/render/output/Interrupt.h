// What an interrupted run leaves: SIGINT, SIGTERM and SIGHUP remove the output's temporary file,
// end the worker process, and then end this process by the same signal, so that the shell sees
// 128 + the signal number (130, 143, 129).
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace render::interrupt {

// Installs the handlers, except for a signal the caller chose to ignore (nohup, background
// jobs of a non-interactive shell).
void install();

// Files to remove on a signal (the output and a preset being saved): remember copies the path
// and gives the slot that forget frees; -1 when the path is too long or all slots are taken.
int remember(const char* path);
void forget(int slot);

// A process to end (SIGKILL) on a signal; 0 forgets it.
void setChild(pid_t pid);

// Holds the three signals back while it lives, so that a file is never created or renamed
// without being known to the handler.
class Held {
  public:
    Held();
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

  private:
    sigset_t previous;
};

}  // namespace render::interrupt
