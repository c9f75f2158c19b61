// Whether a plug-in's instances are independent of each other within one process: checked once
// a batch on its first job, by a second instance rendering the same job in the same worker. A
// plug-in whose second render differs keeps process-wide state, and its jobs each get a
// process of their own from then on.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace render {

class ModeChecks {
  public:
    enum class Verdict {
        Unknown,       // not checked yet, or being checked
        NewInstances,  // a new instance in a kept worker gives a single render's bytes
        Process,       // a new process for every job
    };
    // The verdict for the plug-in. When nobody checks it yet, `claimed` is set and the caller
    // checks it, then calls decide().
    Verdict verdict(const std::string& plugin, bool& claimed);
    void decide(const std::string& plugin, bool instancesAreIndependent);
    // The check told nothing (its job failed): the next job of the plug-in checks again.
    void release(const std::string& plugin);

  private:
    std::mutex mutex;
    std::map<std::string, Verdict> verdicts;  // a plug-in being checked is here as Unknown
};

}  // namespace render
