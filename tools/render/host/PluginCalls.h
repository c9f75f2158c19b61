// Naming the plug-in calls a host makes and the host calls a plug-in makes, and the watch through
// which another process sees which call runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "VstAbi.h"

namespace render {

// A plug-in call as messages name it: a dispatcher opcode by its name ("effProcessEvents"),
// or one of the calls below.
enum PluginCallCode : int32_t {
    kCallNone = -1,
    kCallLoad = -2,  // loading the library (its static constructors run here)
    kCallEntry = -3,
    kCallProcessReplacing = -4,
    kCallProcess = -5,
    kCallSetParameter = -6,
    kCallGetParameter = -7,
    kCallUnload = -8,  // unloading the library (its static destructors run here)
    // The calls of an LV2 plug-in.
    kCallLv2Instantiate = -9,
    kCallLv2ConnectPort = -10,
    kCallLv2Activate = -11,
    kCallLv2Run = -12,
    kCallLv2Deactivate = -13,
    kCallLv2Cleanup = -14,
    kCallLv2Work = -15,          // the worker extension's work()
    kCallLv2WorkResponse = -16,  // work_response() and end_run()
    kCallLv2Restore = -17,       // the state extension's restore()
    kCallLv2Save = -18,          // the state extension's save()
};
std::string pluginCallName(int32_t code);

// Where a watcher in another process sees which plug-in call runs and that calls go on.
struct CallWatch {
    std::atomic<int32_t> call{kCallNone};  // the call in flight: a PluginCallCode or an opcode
    std::atomic<uint64_t> ticks{0};        // counts every call and every block
};

// The host opcode's name, for logs.
const char* hostOpcodeName(vst::VstInt32 opcode);

// "CRVN" for a unique id whose four bytes are printable, else its number.
std::string fourCharText(int32_t id);

}  // namespace render
