// The verdicts, shared by the batch's runners.
#include "ModeCheck.h"

namespace render {

// Keeps one verdict per plug-in under a mutex: the first caller of verdict() inserts Unknown and
// is told to check, and later callers read that entry until decide() overwrites it or release()
// removes it.
ModeChecks::Verdict ModeChecks::verdict(const std::string& plugin, bool& claimed) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto [it, added] = verdicts.emplace(plugin, Verdict::Unknown);
    claimed = added;
    return it->second;
}

void ModeChecks::decide(const std::string& plugin, bool instancesAreIndependent) {
    std::lock_guard<std::mutex> lock(mutex);
    verdicts[plugin] = instancesAreIndependent ? Verdict::NewInstances : Verdict::Process;
}

void ModeChecks::release(const std::string& plugin) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = verdicts.find(plugin);
    // Only an undecided entry goes, so a verdict already reached outlives a late release().
    if (it != verdicts.end() && it->second == Verdict::Unknown) verdicts.erase(it);
}

}  // namespace render
