// Expanding a recipe: every song times every grid point times the count, in that order, each
// job a manifest line with its output named by the recipe's pattern.
#include "Recipe.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "FieldValues.h"
#include "FileOutput.h"
#include "JobSettings.h"
#include "ManifestFields.h"
#include "OutputPattern.h"
#include "Random.h"

namespace render {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;  // keys in the order the recipe writes them

// As many jobs as a manifest the batch reads may hold (and as --shard counts).
constexpr long long kMostJobs = 1000000;
// Line seeds stay in the range a recipe's own seed has, so each is a seed every reader takes.
constexpr uint64_t kSeedMask = 0x7fffffffffffffffULL;

// Used for the error text alone; readRecipe() compares the keys itself, so a new key has to be
// added in both places.
const char* const kRecipeKeys[] = {"songs", "count", "grid", "params", "seed", "output"};

// Manifest fields a recipe may not give: it makes them itself, or they belong to one job.
bool ownOrPerJob(const std::string& key) {
    // readRecipe() handles output, params and seed before it asks here, so in practice this turns
    // input, rack and stems into unknown keys.
    for (const char* k : {"input", "output", "rack", "stems", "params", "seed"})
        if (key == k) return true;
    return false;
}

// Lists the recipe's own keys, then the manifest's fields with those it may not give left out, so
// the message follows the manifest when a field is added there.
std::string keyList() {
    std::string out;
    for (const char* k : kRecipeKeys) out += std::string(out.empty() ? "" : ", ") + k;
    const std::string fields = manifest::fieldList();
    std::size_t at = 0;
    while (at < fields.size()) {
        // The field list is one text joined by ", ". For the last field, end is the text's size,
        // and end + 2 then ends the loop.
        std::size_t end = fields.find(", ", at);
        if (end == std::string::npos) end = fields.size();
        const std::string field = fields.substr(at, end - at);
        if (!ownOrPerJob(field)) out += ", " + field;
        at = end + 2;
    }
    return out;
}

struct Song {
    std::string written;  // as the manifest line gives it
    std::string stem;     // its name without folder and extension, for {song}
};

std::string stemOf(const std::string& path) {
    const std::string base = baseOf(path);
    // Only the last extension goes: "a.b.mid" gives "a.b". A name whose sole dot comes first is
    // kept whole, so the stem does not become empty.
    const std::size_t dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

bool isMidiName(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;  // hidden, as a shell's *.mid leaves them
    // Lowered for ASCII letters only, which is enough for SONG.MID to count.
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return manifest::endsWith(lower, ".mid") || manifest::endsWith(lower, ".midi");
}

// dump() throws on text that is not UTF-8, and each job's line is dumped at the end of the
// expansion. Names from a folder are raw bytes, so they are tried here, where the problem can
// still be told in words.
bool validUtf8(const std::string& text) {
    try {
        (void)ojson(text).dump();
        return true;
    } catch (const ojson::exception&) {
        return false;
    }
}

// A folder's MIDI files, by name bytewise, written as FOLDER/NAME.
std::string listFolder(const std::string& given, const std::string& folder,
                       std::vector<Song>& songs) {
    if (given.empty()) return "must not be empty";
    // The names keep the folder as the recipe gives it: "midi//" and "midi" both give
    // "midi/a.mid", "." gives "a.mid", and "/" stays a single slash.
    std::string prefix = given;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    prefix = prefix == "." ? "" : prefix == "/" ? "/" : prefix + "/";
    // The resolved path is for opening the folder only; what goes into the lines is built from the
    // prefix.
    const std::string path = fields::resolve(folder, given);
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return given + (errno == ENOENT ? ": no such folder"
                        : errno == ENOTDIR
                            ? ": not a folder"
                            : ": cannot read the folder: " + std::string(std::strerror(errno)));
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isMidiName(name)) continue;
        struct stat info {};
        // stat follows links, so a link to a MIDI file is taken. A folder named x.mid or a link
        // that leads nowhere is passed over without an error.
        if (stat((path + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            names.push_back(name);
    }
    closedir(dir);
    if (names.empty()) return given + ": the folder holds no .mid or .midi file";
    // readdir gives no fixed order. Sorting keeps the lines, and with them the indexes and seeds,
    // the same from run to run.
    std::sort(names.begin(), names.end());  // char_traits<char> compares bytes as unsigned
    for (const std::string& name : names) {
        if (!validUtf8(name))
            return prefix + name + ": the name is not UTF-8 text, which a manifest cannot hold";
        songs.push_back({prefix + name, stemOf(name)});
    }
    return "";
}

// A text is a folder to list and an array is taken file by file, in the order given and with
// repeats kept.
std::string readSongs(const ojson& v, const std::string& folder, std::vector<Song>& songs) {
    if (v.is_string()) return listFolder(v.get<std::string>(), folder, songs);
    if (!v.is_array()) return "must be a list of MIDI files or the name of a folder of them";
    if (v.empty()) return "the list is empty";
    for (const ojson& item : v) {
        if (!item.is_string() || item.get<std::string>().empty())
            return "must be a list of MIDI files (non-empty texts)";
        const std::string given = item.get<std::string>();
        // c_str() would end at the zero byte, so stat would look at a shorter name than the one
        // the line carries.
        if (given.find('\0') != std::string::npos) return "a name holds a zero byte";
        struct stat info {};
        if (stat(fields::resolve(folder, given).c_str(), &info) != 0)
            return given +
                   (errno == ENOENT ? ": no such file" : ": " + std::string(std::strerror(errno)));
        if (S_ISDIR(info.st_mode)) return given + ": is a folder, not a MIDI file";
        songs.push_back({given, stemOf(given)});
    }
    return "";
}

std::string readGrid(const ojson& v, std::vector<GridAxis>& grid) {
    if (!v.is_object()) return "must be an object of parameter names and lists of values";
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key().empty()) return "a parameter name is empty";
        const ojson& list = it.value();
        // Starts false for anything but a filled array, and the loop can only turn it false, so a
        // single value in place of a list is refused too.
        bool numbers = list.is_array() && !list.empty();
        for (const ojson& x : list) numbers = numbers && x.is_number();
        if (!numbers) return it.key() + ": must be a non-empty list of numbers";
        // The values stay JSON as parsed, so a whole number is still written as one in the job's
        // line. The axes keep the recipe's order, which decides which varies fastest.
        grid.push_back({it.key(), std::vector<ojson>(list.begin(), list.end())});
    }
    return "";
}

// The recipe names what is wrong with the key itself; the arguments are read as a manifest
// reads them.
std::string readRecipeDistribution(const ojson& v) {
    // Also keeps the line below from asking an empty object for its first key.
    if (v.size() != 1)
        return "a distribution is an object of one key, such as {\"uniform\": [0, 1]}";
    if (distributionKind(v.begin().key()) == Distribution::Kind::None)
        return "unknown distribution " + v.begin().key() +
               "; the distributions are uniform, choice, normal and log_uniform";
    // Read only to find a problem and then thrown away: each line carries the distribution itself,
    // not a value drawn from it.
    Distribution d;
    return readDistribution(v.dump(), d);
}

std::string readParams(const ojson& v, std::vector<std::pair<std::string, ojson>>& params) {
    if (!v.is_object()) return "must be an object of parameter names and values or distributions";
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key().empty()) return "a parameter name is empty";
        if (it.value().is_object()) {
            const std::string problem = readRecipeDistribution(it.value());
            if (!problem.empty()) return it.key() + ": " + problem;
        } else if (!it.value().is_number()) {
            return it.key() +
                   ": must be a number or a distribution ({\"uniform\": [low, high]}, "
                   "{\"choice\": [values]}, {\"normal\": [mean, sd]} or "
                   "{\"log_uniform\": [low, high]})";
        }
        params.emplace_back(it.key(), it.value());
    }
    return "";
}

