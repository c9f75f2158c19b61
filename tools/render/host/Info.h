// What a host sees of a plug-in, printed for people.
#pragma once

#include <cstdio>

namespace render {

class PluginHost;

// Names, versions, id, category, flags, channels, capabilities, pins, every parameter and
// every program name.
void printInfo(PluginHost& host, std::FILE* out);

}  // namespace render
