// The VST 2.4 side of the LV2 host's closed loop, behind a header of plain types: the VST 2.4
// host and the instrument interface are not included into one file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Schedule.h"

namespace render::test {

// Every channel of a render, one after another, block by block.
struct Rendered {
    std::vector<std::vector<float>> channels;
    std::string error;
};

// Renders the blocks' events through the VST 2.4 host with these parameters (index, value):
// `frames` in all, the last block cut short where they end.
Rendered renderVst(const std::string& path, float rate, int32_t block,
                   const std::vector<std::pair<int, float>>& parameters,
                   const std::vector<std::vector<BlockEvent>>& blocks, uint64_t frames);

}  // namespace render::test
