// Report lines to and from JSON.
#include "Report.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace render {

using json = nlohmann::json;

namespace {
double rounded(double value, double scale) {
    return std::round(value * scale) / scale;
}
}  // namespace

std::string reportLine(const ReportRecord& r) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["line"] = r.line;
    line["output"] = r.output;
    line["status"] = r.status;
    line["reason"] = r.reason;
    line["seconds"] = rounded(r.seconds, 1e6);
    line["speed"] = rounded(r.speed, 1e3);
    line["length"] = rounded(r.length, 1e6);
    line["peak"] = std::isfinite(r.peak) ? nlohmann::ordered_json(rounded(r.peak, 1e3))
                                         : nlohmann::ordered_json();
    line["sha256"] = r.sha256.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(r.sha256);
    line["plugin_id"] =
        r.pluginId.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(r.pluginId);
    line["plugin_version"] = r.pluginVersion.empty() ? nlohmann::ordered_json()
                                                     : nlohmann::ordered_json(r.pluginVersion);
    line["job"] = r.job;
    // Invalid UTF-8 in a path or a message becomes U+FFFD instead of an exception.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::map<int, ReportRecord> readReport(const std::string& text) {
    std::map<int, ReportRecord> records;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const json v = json::parse(text.substr(at, end - at), nullptr, false);
        at = end + 1;
        if (v.is_discarded() || !v.is_object()) continue;
        auto str = [&](const char* key) {
            return v.contains(key) && v[key].is_string() ? v[key].get<std::string>()
                                                         : std::string();
        };
        auto number = [&](const char* key, double otherwise) {
            return v.contains(key) && v[key].is_number() ? v[key].get<double>() : otherwise;
        };
        if (!v.contains("line") || !v["line"].is_number_integer()) continue;
        ReportRecord r;
        r.line = v["line"].get<int>();
        r.output = str("output");
        r.status = str("status");
        r.reason = str("reason");
        r.seconds = number("seconds", 0.0);
        r.speed = number("speed", 0.0);
        r.length = number("length", 0.0);
        r.peak = number("peak", -INFINITY);
        r.sha256 = str("sha256");
        r.pluginId = str("plugin_id");
        r.pluginVersion = str("plugin_version");
        r.job = str("job");
        records[r.line] = r;
    }
    return records;
}

}  // namespace render