struct Expanded {
    std::vector<Song> songs;
    // Without a count, each song makes one job for each grid point.
    long long count = 1;
    std::vector<GridAxis> grid;
    std::vector<std::pair<std::string, ojson>> params;
    std::vector<std::pair<std::string, ojson>> copied;  // manifest fields, in the recipe's order
    // Tells a seed of 0 from no seed at all; without one the lines have no seed field.
    bool seeded = false;
    uint64_t seed = 0;
    std::string output;
};

// The recipe's keys read and checked; the problem, or "".
std::string readRecipe(const ojson& recipe, const std::string& folder, Expanded& r) {
    bool haveSongs = false, haveOutput = false;
    for (auto it = recipe.begin(); it != recipe.end(); ++it) {
        const std::string& key = it.key();
        const ojson& v = it.value();
        std::string problem;
        if (key == "songs") {
            haveSongs = true;
            problem = readSongs(v, folder, r.songs);
        } else if (key == "count") {
            // Dumped and parsed again because the recipe is held as ordered JSON and the
            // manifest's readers take the plain kind.
            if (!fields::wholeNumber(json::parse(v.dump()), 1, kMostJobs, r.count))
                problem = "must be a whole number from 1 to " + std::to_string(kMostJobs);
        } else if (key == "grid") {
            problem = readGrid(v, r.grid);
        } else if (key == "params") {
            problem = readParams(v, r.params);
        } else if (key == "seed") {
            long long seed = 0;
            // A float at 2^63 would pass the range check and not fit.
            const bool fits = !v.is_number_float() || v.get<double>() < 0x1p63;
            if (!fits || !fields::wholeNumber(json::parse(v.dump()), 0, INT64_MAX, seed))
                problem = "must be a whole number from 0 to " + std::to_string(INT64_MAX);
            r.seeded = true;
            r.seed = uint64_t(seed);
        } else if (key == "output") {
            haveOutput = true;
            if (!v.is_string() || v.get<std::string>().empty())
                problem = "must be a non-empty text, a name pattern such as {song}-{index:05d}.wav";
            else
                r.output = v.get<std::string>();
        } else if (manifest::knownField(key) && !ownOrPerJob(key)) {
            BatchJob scratch;  // the manifest's own check of the value
            problem = manifest::apply(scratch, key, json::parse(v.dump()), folder);
            r.copied.emplace_back(key, v);
        } else {
            problem = "unknown key; the keys are " + keyList();
        }
        // The first problem ends the reading, so at most one is told at a time, with its key in
        // front.
        if (!problem.empty()) return key + ": " + problem;
    }
    if (!haveSongs) return "songs: missing (a list of MIDI files, or a folder of them)";
    if (!haveOutput) return "output: missing (a name pattern such as {song}-{index:05d}.wav)";
    // Checked after the loop because grid and params may come in either order. A name in both
    // would have its grid value overwritten by the fixed one when the line is made, while the
    // output name still showed the grid's.
    for (const auto& p : r.params)
        for (const GridAxis& g : r.grid)
            if (g.name == p.first) return "params: " + p.first + ": also in the grid; give it once";
    return "";
}

}  // namespace

