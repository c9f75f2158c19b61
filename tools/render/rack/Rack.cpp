// Reading a rack file.
#include "Rack.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "FieldValues.h"
#include "FileOutput.h"
#include "PluginName.h"

namespace render {

namespace {

using json = nlohmann::json;

// Turns the text of a rack file into checked parts, or builds a rack from the channels a song
// uses. readRackFile loads the text and hands it to parseRack, which copies the base settings into
// each part and passes its fields to apply; apply checks the value, stores it and answers with a
// problem or an empty string, and parseRack puts the part and field in front. Parsing stops at the
// first problem, leaving in the rack just the parts completed before it. The table only feeds an
// error text: a new field needs an entry and a branch in apply.
const char* const kPartFields[] = {
    "name",    "channels",    "tracks",  "programs", "plugin",          "params",    "preset",
    "program", "input_audio", "gain_db", "pan",      "program_changes", "automation"};

std::string fieldList() {
    std::string text;
    for (const char* f : kPartFields) text += (text.empty() ? "" : ", ") + std::string(f);
    return text;
}

// A list of whole numbers from lo to hi.
std::string numbers(const json& v, long long lo, long long hi, std::vector<int>& out) {
    const std::string want =
        "must be a list of whole numbers from " + std::to_string(lo) + " to " + std::to_string(hi);
    if (!v.is_array() || v.empty()) return want;
    for (const json& item : v) {
        long long n = 0;
        if (!fields::wholeNumber(item, lo, hi, n)) return want;
        out.push_back(int(n));
    }
    return "";
}

std::string text(const json& v, std::string& out) {
    if (!v.is_string() || v.get<std::string>().empty()) return "must be a non-empty text";
    out = v.get<std::string>();
    // JSON can carry a zero character inside a text, and a C file call would take the name as
    // ending there.
    if (out.find('\0') != std::string::npos) return "holds a zero byte";
    return "";
}

// One field of a part; the problem in words, or empty.
std::string apply(RackPart& part, const std::string& field, const json& v,
                  const std::string& folder) {
    JobSettings& s = part.settings;
    if (field == "name") {
        const std::string problem = text(v, part.name);
        if (!problem.empty()) return problem;
        // text() has refused an empty name, so name[0] exists. The leading dot also rules out "."
        // and "..", which with the ban on '/' keeps the stem inside its folder.
        if (part.name.find('/') != std::string::npos || part.name[0] == '.' ||
            part.name.size() > 200)
            return part.name +
                   " is not a plain file name (no '/', not starting with '.', at most 200 "
                   "bytes), which it must be: it names the part's stem";
        return "";
    }
    if (field == "channels") return numbers(v, 1, 16, part.selector.channels);
    if (field == "programs") return numbers(v, 1, 128, part.selector.programs);
    if (field == "tracks") {
        const std::string want =
            "must be a list of track names (texts) and numbers (from 1, in the file's order)";
        if (!v.is_array() || v.empty()) return want;
        // The JSON type decides: "4" in quotes is a track called 4, a bare 4 is track number 4.
        for (const json& item : v) {
            long long n = 0;
            if (item.is_string() && !item.get<std::string>().empty())
                part.selector.trackNames.push_back(item.get<std::string>());
            else if (fields::wholeNumber(item, 1, 65535, n))
                part.selector.trackNumbers.push_back(int(n));
            else
                return want;
        }
        return "";
    }
    if (field == "automation") {
        const std::string problem = text(v, s.automation);
        // Resolved only after text() accepts it, against the rack's folder: "fade.json" in a rack
        // under songs becomes songs/fade.json.
        if (problem.empty()) s.automation = fields::resolve(folder, s.automation);
        return problem;
    }
    if (field == "plugin" || field == "preset" || field == "input_audio") {
        std::string value;
        const std::string problem = text(v, value);
        if (!problem.empty()) return problem;
        // A URI (an LV2 plug-in or preset) stays as written; a path is the rack's folder's.
        const std::string resolved = hasUriScheme(value) ? value : fields::resolve(folder, value);
        (field == "plugin" ? s.plugin : field == "preset" ? s.preset : s.inputAudio) = resolved;
        return "";
    }
    if (field == "program") {
        long long n = 0;
        if (!fields::wholeNumber(v, 0, 1 << 30, n)) return "must be a whole number from 0";
        s.program = int(n);
        return "";
    }
    // The name is already set here because parseRack applies it before the other fields; false
    // refuses distributions, so each value is one number.
    if (field == "params")
        return fields::readParams(v, "part " + part.name + ": ", s.params, false);
    if (field == "gain_db") {
        if (!v.is_number() || !(v.get<double>() >= -200.0 && v.get<double>() <= 60.0))
            return "must be a number of decibels from -200 to 60";
        part.gainDb = v.get<double>();
        return "";
    }
    if (field == "pan") {
        if (!v.is_number() || !(v.get<double>() >= -1.0 && v.get<double>() <= 1.0))
            return "must be a number from -1 (left) to 1 (right)";
        part.pan = v.get<double>();
        return "";
    }
    if (field == "program_changes") {
        if (!v.is_string() || (v.get<std::string>() != "midi" && v.get<std::string>() != "host"))
            return "must be midi (they reach the plug-in as MIDI) or host (they select its "
                   "program)";
        part.selector.programChangesToHost = v.get<std::string>() == "host";
        return "";
    }
    return "unknown field; a part's fields are " + fieldList();
}

}  // namespace

bool parseRack(const std::string& text, const std::string& folder, const JobSettings& base,
               Rack& rack, std::string& error) {
    rack = Rack{};
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception&) {
        error = "not valid JSON";
        return false;
    }
    // The order matters: doc["parts"] on an object without that key would insert a null, so
    // contains comes first.
    if (!doc.is_object() || !doc.contains("parts") || !doc["parts"].is_array() ||
        doc["parts"].empty()) {
        error = "must be an object with a non-empty list \"parts\"";
        return false;
    }
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.key() != "parts") {
            error = it.key() + ": unknown field; a rack has \"parts\" only";
            return false;
        }
    std::set<std::string> names;
    const json& parts = doc["parts"];
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string where = "parts[" + std::to_string(i) + "]";
        if (!parts[i].is_object()) {
            error = where + ": must be an object";
            return false;
        }
        RackPart part;
        // Everything but parameters and automation is inherited: a part without a plugin field
        // keeps the base's plug-in. Those two are emptied, so that a part has only the ones its
        // own fields give.
        part.settings = base;
        part.settings.params.clear();
        part.settings.automation.clear();
        // The name first, so that every later problem can say whose it is.
        if (!parts[i].contains("name")) {
            error = where + ": name: missing";
            return false;
        }
        // nlohmann::json walks keys in sorted order, so channels or gain_db would come before
        // name; the first round takes the name alone, the second the rest.
        for (const bool nameRound : {true, false})
            for (auto it = parts[i].begin(); it != parts[i].end(); ++it) {
                if ((it.key() == "name") != nameRound) continue;
                const std::string problem = apply(part, it.key(), it.value(), folder);
                if (!problem.empty()) {
                    error = where + (nameRound ? "" : " (" + part.name + ")") + ": " + it.key() +
                            ": " + problem;
                    return false;
                }
            }
        // The set compares whole names exactly; a repeat would put two stems on one path.
        if (!names.insert(part.name).second) {
            error = where + ": name: " + part.name + " is the name of an earlier part";
            return false;
        }
        // Left until all fields are applied, because params sorts before plugin, and the plug-in
        // that decides the range may not be set yet when the values are read.
        if (takesUnitValues(part.settings.plugin))
            for (const ParamAssignment& p : part.settings.params)
                if (!(p.value >= 0.0 && p.value <= 1.0)) {
                    error = where + " (" + part.name + "): params: " + p.name + ": " +
                            describe(ParamProblem::NotUnit);
                    return false;
                }
        rack.parts.push_back(std::move(part));
    }
    return true;
}

