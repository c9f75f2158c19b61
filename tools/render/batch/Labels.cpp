// Labels to JSON.
#include "Labels.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace render {

using json = nlohmann::ordered_json;

std::string labelText(const LabelFacts& f) {
    auto textOrNull = [](const std::string& t) { return t.empty() ? json() : json(t); };
    json label = json::object();
    label["output"] = f.output;
    label["sha256"] = textOrNull(f.outputSha256);
    label["song"] = f.song;
    label["song_sha256"] = textOrNull(f.songSha256);
    label["plugin"] = {{"id", textOrNull(f.pluginId)},
                       {"version", textOrNull(f.pluginVersion)},
                       {"sha256", textOrNull(f.pluginSha256)}};
    label["rate"] = f.rate;
    label["block"] = f.block;
    label["length"] = f.length;
    label["program"] = f.program < 0 ? json() : json(f.program);
    label["preset"] = textOrNull(f.preset);
    label["preset_sha256"] = textOrNull(f.presetSha256);
    json applied = json::object();
    for (const HeldParameter& p : f.applied)
        applied[p.name] = std::isfinite(p.value) ? json(double(p.value)) : json();
    label["params"] = applied;
    json drawn = json::object();
    for (const DrawnValue& d : f.drawn) drawn[d.name] = d.value;
    label["drawn"] = drawn;
    label["seed"] = f.seeded ? json(f.seed) : json();
    if (f.automation.empty()) {
        label["automation"] = nullptr;
    } else {
        json points = json::array();
        for (const AutomationPoint& p : f.points) {
            char beats[48];
            std::snprintf(beats, sizeof beats, "%.17gb", p.time);
            points.push_back({{"time", p.beats ? json(beats) : json(p.time)},
                              {"parameter", p.parameter},
                              {"value", p.value},
                              {"shape", p.linear ? "linear" : "step"}});
        }
        label["automation"] = {
            {"file", f.automation}, {"sha256", textOrNull(f.automationSha256)}, {"points", points}};
    }
    label["job"] = textOrNull(f.job);
    return label.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace render
