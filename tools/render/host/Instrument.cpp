// Opening a plug-in of either format by the name the user gave.
#include "Instrument.h"

#include "Lv2Library.h"
#include "PluginName.h"
#include "VstInstrument.h"

namespace render {

std::unique_ptr<InstrumentLibrary> openLibrary(const std::string& plugin,
                                               const HostSettings& settings, std::string& error) {
    if (pluginKind(plugin) != PluginKind::Vst) return openLv2Library(plugin, settings, error);
    return std::make_unique<VstLibrary>(plugin);
}

}  // namespace render
