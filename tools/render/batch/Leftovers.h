// The temporary files a killed run left beside its outputs (hidden names of the pattern the
// output's writing uses), found and removed by the next run of the same jobs.
#pragma once

#include <cstdint>
#include <vector>

#include "Manifest.h"

namespace render {

struct Leftovers {
    std::size_t files = 0;
    uint64_t bytes = 0;
};

// Only the temporary names of these jobs' own outputs are touched, so another batch writing
// other files in the same folders keeps its own.
Leftovers removeLeftovers(const std::vector<BatchJob>& jobs);

}  // namespace render
