// The checks of a plug-in, run in the worker one at a time, each in a process of its own so
// that a crash or a hang ends that check alone. Each check judges one property and only that:
// a fault of the plug-in fails the check that names it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Instrument.h"
#include "TestResults.h"

namespace render::check {

struct CheckName {
    const char* name;  // stable, kebab-case: what --only and --skip take
    const char* what;  // one line
};
// Every check, in the order a run takes them.
const std::vector<CheckName>& checkNames();

struct CheckContext {
    std::string plugin;     // as the user named it
    HostSettings settings;  // the worker's: 44.1 kHz, 512 frames, its call watch
    // The plug-in as the worker loaded it; a check may close it and load it anew.
    std::unique_ptr<InstrumentLibrary> library;
    // Told what the check does now ("at 192000 Hz"), so that a crash there is named by it.
    std::function<void(const std::string&)> step;
};

// Runs the check of that name (one of checkNames()); its result, with the seconds it took.
TestOutcome runCheck(const std::string& name, CheckContext& context);

}  // namespace render::check
