// A recipe: a compact description of many jobs (songs, a count or a grid, parameter
// distributions, a seed, a name pattern) expanded into the lines of a JSON Lines manifest.
#pragma once

#include <string>
#include <vector>

namespace render {

struct Expansion {
    std::vector<std::string> lines;  // the manifest's lines, each one JSON object without "\n"
    std::string error;               // what is wrong with the recipe ("count: ..."); no lines then
};

// The manifest a recipe's text makes. Songs are looked for from `folder` (the recipe's) and
// written as the recipe gives them, so the manifest belongs beside the recipe. The same text
// and songs give the same lines, byte for byte.
Expansion expandRecipe(const std::string& text, const std::string& folder);

}  // namespace render
