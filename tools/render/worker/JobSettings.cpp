// NAME=VALUE and the parameters of a job.
#include "JobSettings.h"

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "PluginName.h"
#include "Sha256.h"

namespace render {

// Writes `out` only on the paths that return None, so a refused text leaves the caller's
// assignment as it was.
ParamProblem parseParam(const std::string& text, ParamAssignment& out, bool unit,
                        std::string* detail) {
    // Splitting at the last '=' lets a name hold one: "A=B=0.5" gives the name "A=B" and the value
    // 0.5. An '=' at position 0 would mean an empty name and is refused.
    const auto eq = text.rfind('=');
    if (eq == std::string::npos || eq == 0) return ParamProblem::NotNameValue;
    const std::string value = text.substr(eq + 1);
    if (!value.empty() && value[0] == '{') {
        // Read into a local, since readDistribution() may have filled part of it by the time it
        // finds a problem.
        Distribution d;
        const std::string problem = readDistribution(value, d);
        if (!problem.empty()) {
            if (detail != nullptr) *detail = problem;
            return ParamProblem::BadDistribution;
        }
        if (unit && !fitsRange(d, 0.0, 1.0)) return ParamProblem::DistNotUnit;
        out.name = text.substr(0, eq);
        out.value = 0.0;
        out.dist = d;
        out.source = text;
        return ParamProblem::None;
    }
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    // strtod turns an empty text into 0 with `end` at the terminator, so emptiness needs its own
    // test. `*end != 0` refuses trailing characters, as in "0.5x", and isfinite() refuses the
    // "nan" and "inf" that strtod accepts.
    if (value.empty() || end == nullptr || *end != 0 || !std::isfinite(v))
        return ParamProblem::BadValue;
    if (unit && !(v >= 0.0 && v <= 1.0)) return ParamProblem::NotUnit;
    out.name = text.substr(0, eq);
    out.value = v;
    out.source = text;
    return ParamProblem::None;
}

std::string describe(ParamProblem problem) {
    switch (problem) {
        case ParamProblem::NotNameValue:
            return "expected NAME=VALUE";
        case ParamProblem::BadValue:
            return "the value must be a number";
        case ParamProblem::NotUnit:
            return "the value must be a number from 0 to 1";
        case ParamProblem::DistNotUnit:
            return "the values drawn must lie from 0 to 1 (for a normal distribution: its mean)";
        case ParamProblem::BadDistribution:
            return "not a distribution";
        case ParamProblem::None:
            break;
    }
    return "";
}

// On a problem `d` may already hold the new kind and some of the arguments; use it only when the
// returned text is empty.
std::string readDistribution(const std::string& text, Distribution& d) {
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // test catches.
    const nlohmann::json v = nlohmann::json::parse(text, nullptr, false);
    const char* expected =
        "expected a number or one of {\"uniform\": [low, high]}, {\"choice\": [values]}, "
        "{\"normal\": [mean, sd]}, {\"log_uniform\": [low, high]}";
    if (v.is_discarded() || !v.is_object() || v.size() != 1) return expected;
    d.kind = distributionKind(v.begin().key());
    if (d.kind == Distribution::Kind::None) return expected;
    const nlohmann::json& args = v.begin().value();
    if (!args.is_array()) return v.begin().key() + ": expected a list of numbers";
    d.args.clear();
    for (const nlohmann::json& a : args) {
        if (!a.is_number()) return v.begin().key() + ": expected a list of numbers";
        d.args.push_back(a.get<double>());
    }
    return checkDistribution(d);
}

std::string distributionText(const Distribution& d) {
    return nlohmann::json{{distributionName(d.kind), d.args}}.dump();
}

bool drawsParams(const std::vector<ParamAssignment>& params) {
    for (const ParamAssignment& p : params)
        if (p.dist.kind != Distribution::Kind::None) return true;
    return false;
}

// The newline keeps seed and content apart: seed 1 with content "23" and seed 12 with content "3"
// hash different texts. The first 16 hex digits are 64 bits, exactly a uint64_t. Changing the
// prefix or the layout changes the seed of every job that relies on it.
uint64_t contentSeed(uint64_t runSeed, const std::string& content) {
    const std::string digest =
        sha256Hex("corvane-render seed " + std::to_string(runSeed) + "\n" + content);
    return std::strtoull(digest.substr(0, 16).c_str(), nullptr, 16);
}

bool takesUnitValues(const std::string& plugin) {
    return !namesLv2(plugin);
}

// Replacing in place keeps the order of first mention: A=0.1, B=0.2, A=0.9 leaves A=0.9, B=0.2. A
// list built only through here holds each name once.
void assignParam(std::vector<ParamAssignment>& params, const ParamAssignment& p) {
    for (ParamAssignment& q : params)
        if (q.name == p.name) {
            q = p;
            return;
        }
    params.push_back(p);
}

}  // namespace render
