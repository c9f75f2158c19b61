// Parameter names resolved through the plug-in.
#include "ParameterAssignment.h"

#include <cstdlib>

namespace render {

bool applyParam(PluginHost& host, const std::string& text, std::string& error) {
    const auto eq = text.rfind('=');
    if (eq == std::string::npos || eq == 0) {
        error = "--param " + text + ": expected NAME=VALUE";
        return false;
    }
    const std::string name = text.substr(0, eq), value = text.substr(eq + 1);
    const int index = host.findParameter(name);
    if (index < 0) {
        error = "--param " + text + ": the plug-in has no parameter named " + name;
        return false;
    }
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    if (value.empty() || end == nullptr || *end != 0 || !(v >= 0.0 && v <= 1.0)) {
        error = "--param " + text + ": the value must be a number from 0 to 1";
        return false;
    }
    host.setParameter(index, float(v));
    return true;
}

}  // namespace render
