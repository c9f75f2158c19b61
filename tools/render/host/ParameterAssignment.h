// Setting a parameter by the name the plug-in reports.
#pragma once

#include <string>

#include "PluginHost.h"

namespace render {

// "NAME=VALUE": the name as the plug-in reports it, or its index; a value from 0 to 1. False
// with a message naming the text when the plug-in has no such parameter or the value is bad.
bool applyParam(PluginHost& host, const std::string& text, std::string& error);

}  // namespace render
