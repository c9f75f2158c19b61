// The single render: `corvane-render [options] INPUT.mid OUTPUT.wav` and `--info`.
#pragma once

#include <string>

namespace cli {

// Where the default --plugin is looked for.
struct DefaultPlugin {
    std::string beside;     // the Corvane.so beside the tool
    std::string installed;  // the installed one
    std::string found;      // the first of them that exists; empty: neither
};

int renderMain(int argc, char** argv, const DefaultPlugin& plugin);

}  // namespace cli
