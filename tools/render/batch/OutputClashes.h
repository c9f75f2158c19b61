// Outputs that two jobs write, or that are another job's input.
#pragma once

#include <vector>

#include "Manifest.h"

namespace render {

// Adds each job's problem for outputs that another job writes too, or that are another job's
// input; both lines are marked.
void markOutputClashes(std::vector<BatchJob>& jobs);

}  // namespace render
