// Reading automation files, placing their points on frames, and the changes they make.
#include "Automation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>

#include "Timeline.h"

namespace render {

namespace {

using json = nlohmann::json;

bool endsWith(const std::string& text, const std::string& tail) {
    // The size test comes first because the subtraction is unsigned: for a text shorter than the
    // tail it would wrap round to a huge start and compare would throw.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A finite number, the whole text.
bool number(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it can't use, so the end must be the terminating zero:
    // "1.5x" fails. "1e999" is read to its end but gives infinity, which isfinite refuses.
    return end != nullptr && *end == 0 && std::isfinite(out);
}

// "1.5" (seconds) or "4b" (quarter notes); the problem in words, or empty.
std::string readTime(const std::string& text, AutomationPoint& p) {
    std::string digits = text;
    // The suffix is cut off before the number is read: "4b" sets beats and leaves "4", while a
    // lone "b" leaves an empty text that number() refuses.
    p.beats = !digits.empty() && digits.back() == 'b';
    if (p.beats) digits.pop_back();
    double t = 0.0;
    // strtod would take "inf", "nan" and hexadecimal; a time is a plain decimal number.
    const bool plain = digits.find_first_not_of("0123456789.eE+-") == std::string::npos;
    if (!plain || !number(digits, t) || t < 0.0)
        return "the time must be seconds (a number from 0) or beats (a number with a b "
               "suffix), not \"" +
               text + "\"";
    p.time = t;
    return "";
}

std::string readValue(const std::string& text, AutomationPoint& p) {
    const bool plain = text.find_first_not_of("0123456789.eE+-") == std::string::npos;
    if (!plain || !number(text, p.value)) return "the value must be a number, not \"" + text + "\"";
    return "";
}

std::string readShape(const std::string& text, AutomationPoint& p) {
    if (text.empty() || text == "step") return "";
    if (text == "linear") {
        p.linear = true;
        return "";
    }
    return "the shape must be step or linear, not \"" + text + "\"";
}

// One CSV line's fields; false when a quote is not closed.
bool csvFields(const std::string& line, std::vector<std::string>& fields) {
    fields.clear();
    std::size_t at = 0;
    for (;;) {
        std::string field;
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at < line.size() && line[at] == '"') {
            ++at;
            for (;;) {
                if (at >= line.size()) return false;
                // Inside quotes a comma is plain text and two quote marks in a row stand for one,
                // so "Mix ""A"", dry" is the single field Mix "A", dry. A quote mark on its own
                // ends the quoted part.
                if (line[at] == '"') {
                    if (at + 1 < line.size() && line[at + 1] == '"') {
                        field += '"';
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                field += line[at++];
            }
            // Only blanks may follow the closing quote.
            const std::size_t comma = line.find(',', at);
            const std::string rest =
                line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            if (!trimmed(rest).empty()) field += rest;
            at = comma == std::string::npos ? line.size() : comma;
        } else {
            const std::size_t comma = line.find(',', at);
            field = trimmed(
                line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            at = comma == std::string::npos ? line.size() : comma;
        }
        fields.push_back(field);
        // After a comma another field is always read, even an empty one: "1,Cutoff,0.5," gives
        // four fields, the last empty, which readShape takes as a step.
        if (at >= line.size()) return true;
        ++at;  // the comma
    }
}

bool parseCsv(const std::string& text, const std::string& name,
              std::vector<AutomationPoint>& points, AutomationProblem& problem) {
    std::size_t at = 0;
    int lineNumber = 0;
    bool first = true;
    std::vector<std::string> fields;
    // The text is cut at line feeds before quotes are looked at, so a quoted field can't run over
    // two lines.
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The trimmed copy only decides whether the line is skipped; csvFields gets the line
        // itself and trims the unquoted fields. A # makes a comment only as the first non-blank
        // character.
        const std::string content = trimmed(line);
        if (content.empty() || content[0] == '#') continue;
        const std::string where = name + ":" + std::to_string(lineNumber);
        auto refuse = [&](const std::string& message) {
            problem = {where, message};
            return false;
        };
        if (!csvFields(line, fields)) return refuse("a quoted value is not closed");
        // Only the first line with content can be the header. The same words further down are read
        // as a point and refused for their time.
        const bool header = first && fields.size() >= 3 && fields[0] == "time" &&
                            fields[1] == "parameter" && fields[2] == "value";
        first = false;
        if (header) {
            if (fields.size() > 4 || (fields.size() == 4 && fields[3] != "shape"))
                return refuse("the header must be time,parameter,value[,shape]");
            continue;
        }
        if (fields.size() < 3 || fields.size() > 4)
            return refuse("expected time,parameter,value[,shape], not " +
                          std::to_string(fields.size()) + " field" +
                          (fields.size() == 1 ? "" : "s"));
        AutomationPoint p;
        p.source = where;
        // Each later check runs only while bad is empty, so the leftmost wrong field is the one
        // reported.
        std::string bad = readTime(fields[0], p);
        if (bad.empty() && fields[1].empty()) bad = "the parameter's name is empty";
        p.parameter = fields[1];
        if (bad.empty()) bad = readValue(fields[2], p);
        if (bad.empty() && fields.size() == 4) bad = readShape(fields[3], p);
        if (!bad.empty()) return refuse(bad);
        points.push_back(std::move(p));
    }
    return true;
}

bool parseJson(const std::string& text, const std::string& name,
               std::vector<AutomationPoint>& points, AutomationProblem& problem) {
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) {
        problem = {name,
                   "must be a JSON array of points ({\"time\": ..., \"parameter\": ..., "
                   "\"value\": ...})"};
        return false;
    }
    for (std::size_t i = 0; i < doc.size(); ++i) {
        const json& item = doc[i];
        AutomationPoint p;
        p.source = name + ": item " + std::to_string(i + 1);
        auto refuse = [&](const std::string& message) {
            problem = {p.source, message};
            return false;
        };
        if (!item.is_object()) return refuse("must be an object");
        // Unknown names are refused before missing ones are looked for; a misspelled "shape" would
        // otherwise turn a ramp into a step without a word.
        for (auto it = item.begin(); it != item.end(); ++it)
            if (it.key() != "time" && it.key() != "parameter" && it.key() != "value" &&
                it.key() != "shape")
                return refuse(it.key() +
                              ": unknown field; a point has time, parameter, value "
                              "and shape");
        // The reads below use operator[] on a const object, which nlohmann leaves undefined for an
        // absent key, so the three fields must be known to exist first.
        for (const char* key : {"time", "parameter", "value"})
            if (!item.contains(key)) return refuse(std::string(key) + ": missing");
        const json& time = item["time"];
        std::string bad;
        if (time.is_number()) {
            p.time = time.get<double>();
            if (!(p.time >= 0.0) || !std::isfinite(p.time))
                bad = "the time must be seconds (a number from 0) or beats (a text like \"4b\")";
        } else if (time.is_string()) {
            bad = readTime(time.get<std::string>(), p);
        } else {
            bad = "the time must be seconds (a number from 0) or beats (a text like \"4b\")";
        }
        if (bad.empty()) {
            if (!item["parameter"].is_string() || item["parameter"].get<std::string>().empty())
                bad = "the parameter must be a non-empty text";
            else
                p.parameter = item["parameter"].get<std::string>();
        }
        if (bad.empty()) {
            if (!item["value"].is_number())
                bad = "the value must be a number";
            else
                p.value = item["value"].get<double>();
        }
        if (bad.empty() && item.contains("shape")) {
            if (!item["shape"].is_string())
                bad = "the shape must be step or linear";
            else
                bad = readShape(item["shape"].get<std::string>(), p);
        }
        if (!bad.empty()) return refuse(bad);
        points.push_back(std::move(p));
    }
    return true;
}

}  // namespace

bool parseAutomation(const std::string& text, const std::string& name,
                     std::vector<AutomationPoint>& points, AutomationProblem& problem) {
    // The list is refilled from empty. On failure it may still hold the points read before the bad
    // one, so its contents count only when the result is true.
    points.clear();
    if (text.find('\0') != std::string::npos) {
        problem = {name, "is not a text file"};
        return false;
    }
    if (endsWith(name, ".json")) return parseJson(text, name, points, problem);
    // A spreadsheet's UTF-8 byte-order mark is not part of the first field.
    const bool mark = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    return parseCsv(mark ? text.substr(3) : text, name, points, problem);
}

bool placeAutomation(std::vector<AutomationPoint>& points, const MidiSong& song, uint32_t rate,
                     AutomationProblem& problem) {
    const Timeline timeline(song, rate);
    for (AutomationPoint& p : points) {
        if (p.beats) {
            if (song.division.smpte) {
                problem = {p.source,
                           "a time in beats needs a song timed in quarter notes; this one's "
                           "time division is SMPTE (give the time in seconds)"};
                return false;
            }
            p.frame = timeline.frameOfQuarters(p.time);
        } else {
            // Adding a half before the floor rounds halves up: 0.5 s at a rate of 11025 is 5512.5
            // frames and becomes 5513.
            const double frame = std::floor(p.time * double(rate) + 0.5);
            // Converting a double beyond the range of uint64_t is undefined, so anything from
            // 1.8e19, a little below 2^64, becomes the largest frame. automationChanges sets no
            // change there, as no end can lie above it.
            p.frame = frame < 1.8e19 ? uint64_t(frame) : UINT64_MAX;
        }
    }
    // Sorting has to wait until every point has a frame, since seconds and beats can't be compared
    // before that. It also makes the check below go by song time and not by the order of the
    // lines.
    std::stable_sort(
        points.begin(), points.end(),
        [](const AutomationPoint& a, const AutomationPoint& b) { return a.frame < b.frame; });
    std::vector<std::string> seen;
    for (const AutomationPoint& p : points) {
        const bool earlier = std::find(seen.begin(), seen.end(), p.parameter) != seen.end();
        if (p.linear && !earlier) {
            problem = {p.source, "a linear ramp needs an earlier point of " + p.parameter};
            return false;
        }
        if (!earlier) seen.push_back(p.parameter);
    }
    return true;
}

std::vector<ParameterChange> automationChanges(const std::vector<AutomationPoint>& points,
                                               const std::vector<int32_t>& indices, uint64_t end,
                                               uint64_t spacing) {
    struct Last {
        uint64_t frame;
        double value;
    };
    // Keyed by slot and not by name, so points that name one parameter in two ways still share one
    // ramp.
    std::map<int32_t, Last> last;  // the latest point of each slot
    std::vector<ParameterChange> changes;
    // indices is matched to points by position, so it has to follow the order that
    // placeAutomation's sort leaves them in.
    for (std::size_t i = 0; i < points.size() && i < indices.size(); ++i) {
        const AutomationPoint& p = points[i];
        const int32_t index = indices[i];
        const auto before = last.find(index);
        // A linear point on the same frame as the one before it has no span to divide by and acts
        // as a step. A ramp that would start at or after end is skipped whole.
        if (p.linear && before != last.end() && p.frame > before->second.frame &&
            before->second.frame < end) {
            const uint64_t f0 = before->second.frame;
            const double v0 = before->second.value, span = double(p.frame - f0);
            // The previous point has already set f0, so the ramp begins one spacing later; spacing
            // must be above zero or f would never move. From 0 at frame 0 to 1 at frame 100 with a
            // spacing of 32, this sets 0.32, 0.64 and 0.96 at frames 32, 64 and 96, and the push
            // after the loop sets 1 at frame 100.
            for (uint64_t f = f0 + spacing; f < p.frame && f < end; f += spacing)
                changes.push_back({f, index, float(v0 + (p.value - v0) * double(f - f0) / span)});
        }
        if (p.frame < end) changes.push_back({p.frame, index, float(p.value)});
        last[index] = {p.frame, p.value};
    }
    // Ramps of different slots are built one after the other but can overlap in time, so the list
    // has to be merged by frame. A stable sort keeps changes on one frame in the order of their
    // points.
    std::stable_sort(
        changes.begin(), changes.end(),
        [](const ParameterChange& a, const ParameterChange& b) { return a.frame < b.frame; });
    return changes;
}

}  // namespace render
