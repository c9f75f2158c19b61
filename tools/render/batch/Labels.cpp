// Labels to JSON.
#include "Labels.h"

#include <cmath>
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
    label["job"] = textOrNull(f.job);
    return label.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace render
