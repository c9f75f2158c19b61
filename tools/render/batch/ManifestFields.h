// The fields a manifest line may set, shared by the JSON Lines and the CSV reader.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "Manifest.h"

namespace render::manifest {

bool knownField(const std::string& name);
std::string fieldList();  // "input, output, ..."

// JSON text; a key given twice in one object (which the JSON reader would keep the last of) is
// named in `twice`, the path to it included ("params.Cutoff").
nlohmann::json parseObject(const std::string& text, std::string& twice);

// Text as CSV gives it, made into the value the JSON form would hold.
nlohmann::json fromText(const std::string& field, const std::string& text, std::string& problem);
// Sets one field of the job; returns the problem, or "" when the value is good. Relative paths
// are taken from folder.
std::string apply(BatchJob& job, const std::string& field, const nlohmann::json& v,
                  const std::string& folder);
// A job of this line with the defaults, and the job once its fields are read.
BatchJob fresh(int line, const JobSettings& defaults);
void finish(BatchJob& job);
bool endsWith(const std::string& text, const std::string& tail);

// Reads CSV with a header row into out.
void parseCsv(const std::string& text, const std::string& folder, const JobSettings& defaults,
              Manifest& out);

}  // namespace render::manifest
