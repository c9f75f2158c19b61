// The sample formats a render writes, by the names the command line and manifests use.
#pragma once

#include <string>
#include <vector>

namespace render {

enum class Encoding { WavFloat, WavPcm24, WavPcm16, Flac24, Flac16 };

// The format names a render takes (--format, a manifest's format), in the order help lists them.
const std::vector<std::string>& formatNames();
std::string formatList();  // "float, pcm24, pcm16, flac, flac16"
bool knownFormat(const std::string& format);
// The encoding a format name stands for; anything but a known name is float.
Encoding encodingOf(const std::string& format);
// The format when none is given: flac for an output named .flac, else float.
std::string defaultFormat(const std::string& output);

}  // namespace render
