// Opening an LV2 plug-in, by its URI or its bundle folder, as a library of instances.
#pragma once

#include <memory>
#include <string>

#include "Instrument.h"

namespace render {

// Finds the plug-in once (lilv's world over LV2_PATH, and the bundle folder when `plugin` names
// one); null with `error` naming what was not found and where it was looked for.
std::unique_ptr<InstrumentLibrary> openLv2Library(const std::string& plugin,
                                                  const HostSettings& settings, std::string& error);

}  // namespace render
