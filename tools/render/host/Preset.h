// Standard VST program (.fxp) and bank (.fxb) files: big-endian "CcnK" containers holding a
// parameter list (FxCk, FxBk) or an opaque chunk (FPCh, FBCh).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace render {

class PluginHost;

// Applies a program or bank file to the plug-in. Refuses a file made for another plug-in id,
// a chunk for a plug-in without chunks, and anything malformed, with a message.
bool loadPreset(PluginHost& host, const std::string& bytes, std::string& error);

// The current program as an .fxp file: a chunk if the plug-in keeps its programs as chunks,
// else every parameter value.
std::vector<uint8_t> saveProgram(PluginHost& host);

}  // namespace render
