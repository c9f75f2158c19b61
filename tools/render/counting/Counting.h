// Counting the allocations and locks of the calling thread between begin() and end(), for the
// check of a plug-in's processing calls.
#pragma once

#include <cstdint>

namespace render::counting {

struct Counts {
    uint64_t allocations = 0, frees = 0, locks = 0;
};

// False where nothing can be counted (a build whose sanitizer owns the allocator).
bool available();
void begin();
Counts end();

}  // namespace render::counting
