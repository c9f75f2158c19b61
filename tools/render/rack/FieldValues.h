// The values a manifest line and a rack part read alike: paths from the file's folder, whole
// numbers in a range, and an object of parameter names and values.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "JobSettings.h"

namespace render::fields {

// A relative path taken from `folder` ("." or none: as written).
std::string resolve(const std::string& folder, const std::string& path);

// A JSON number that is whole and from lo to hi.
bool wholeNumber(const nlohmann::json& v, long long lo, long long hi, long long& out);

// {"Cutoff": 0.5, ...} into `params` (a later name replaces an earlier one in its place), each
// named for messages as `sourcePrefix` + "Cutoff=0.5". The values must be finite numbers, or
// distributions ({"uniform": [0.2, 0.8]}) when `draws`; their range is the plug-in's, checked
// where it is known. The problem in words, or empty.
std::string readParams(const nlohmann::json& v, const std::string& sourcePrefix,
                       std::vector<ParamAssignment>& params, bool draws);

}  // namespace render::fields
