// A recipe's output name pattern: text with {song}, {index}, {n} and the grid's names as
// placeholders, whole numbers formatted as printf's %d takes a width ({index:05d}), {{ and }} as
// braces.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace render {

// A grid's parameter and its values, as the recipe writes them.
struct GridAxis {
    std::string name;
    std::vector<nlohmann::ordered_json> values;
};

class OutputPattern {
  public:
    // Reads the pattern against the grid's names; the problem in words, or "".
    std::string read(const std::string& pattern, const std::vector<GridAxis>& grid);
    // The output of a job: its song's name without folder and extension, its index among the
    // song's jobs, its line from 0, and the grid point (a value's index for each axis).
    std::string name(const std::string& song, long long index, long long n,
                     const std::vector<GridAxis>& grid, const std::vector<std::size_t>& at) const;

    // One part of a pattern: text, or a placeholder with its format.
    struct Piece {
        enum class Kind { Text, Song, Index, Line, Grid };
        Kind kind = Kind::Text;
        std::string text;
        std::size_t axis = 0;  // Grid: which
        bool whole = false;    // a "d" format: zero-filled or not, at least `width` wide
        bool zero = false;
        int width = 0;
    };

  private:
    std::vector<Piece> pieces_;
};

}  // namespace render
