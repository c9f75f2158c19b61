// The references of a batch's outputs: where each lies under the references folder, the check of
// an output against its reference, and the writing of references from the outputs.
#pragma once

#include <string>
#include <vector>

#include "Manifest.h"
#include "Report.h"

namespace render {

struct ReferenceSettings {
    std::string folder;   // empty: no references
    bool update = false;  // write the references instead of comparing with them
    double toleranceDb = -120.0;
};

// Each job's reference: the folder joined with the output as the manifest writes it, "." and
// ".." taken out. An absolute output, or one that climbs above the manifest's folder, has none
// and becomes the job's problem, as does a reference that is the output of a job (that job's
// own included, when the references folder is the manifest's). Indexes follow the jobs; empty
// for a job with a problem.
std::vector<std::string> placeReferences(std::vector<BatchJob>& jobs, const std::string& folder);

// Compares the job's output with its reference, or with update copies the output there (folders
// made as needed), into check. Returns the job's problem: "" when it passes.
std::string refereeOutput(const ReferenceSettings& settings, const std::string& reference,
                          const std::string& output, ReferenceCheck& check);

}  // namespace render
