// Reading the values a manifest and a rack share.
#include "FieldValues.h"

#include <cmath>
#include <cstdio>

namespace render::fields {

// Joins paths and reads whole numbers and parameter objects out of JSON for callers that report
// problems themselves: a failed check comes back as false or as a sentence, success as true or an
// empty string. readParams adds entries as it goes, so after a problem the list may already hold
// the ones before it.
std::string resolve(const std::string& folder, const std::string& path) {
    if (path.empty() || path[0] == '/' || folder.empty() || folder == ".") return path;
    return folder + "/" + path;
}

bool wholeNumber(const nlohmann::json& v, long long lo, long long hi, long long& out) {
    if (v.is_number_integer()) {
        // Tested while still unsigned: a value above the signed 64-bit range would turn negative
        // in the conversion below and could slip past the last test.
        if (v.is_number_unsigned() && v.get<unsigned long long>() > (unsigned long long)hi)
            return false;
        out = v.get<long long>();
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        // Written as a negated test so that NaN fails too.
        if (!(d >= double(lo) && d <= double(hi)) || std::floor(d) != d) return false;
        out = (long long)d;  // integral and in range: exact
    } else {
        return false;
    }
    return out >= lo && out <= hi;
}

std::string readParams(const nlohmann::json& v, const std::string& sourcePrefix,
                       std::vector<ParamAssignment>& params, bool draws) {
    if (!v.is_object()) return "must be an object of parameter names and values";
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key().empty()) return "a parameter name is empty";
        ParamAssignment p;
        p.name = it.key();
        if (it.value().is_object()) {
            if (!draws) return it.key() + ": must be a number (values are not drawn here)";
            const std::string text = it.value().dump();
            const std::string problem = readDistribution(text, p.dist);
            if (!problem.empty()) return it.key() + ": " + problem;
            p.source = sourcePrefix + it.key() + "=" + text;
            assignParam(params, p);
            continue;
        }
        if (!it.value().is_number() || !std::isfinite(it.value().get<double>()))
            return it.key() + ": " + describe(ParamProblem::BadValue);
        p.value = it.value().get<double>();
        char value[32];
        // Shortened to six significant digits for messages, 0.123456789 giving 0.123457; p.value
        // keeps the full number.
        std::snprintf(value, sizeof value, "%g", p.value);
        p.source = sourcePrefix + it.key() + "=" + value;  // where it came from
        assignParam(params, p);
    }
    return "";
}

}  // namespace render::fields
