// Labels to JSON.
#include "Labels.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "FileOutput.h"

namespace render {

using json = nlohmann::ordered_json;

// Turns the facts about one rendered output into indented JSON and writes it beside that output.
// For a batch job, writeJobLabel gathers the facts from the job and its report record and parses
// the automation file for its points. It then calls writeLabel, which gets the text from labelText
// and hands it to writeWholeFile. The top-level keys are present in each label, with null standing
// for an empty text, so a consumer can rely on one shape.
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
    // A negative program, such as the default -1, becomes null, while program 0 is a real choice
    // and stays 0.
    label["program"] = f.program < 0 ? json() : json(f.program);
    label["preset"] = textOrNull(f.preset);
    label["preset_sha256"] = textOrNull(f.presetSha256);
    json applied = json::object();
    // JSON has no NaN or infinity, so a value that is not finite is written as null.
    for (const HeldParameter& p : f.applied)
        applied[p.name] = std::isfinite(p.value) ? json(double(p.value)) : json();
    label["params"] = applied;
    json drawn = json::object();
    for (const DrawnValue& d : f.drawn) drawn[d.name] = d.value;
    label["drawn"] = drawn;
    // Null tells a render with no drawn parameters apart from one drawn with seed 0.
    label["seed"] = f.seeded ? json(f.seed) : json();
    if (f.automation.empty()) {
        label["automation"] = nullptr;
    } else {
        json points = json::array();
        for (const AutomationPoint& p : f.points) {
            char beats[48];
            // Seventeen significant digits let a double be read back exactly. A time in beats
            // becomes text with a trailing b, so 4.5 beats gives "4.5b"; other times stay plain
            // numbers.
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
    // Without the replace handler, dump throws on text that is not valid UTF-8, which a file name
    // may hold.
    return label.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool writeLabel(const std::string& output, const LabelFacts& facts, std::string& error) {
    const std::string text = labelText(facts), path = labelPath(output);
    if (writeWholeFile(path, text.data(), text.size(), error)) return true;
    error = "cannot write the label " + path + ": " + error;
    return false;
}

std::string writeJobLabel(const BatchJob& job, const ReportRecord& r) {
    LabelFacts f;
    f.output = job.output;
    f.outputSha256 = r.sha256;
    f.song = job.input;
    f.songSha256 = r.inputSha256;
    f.pluginId = r.pluginId;
    f.pluginVersion = r.pluginVersion;
    f.pluginSha256 = r.pluginSha256;
    f.rate = r.rate;
    f.block = r.block;
    f.program = r.program;
    f.preset = job.presetText;
    f.presetSha256 = r.presetSha256;
    f.length = r.length;
    f.applied = r.parameters;
    f.seeded = r.seeded;
    f.seed = r.seed;
    f.drawn = r.drawn;
    f.job = r.job;
    f.automation = r.automation;
    f.automationSha256 = r.automationSha256;
    // A file that can no longer be read or parsed ends the call here, before any label is written.
    if (!job.settings.automation.empty()) {
        // The points as the file gives them, the file being the one the digest names.
        std::string text, error;
        AutomationProblem problem;
        if (!readWholeFile(job.settings.automation, text, error))
            return "cannot label the automation: " + job.settings.automation + ": " + error;
        if (!parseAutomation(text, job.settings.automation, f.points, problem))
            return "cannot label the automation: " + problem.where + ": " + problem.message;
    }
    std::string error;
    // The resolved path decides where the label goes, while the label's own text names the output
    // as the manifest wrote it.
    if (!writeLabel(job.outputPath, f, error)) return error;
    return "";
}

}  // namespace render
