// Setting a parameter by the name the plug-in reports.
#pragma once

#include <string>

#include "PluginHost.h"

namespace render {

// Sets the parameter `name` (as the plug-in reports it, or its index) to `value`. False, with
// a message that starts with `source` (what the user wrote), when the plug-in has no such
// parameter.
bool applyParam(PluginHost& host, const std::string& name, double value, const std::string& source,
                std::string& error);

}  // namespace render
