// Report lines to and from JSON.
#include "Report.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace render {

using json = nlohmann::ordered_json;

namespace {

// A scale of 1e3 keeps three decimals: 0.12345 becomes 123.45, rounds to 123 and is written as
// 0.123.
double rounded(double value, double scale) {
    return std::round(value * scale) / scale;
}

// A default json is null, and readJournal turns null back into an empty string.
json textOrNull(const std::string& text) {
    return text.empty() ? json() : json(text);
}

// JSON has no infinity or NaN, so either becomes null; for peak and loudness readJournal reads
// that as -INFINITY.
json numberOrNull(double value, double scale) {
    return std::isfinite(value) ? json(rounded(value, scale)) : json();
}

}  // namespace

// Keys appear in the order they are assigned here, because ordered_json keeps insertion order. The
// dump is compact and escapes line breaks inside strings, so a record always fills a single line,
// which readJournal relies on when it splits at "\n".
std::string reportLine(const ReportRecord& r) {
    json line = json::object();
    line["line"] = r.line;
    line["output"] = r.output;
    line["status"] = r.status;
    line["reason"] = r.reason;
    line["seconds"] = rounded(r.seconds, 1e6);
    line["speed"] = rounded(r.speed, 1e3);
    line["length"] = rounded(r.length, 1e6);
    line["peak"] = numberOrNull(r.peak, 1e3);
    line["loudness"] = numberOrNull(r.loudness, 1e3);
    line["sha256"] = textOrNull(r.sha256);
    if (r.stamped)
        line["file"] = {
            {"size", r.stamp.size}, {"mtime_ns", r.stamp.mtimeNs}, {"inode", r.stamp.inode}};
    else
        line["file"] = nullptr;
    line["plugin_id"] = textOrNull(r.pluginId);
    line["plugin_version"] = textOrNull(r.pluginVersion);
    line["plugin_sha256"] = textOrNull(r.pluginSha256);
    line["tool_version"] = textOrNull(r.toolVersion);
    line["rate"] = r.rate;
    line["block"] = r.block;
    line["format"] = r.format;
    line["tail"] = r.tail;
    // A negative program means none was set; it is written as null and comes back as -1.
    line["program"] = r.program < 0 ? json() : json(r.program);
    line["input_sha256"] = textOrNull(r.inputSha256);
    line["preset_sha256"] = textOrNull(r.presetSha256);
    line["input_audio_sha256"] = textOrNull(r.inputAudioSha256);
    line["automation"] = textOrNull(r.automation);
    line["automation_sha256"] = textOrNull(r.automationSha256);
    line["mode"] = textOrNull(r.mode);
    // Values are written unrounded: widening a float to double is exact, so the reader gets the
    // same float back. The names are keys, so a repeated name keeps its last value.
    json params = json::object();
    for (const HeldParameter& p : r.parameters)
        params[p.name] = std::isfinite(p.value) ? json(double(p.value)) : json();
    line["params"] = params;
    // The presence of the seed key is what tells readJournal that the job was seeded, so it must
    // stay out of other records.
    if (r.seeded) {
        line["seed"] = r.seed;
        json drawn = json::object();
        for (const DrawnValue& d : r.drawn) drawn[d.name] = d.value;
        line["drawn"] = drawn;
    }
    line["job"] = r.job;
    if (r.reference.checked)
        line["reference"] = {{"path", r.reference.path},
                             {"status", r.reference.status},
                             {"finding", r.reference.finding},
                             {"peak_db", numberOrNull(r.reference.peakDb, 1e3)},
                             {"rms_db", numberOrNull(r.reference.rmsDb, 1e3)}};
    // Invalid UTF-8 in a path or a message becomes U+FFFD instead of an exception.
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Reads leniently: a row that is no record is counted and passed over, and a field that is absent
// or of the wrong type takes a default instead of failing the row.
Journal readJournal(const std::string& text) {
    Journal journal;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // Only a row ended by "\n" was surely written whole. A last row without one is still used
        // if it parses; otherwise it sets tornEnd and is not counted as unreadable.
        const bool complete = end != std::string::npos;
        if (!complete) end = text.size();
        const std::string row = text.substr(at, end - at);
        at = end + 1;
        if (row.find_first_not_of(" \t\r") == std::string::npos) continue;
        // With exceptions turned off, a syntax error yields a discarded value, tested next. The
        // line number is the one field a record must have, as byLine is keyed by it.
        const nlohmann::json v = nlohmann::json::parse(row, nullptr, false);
        if (v.is_discarded() || !v.is_object() || !v.contains("line") ||
            !v["line"].is_number_integer()) {
            if (complete)
                ++journal.unreadable;
            else
                journal.tornEnd = true;
            continue;
        }
        auto str = [&](const char* key) {
            return v.contains(key) && v[key].is_string() ? v[key].get<std::string>()
                                                         : std::string();
        };
        auto number = [&](const char* key, double otherwise) {
            return v.contains(key) && v[key].is_number() ? v[key].get<double>() : otherwise;
        };
        ReportRecord r;
        r.line = v["line"].get<int>();
        r.output = str("output");
        r.status = str("status");
        r.reason = str("reason");
        r.seconds = number("seconds", 0.0);
        r.speed = number("speed", 0.0);
        r.length = number("length", 0.0);
        r.peak = number("peak", -INFINITY);
        r.loudness = number("loudness", -INFINITY);
        r.sha256 = str("sha256");
        if (v.contains("file") && v["file"].is_object()) {
            const nlohmann::json& f = v["file"];
            // The stamp is taken whole or not at all: a single missing part leaves stamped false,
            // and doneEarlier then accepts the record only with verify. The time may be negative,
            // so any integer will do there.
            if (f.contains("size") && f["size"].is_number_unsigned() && f.contains("mtime_ns") &&
                f["mtime_ns"].is_number_integer() && f.contains("inode") &&
                f["inode"].is_number_unsigned()) {
                r.stamped = true;
                r.stamp.size = f["size"].get<uint64_t>();
                r.stamp.mtimeNs = f["mtime_ns"].get<int64_t>();
                r.stamp.inode = f["inode"].get<uint64_t>();
            }
        }
        r.pluginId = str("plugin_id");
        r.pluginVersion = str("plugin_version");
        r.pluginSha256 = str("plugin_sha256");
        r.toolVersion = str("tool_version");
        // The range is checked before the casts below narrow the number: a rate of 48000 is kept,
        // while 400000, -1 or 48000.5 gives 0.
        auto whole = [&](const char* key, long long lo, long long hi) {
            if (!v.contains(key) || !v[key].is_number_integer()) return 0LL;
            const long long n = v[key].get<long long>();
            return n >= lo && n <= hi ? n : 0LL;
        };
        r.rate = uint32_t(whole("rate", 0, 384000));
        r.block = int32_t(whole("block", 0, 65536));
        r.format = str("format");
        r.tail = number("tail", 0.0);
        r.program = v.contains("program") && v["program"].is_number_integer()
                        ? v["program"].get<int>()
                        : -1;
        r.inputSha256 = str("input_sha256");
        r.presetSha256 = str("preset_sha256");
        r.inputAudioSha256 = str("input_audio_sha256");
        r.automation = str("automation");
        r.automationSha256 = str("automation_sha256");
        r.mode = str("mode");
        // This json type sorts its keys, so parameters come back by name, not in the order
        // written. A null value becomes NAN and keeps its entry, whereas a drawn value that is no
        // number is dropped.
        if (v.contains("params") && v["params"].is_object())
            for (auto it = v["params"].begin(); it != v["params"].end(); ++it)
                r.parameters.push_back(
                    {it.key(), it.value().is_number() ? it.value().get<float>() : NAN});
        if (v.contains("seed") && v["seed"].is_number_unsigned()) {
            r.seeded = true;
            r.seed = v["seed"].get<uint64_t>();
        }
        if (v.contains("drawn") && v["drawn"].is_object())
            for (auto it = v["drawn"].begin(); it != v["drawn"].end(); ++it)
                if (it.value().is_number()) r.drawn.push_back({it.key(), it.value().get<double>()});
        r.job = str("job");
        ++journal.records;
        // Later rows replace earlier ones, so a job that failed and was then rerun shows its
        // rerun, and a later failure likewise hides an earlier success. A record without a digest
        // is found only by line.
        if (!r.job.empty()) journal.byJob[r.job] = r;
        journal.byLine[r.line] = r;
    }
    return journal;
}

}  // namespace render