// Goes from text to manifest lines in stages: the JSON is checked, the keys are read, the pattern
// is read against the grid, the jobs are counted, and then the lines are made. The pattern comes
// after readRecipe() because it needs the whole grid, whatever the order of the keys. The result
// holds either an error or the lines.
Expansion expandRecipe(const std::string& text, const std::string& folder) {
    Expansion out;
    std::string twice;
    const json checked = manifest::parseObject(text, twice);
    if (!twice.empty()) {
        out.error = "the key " + twice + " is given twice";
        return out;
    }
    if (checked.is_discarded()) {
        out.error = "not valid JSON";
        return out;
    }
    if (!checked.is_object()) {
        out.error = "not a JSON object";
        return out;
    }
    Expanded r;
    // Parsed a second time to keep the keys in the recipe's order. parse() throws on bad text, so
    // the checks above have to come first.
    out.error = readRecipe(ojson::parse(text), folder, r);
    OutputPattern pattern;
    if (out.error.empty()) {
        const std::string problem = pattern.read(r.output, r.grid);
        if (!problem.empty()) out.error = "output: " + problem;
    }
    if (!out.error.empty()) return out;

    // Counted as a double so that a huge product cannot wrap. The integer `points` grows only
    // while the total is within the limit: 1000 songs, a count of 10 and 200 grid values make
    // 2000000 jobs and are refused.
    double jobs = double(r.songs.size()) * double(r.count);
    long long points = 1;
    for (const GridAxis& g : r.grid) {
        jobs *= double(g.values.size());
        if (jobs <= double(kMostJobs)) points *= (long long)g.values.size();
    }
    if (jobs > double(kMostJobs)) {
        char many[64];
        std::snprintf(many, sizeof many, "%.0f", jobs);
        out.error = std::string("the recipe makes ") + many + " jobs; a manifest holds at most " +
                    std::to_string(kMostJobs);
        return out;
    }

    std::vector<std::string> lines;            // kept only once every line is made
    std::map<std::string, long long> written;  // output -> its line, from 1
    std::vector<std::size_t> at(r.grid.size());
    long long n = 0;
    for (const Song& song : r.songs) {
        // The index restarts with each song while n runs on through the recipe: with 2 songs, 3
        // points and a count of 2, the second song has index 0 to 5 and n 6 to 11.
        long long index = 0;
        for (long long point = 0; point < points; ++point) {
            long long rest = point;  // the last name varies fastest
            // Splits the point number into one value index per axis, last axis first: with axes of
            // 2 and 3 values, point 4 gives 4 % 3 = 1 for the last and 1 % 2 = 1 for the first.
            // Without a grid there is one point and nothing to split.
            for (std::size_t g = r.grid.size(); g-- > 0;) {
                at[g] = std::size_t(rest % (long long)r.grid[g].values.size());
                rest /= (long long)r.grid[g].values.size();
            }
            for (long long k = 0; k < r.count; ++k, ++index, ++n) {
                const std::string name = pattern.name(song.stem, index, n, r.grid, at);
                // The name is put through the manifest's own check of an output, so a bad one is
                // told here with its line counted from 1.
                BatchJob scratch;
                const std::string problem = manifest::apply(scratch, "output", json(name), folder);
                if (!problem.empty()) {
                    out.error =
                        "output: line " + std::to_string(n + 1) + ": " + name + ": " + problem;
                    return out;
                }
                // emplace keeps the earlier entry when the name is already there, which is how the
                // message can give both lines.
                const auto [first, fresh] = written.emplace(name, n + 1);
                if (!fresh) {
                    out.error = "output: lines " + std::to_string(first->second) + " and " +
                                std::to_string(n + 1) + " both write " + name +
                                " (give {index}, {n} or a grid name in the pattern)";
                    return out;
                }
                ojson line = ojson::object();
                line["input"] = song.written;
                line["output"] = name;
                // These cannot replace the input or output set above, since readRecipe() refuses
                // both as copied fields.
                for (const auto& [key, value] : r.copied) line[key] = value;
                if (!r.grid.empty() || !r.params.empty()) {
                    // Grid values go in first and the fixed parameters after them; no name is in
                    // both, so neither overwrites the other.
                    ojson params = ojson::object();
                    for (std::size_t g = 0; g < r.grid.size(); ++g)
                        params[r.grid[g].name] = r.grid[g].values[at[g]];
                    for (const auto& [key, value] : r.params) params[key] = value;
                    line["params"] = params;
                }
                // Derived from the recipe's seed and the line number, so a changed count or grid
                // that shifts n gives the shifted jobs other seeds. The mask clears the top bit.
                if (r.seeded) line["seed"] = deriveSeed(r.seed, uint64_t(n)) & kSeedMask;
                lines.push_back(line.dump());
            }
        }
    }
    // Handed over only here, so the early returns above leave the result without lines.
    out.lines = std::move(lines);
    return out;
}

}  // namespace render
