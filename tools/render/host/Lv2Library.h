// Placeholder until the LV2 host lands.
#pragma once
#include <memory>
#include <string>

#include "Instrument.h"

namespace render {
std::unique_ptr<InstrumentLibrary> openLv2Library(const std::string& plugin,
                                                  const HostSettings& settings, std::string& error);
}
