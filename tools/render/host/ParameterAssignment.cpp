// Parameter names resolved through the plug-in.
#include "ParameterAssignment.h"

namespace render {

// Turns the name into an index through PluginHost::findParameter() and hands the value over
// narrowed to float; a miss sets nothing and fills error.
bool applyParam(PluginHost& host, const std::string& name, double value, const std::string& source,
                std::string& error) {
    const int index = host.findParameter(name);
    if (index < 0) {
        error = source + ": the plug-in has no parameter named " + name;
        return false;
    }
    host.setParameter(index, float(value));
    return true;
}

}  // namespace render