// The limit is 16777216 bytes. When reading fails parseRack is not called, so rack keeps what it
// held and error is the read's.
bool readRackFile(const std::string& path, const JobSettings& base, Rack& rack, std::string& text,
                  std::string& error) {
    return readWholeFile(path, text, error, std::size_t(16) << 20) &&
           parseRack(text, folderOf(path), base, rack, error);
}

Rack rackByChannel(const MidiSong& song, const JobSettings& base) {
    // A channel message's low four bits are its channel from 0: status 0x99 gives 9, marks used[9]
    // and becomes the part channel-10.
    bool used[16] = {};
    for (const ChannelEvent& e : song.events) used[e.bytes[0] & 0x0F] = true;
    Rack rack;
    // Parts come out in channel order, not in order of appearance, and a song without events gives
    // an empty rack.
    for (int c = 0; c < 16; ++c) {
        if (!used[c]) continue;
        RackPart part;
        char name[32];
        std::snprintf(name, sizeof name, "channel-%02d", c + 1);
        part.name = name;
        part.selector.channels = {c + 1};
        // Unlike parseRack's parts, these keep the base's parameters and automation.
        part.settings = base;
        rack.parts.push_back(std::move(part));
    }
    return rack;
}

std::string describeSelector(const PartSelector& s) {
    if (s.takesAll()) return "what no other part takes";
    std::string text;
    // Appends one group, or nothing for an empty list. Channels 2 and 3 with a track named Bass
    // and track 4 give: channels 2, 3; tracks "Bass", 4.
    auto add = [&](const char* kind, const std::vector<std::string>& items) {
        if (items.empty()) return;
        text += (text.empty() ? "" : "; ") + std::string(kind) + " ";
        for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
    };
    std::vector<std::string> channels, tracks, programs;
    for (int c : s.channels) channels.push_back(std::to_string(c));
    // Quoted so that a track named 4 reads differently from track number 4.
    for (const std::string& n : s.trackNames) tracks.push_back("\"" + n + "\"");
    for (int n : s.trackNumbers) tracks.push_back(std::to_string(n));
    for (int p : s.programs) programs.push_back(std::to_string(p));
    add(channels.size() == 1 ? "channel" : "channels", channels);
    add(tracks.size() == 1 ? "track" : "tracks", tracks);
    add(programs.size() == 1 ? "program" : "programs", programs);
    if (s.programChangesToHost) text += "; program changes select its program";
    return text;
}

}  // namespace render
