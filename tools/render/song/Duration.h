// Durations as people write them on a command line, and as messages print them.
#pragma once

#include <string>

namespace render {

// "90", "90s", "1.5m", "24h", "1:30:00" (hours, minutes, seconds); false unless it is a
// finite length of at least zero.
bool parseDuration(const std::string& text, double& seconds);

// "3:25:07" or "4.2 s", for messages.
std::string describeDuration(double seconds);

}  // namespace render
