// Telling a library from an LV2 plug-in by its name.
#include "PluginName.h"

#include <sys/stat.h>

#include <cctype>

namespace render {

// Tells the three kinds of plug-in name apart, by spelling first: the file system is asked only
// when the text has no URI scheme. A path that does not exist therefore counts as a library.
bool hasUriScheme(const std::string& text) {
    std::size_t i = 0;
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (i = 1; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // "C:/x" fails on i >= 2, "urn:" on having nothing after the colon; "urn:a" passes.
        if (c == ':') return i >= 2 && i + 1 < text.size();
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

PluginKind pluginKind(const std::string& plugin) {
    if (hasUriScheme(plugin)) return PluginKind::Lv2Uri;
    struct stat s {};
    if (!plugin.empty() && stat(plugin.c_str(), &s) == 0 && S_ISDIR(s.st_mode))
        return PluginKind::Lv2Bundle;
    return PluginKind::Vst;
}

}  // namespace render
