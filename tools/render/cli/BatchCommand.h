// `corvane-render batch ...`: the batch's command line.
#pragma once

#include "RenderCommand.h"

namespace cli {

// argv[0] is "batch".
int batchMain(int argc, char** argv, const DefaultPlugin& plugin);

}  // namespace cli
