// How a render names its plug-in: a VST 2.4 library's path, an LV2 plug-in's URI, or the folder
// of an LV2 bundle. The one rule the tool and the worker both read a plug-in's name by.
#pragma once

#include <string>

namespace render {

enum class PluginKind {
    Vst,        // a library file
    Lv2Uri,     // anything with a URI scheme: "urn:ostreva:corvane", "http://..."
    Lv2Bundle,  // a folder (an LV2 bundle such as "Corvane.lv2/")
};

// A scheme is a letter, then letters, digits, '+', '-' or '.', then ':' (two characters at
// least before it, so that no drive letter reads as one).
bool hasUriScheme(const std::string& text);
PluginKind pluginKind(const std::string& plugin);
inline bool namesLv2(const std::string& plugin) {
    return pluginKind(plugin) != PluginKind::Vst;
}

}  // namespace render
