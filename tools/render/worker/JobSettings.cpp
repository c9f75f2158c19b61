// NAME=VALUE and the parameters of a job.
#include "JobSettings.h"

#include <cmath>
#include <cstdlib>

#include "PluginName.h"

namespace render {

ParamProblem parseParam(const std::string& text, ParamAssignment& out, bool unit) {
    const auto eq = text.rfind('=');
    if (eq == std::string::npos || eq == 0) return ParamProblem::NotNameValue;
    const std::string value = text.substr(eq + 1);
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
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
        case ParamProblem::None:
            break;
    }
    return "";
}

bool takesUnitValues(const std::string& plugin) {
    return !namesLv2(plugin);
}

void assignParam(std::vector<ParamAssignment>& params, const ParamAssignment& p) {
    for (ParamAssignment& q : params)
        if (q.name == p.name) {
            q = p;
            return;
        }
    params.push_back(p);
}

}  // namespace render
