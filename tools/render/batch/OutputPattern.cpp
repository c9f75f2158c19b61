// Output name patterns: read once, then a name made for each job.
#include "OutputPattern.h"

#include <cmath>
#include <cstdio>

namespace render {

using Piece = OutputPattern::Piece;
using ojson = nlohmann::ordered_json;

namespace {

// [0][width]d, as printf's %d takes them.
bool readFormat(const std::string& format, Piece& piece) {
    // "05d" gives zero and width 5, "5d" the width alone, and "d" a width of 0, which pads
    // nothing.
    std::size_t at = 0;
    if (at < format.size() && format[at] == '0') {
        piece.zero = true;
        ++at;
    }
    const std::size_t digits = at;
    // At most two digits are taken: in "100d" the third digit is left over and the test below
    // refuses the format.
    while (at < format.size() && format[at] >= '0' && format[at] <= '9' && at - digits < 2)
        piece.width = piece.width * 10 + (format[at++] - '0');
    // The length is compared first, so format[at] is read only when exactly one character is left;
    // an empty format fails here as well.
    if (at + 1 != format.size() || format[at] != 'd') return false;
    piece.whole = true;
    return true;
}

bool wholeValue(const ojson& v, long long& out) {
    const double d = v.get<double>();
    // Infinity passes the floor test and NaN fails it; the negated comparison refuses infinity.
    // Below 1e15 a double holds every whole number exactly, so 3.0 counts as 3 and the cast loses
    // nothing.
    if (std::floor(d) != d || !(std::fabs(d) < 1e15)) return false;
    out = (long long)d;  // integral and small: exact
    return true;
}

// With axes a and b the text ends in "{n} and the grid's {a}, {b}"; without a grid it stops at
// {n}.
std::string placeholderList(const std::vector<GridAxis>& grid) {
    std::string out = "the placeholders are {song}, {index}, {n}";
    for (std::size_t g = 0; g < grid.size(); ++g)
        out += (g == 0 ? " and the grid's {" : ", {") + grid[g].name + "}";
    return out;
}

std::string formatWhole(long long v, const Piece& p) {
    // The * takes the width from the argument before the value. A sign counts towards it: -3 with
    // width 5 becomes "-0003" when zero-filled.
    char text[96];
    std::snprintf(text, sizeof text, p.zero ? "%0*lld" : "%*lld", p.width, v);
    return text;
}

}  // namespace

// Splits the pattern into text and placeholder pieces in the order they stand. A returned problem
// leaves only the pieces read up to it, so name() is for a pattern whose read() returned "".
std::string OutputPattern::read(const std::string& pattern, const std::vector<GridAxis>& grid) {
    pieces_.clear();
    std::vector<Piece>& pieces = pieces_;
    Piece text;
    // Closes the text gathered so far. It must run before a placeholder is pushed and once at the
    // end, or text would be lost or land after the placeholder.
    auto flush = [&] {
        if (!text.text.empty()) pieces.push_back(text);
        text.text.clear();
    };
    std::size_t at = 0;
    while (at < pattern.size()) {
        const char c = pattern[at];
        const bool doubled = at + 1 < pattern.size() && pattern[at + 1] == c;
        // Doubled braces are taken before single ones, from the left: "{{{n}}}" gives a brace, the
        // placeholder {n} and a closing brace.
        if ((c == '{' || c == '}') && doubled) {
            text.text += c;
            at += 2;
            continue;
        }
        if (c == '}') return "an unmatched } (}} writes a brace)";
        if (c != '{') {
            text.text += c;
            ++at;
            continue;
        }
        const std::size_t close = pattern.find('}', at + 1);
        const std::size_t open = pattern.find('{', at + 1);
        // npos is the largest value, so a pattern with no further { passes the second test; a {
        // found before the } means this one was never closed.
        if (close == std::string::npos || open < close) return "an unmatched { ({{ writes a brace)";
        const std::string inside = pattern.substr(at + 1, close - at - 1);
        const std::string whole = "{" + inside + "}";
        const std::size_t colon = inside.find(':');
        // Without a colon the length is npos and the whole of the inside is the name.
        const std::string name = inside.substr(0, colon);
        Piece piece;
        if (name == "song") {
            piece.kind = Piece::Kind::Song;
        } else if (name == "index") {
            piece.kind = Piece::Kind::Index;
        } else if (name == "n") {
            piece.kind = Piece::Kind::Line;
        } else {
            // Grid names are looked up last, so an axis called song, index or n is not reachable
            // as a placeholder.
            piece.kind = Piece::Kind::Grid;
            while (piece.axis < grid.size() && grid[piece.axis].name != name) ++piece.axis;
            if (piece.axis == grid.size())
                return whole + ": unknown placeholder; " + placeholderList(grid);
        }
        if (colon != std::string::npos) {
            if (!readFormat(inside.substr(colon + 1), piece))
                return whole + ": unknown format; a whole number takes d, 5d or 05d";
            if (piece.kind == Piece::Kind::Song) return whole + ": a format is for numbers";
            long long n = 0;
            // A number format has to suit each value of the axis, so one such as 0.5 is refused
            // here, before a single name is made.
            if (piece.kind == Piece::Kind::Grid)
                for (const ojson& v : grid[piece.axis].values)
                    if (!wholeValue(v, n))
                        return whole + ": the grid's value " + v.dump() + " is not a whole number";
        }
        flush();
        pieces.push_back(piece);
        at = close + 1;
    }
    flush();
    return "";
}

// Joins the pieces for one job. A Grid piece holds only its axis number, so `grid` must be the one
// given to read(), and `at` needs a valid value index for each of its axes.
std::string OutputPattern::name(const std::string& song, long long index, long long n,
                                const std::vector<GridAxis>& grid,
                                const std::vector<std::size_t>& at) const {
    std::string name;
    for (const Piece& p : pieces_) {
        long long whole = 0;
        char value[32];
        switch (p.kind) {
            case Piece::Kind::Text:
                name += p.text;
                break;
            case Piece::Kind::Song:
                name += song;
                break;
            case Piece::Kind::Index:
                name += formatWhole(index, p);
                break;
            case Piece::Kind::Line:
                name += formatWhole(n, p);
                break;
            case Piece::Kind::Grid: {
                const ojson& v = grid[p.axis].values[at[p.axis]];
                if (p.whole && wholeValue(v, whole)) {
                    name += formatWhole(whole, p);
                } else {
                    // Without a format the value is written with %g, to six significant digits:
                    // 0.5 stays "0.5", 440.0 becomes "440" and 0.1234567 becomes "0.123457".
                    std::snprintf(value, sizeof value, "%g", v.get<double>());
                    name += value;
                }
                break;
            }
        }
    }
    return name;
}

}  // namespace render
