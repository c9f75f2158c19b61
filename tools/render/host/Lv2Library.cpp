// Placeholder until the LV2 host lands.
#include "Lv2Library.h"

namespace render {
std::unique_ptr<InstrumentLibrary> openLv2Library(const std::string& plugin, const HostSettings&,
                                                  std::string& error) {
    error = "LV2 plug-ins are not hosted yet: " + plugin;
    return nullptr;
}
}  // namespace render
