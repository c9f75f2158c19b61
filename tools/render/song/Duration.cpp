// Reading and writing durations.
#include "Duration.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace render {

namespace {

// A plain decimal number, "90" or "1.5" or ".5": digits with one optional point. strtod alone
// would also take "0x10" (16), "1e1" (10), "inf" and a leading sign.
bool decimal(const char*& p, double& value) {
    const char* start = p;
    bool digits = false, point = false;
    for (;; ++p) {
        if (*p >= '0' && *p <= '9')
            digits = true;
        else if (*p == '.' && !point)
            point = true;
        else
            break;
    }
    // Refuses an empty field or a lone point, so "1::30" and "." both fail.
    if (!digits) return false;
    // Only the scanned stretch goes to strtod. "1e1" therefore gives 1 and leaves p at the e,
    // which parseDuration then refuses as a unit.
    value = std::strtod(std::string(start, p).c_str(), nullptr);
    return std::isfinite(value);
}

}  // namespace

bool parseDuration(const std::string& text, double& seconds) {
    if (text.empty()) return false;
    double total = 0.0;
    const char* p = text.c_str();
    // Up to three fields separated by colons: [[hours:]minutes:]seconds.
    int fields = 0;
    for (;;) {
        double value = 0.0;
        if (!decimal(p, value)) return false;
        // Each further field moves what came before up by a factor of 60: "1:30:00" goes through 1
        // and 90 to 5400 seconds.
        total = total * 60.0 + value;
        ++fields;
        if (*p != ':') break;
        if (fields == 3) return false;
        ++p;
    }
    // A unit is accepted only after a single field, so "1:30m" fails.
    if (fields == 1) {
        const std::string unit = p;
        if (unit == "h")
            total *= 3600.0;
        else if (unit == "m" || unit == "min")
            total *= 60.0;
        else if (!unit.empty() && unit != "s")
            return false;
    } else if (*p != 0) {
        return false;
    }
    // A finite number can still overflow when multiplied, so the total is tested again. seconds is
    // written only on success.
    if (!std::isfinite(total)) return false;
    seconds = total;
    return true;
}

std::string describeDuration(double seconds) {
    char text[64];
    if (seconds < 60.0) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
        return text;
    }
    const double whole = std::floor(seconds);
    // The hours stay a double, so a huge length can't overflow an int; minutes and seconds are
    // remainders below 60. 12307 seconds split into 3, 25 and 7 and print as "3:25:07".
    const double hours = std::floor(whole / 3600.0);
    const int minutes = int(std::fmod(whole, 3600.0) / 60.0);
    const int secs = int(std::fmod(whole, 60.0));
    if (hours > 0)
        std::snprintf(text, sizeof text, "%.0f:%02d:%02d", hours, minutes, secs);
    else
        std::snprintf(text, sizeof text, "%d:%02d", minutes, secs);
    return text;
}

}  // namespace render
