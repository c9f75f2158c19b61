// Reading manifests: every line is checked and each problem named by its line and field.
#include "Manifest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

namespace render {

using json = nlohmann::json;

namespace {

// Turns a manifest, JSON lines or CSV, into a list of jobs, each starting as a copy of the
// defaults. Both readers split the text into rows and hand each value to the same apply step as
// JSON, so the two forms share their range checks and messages. A bad row still becomes a job that
// carries its first problem, while a fault in the CSV header or the file as a whole sets the
// manifest's error. Once the jobs exist, a separate pass compares their paths and marks outputs
// that collide.
const char* const kFields[] = {"input", "output",  "plugin", "rate",   "block",      "format",
                               "tail",  "program", "params", "preset", "input_audio"};

// Used for the CSV header only. JSON keys go straight to apply, which has its own chain of names,
// so a new field must be added to both.
bool knownField(const std::string& name) {
    for (const char* f : kFields)
        if (name == f) return true;
    return false;
}

std::string fieldList() {
    std::string out;
    for (const char* f : kFields) out += std::string(out.empty() ? "" : ", ") + f;
    return out;
}

// Relative paths count from the given folder, not from the process's working directory: "a.mid"
// with folder "/jobs" becomes "/jobs/a.mid".
std::string resolve(const std::string& folder, const std::string& path) {
    if (path.empty() || path[0] == '/' || folder.empty() || folder == ".") return path;
    return folder + "/" + path;
}

// Accepts 48000 and 48000.0 but not 44100.5. On false, out may already have been written, so
// callers must use it only after true.
bool wholeNumber(const json& v, long long lo, long long hi, long long& out) {
    if (v.is_number_integer()) {
        // An unsigned value beyond the signed range would turn negative in the conversion below,
        // so it is compared while still unsigned. This relies on hi not being negative.
        if (v.is_number_unsigned() && v.get<unsigned long long>() > (unsigned long long)hi)
            return false;
        out = v.get<long long>();
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        // The range is tested before the cast, because converting a double that doesn't fit a long
        // long is undefined. NaN fails the test as well.
        if (!(d >= double(lo) && d <= double(hi)) || std::floor(d) != d) return false;
        out = (long long)d;  // integral and in range: exact
    } else {
        return false;
    }
    return out >= lo && out <= hi;
}

// Text as CSV gives it, made into the value the JSON form would hold.
json fromText(const std::string& field, const std::string& text, std::string& problem) {
    if (field == "rate" || field == "block" || field == "tail" || field == "program") {
        char* end = nullptr;
        const double d = std::strtod(text.c_str(), &end);
        // The whole cell must be consumed, so "48000Hz" is refused instead of being read as 48000.
        if (text.empty() || *end != 0 || std::isnan(d)) {
            problem = "not a number: " + text;
            return json();
        }
        // A fraction such as "44100.5" stays a double, and apply then refuses it with its own
        // whole-number message.
        if (field != "tail" && std::floor(d) == d && std::fabs(d) < 1e15)
            return json((long long)d);  // integral and small: exact
        return json(d);
    }
    if (field == "params") {
        if (!text.empty() && text[0] == '{') {
            // With exceptions turned off, bad JSON comes back as a discarded value.
            json parsed = json::parse(text, nullptr, false);
            if (parsed.is_discarded()) problem = "not a JSON object";
            return parsed;
        }
        // NAME=VALUE;NAME=VALUE, as --param takes them.
        json object = json::object();
        std::size_t at = 0;
        // Traced on "Cutoff=0.5;Gain=1": the first item ends at 10 and at becomes 11, the second
        // ends at 17, the text's size, and at becomes 18, which stops the loop. Empty items are
        // skipped, so a trailing semicolon does no harm.
        while (at <= text.size()) {
            std::size_t end = text.find(';', at);
            if (end == std::string::npos) end = text.size();
            const std::string item = text.substr(at, end - at);
            at = end + 1;
            if (item.empty()) continue;
            // The last equals sign splits the item, so a parameter name may itself contain one:
            // "a=b=0.5" sets "a=b" to 0.5.
            const auto eq = item.rfind('=');
            if (eq == std::string::npos || eq == 0) {
                problem = "expected NAME=VALUE;NAME=VALUE, not " + item;
                return json();
            }
            char* stop = nullptr;
            const std::string value = item.substr(eq + 1);
            const double d = std::strtod(value.c_str(), &stop);
            if (value.empty() || *stop != 0) {
                problem = item.substr(0, eq) + ": the value must be a number from 0 to 1";
                return json();
            }
            // A name given twice keeps its last value.
            object[item.substr(0, eq)] = d;
        }
        return object;
    }
    return json(text);
}

// Sets one field of the job; returns the problem, or "" when the value is good.
std::string apply(BatchJob& job, const std::string& field, const json& v,
                  const std::string& folder) {
    JobSettings& s = job.settings;
    long long n = 0;
    if (field == "input" || field == "output" || field == "plugin" || field == "preset" ||
        field == "input_audio" || field == "format") {
        if (!v.is_string() || v.get<std::string>().empty()) return "must be a non-empty text";
        const std::string text = v.get<std::string>();
        // A JSON string can carry a zero byte through an escape, and a C path call would silently
        // cut the name there.
        if (text.find('\0') != std::string::npos) return "holds a zero byte";
        if (text == "-" && (field == "input" || field == "output"))
            return "a batch reads and writes files, not the standard streams";
        // The text as written is kept next to the resolved path; the other path fields keep only
        // the resolved one.
        if (field == "input") {
            job.input = text;
            job.inputPath = resolve(folder, text);
        } else if (field == "output") {
            job.output = text;
            job.outputPath = resolve(folder, text);
        } else if (field == "plugin") {
            s.plugin = resolve(folder, text);
        } else if (field == "preset") {
            s.preset = resolve(folder, text);
        } else if (field == "input_audio") {
            s.inputAudio = resolve(folder, text);
        } else {
            // The accepted names and the list in the message come from two separate functions,
            // which must be changed together.
            if (!knownFormat(text)) return "must be one of " + std::string(formatList());
            s.format = text;
        }
        return "";
    }
    if (field == "rate") {
        if (!wholeNumber(v, 8000, 384000, n)) return "must be a whole number from 8000 to 384000";
        s.rate = uint32_t(n);
        return "";
    }
    if (field == "block") {
        if (!wholeNumber(v, 1, 65536, n)) return "must be a whole number from 1 to 65536";
        s.block = int32_t(n);
        return "";
    }
    if (field == "program") {
        if (!wholeNumber(v, 0, 1 << 30, n)) return "must be a whole number from 0";
        s.program = int(n);
        return "";
    }
    if (field == "tail") {
        // Unlike the other numbers, a tail may have a fraction. The negated test also refuses NaN.
        if (!v.is_number() || !(v.get<double>() >= 0.0 && v.get<double>() <= 3600.0))
            return "must be a number of seconds from 0 to 3600";
        s.tail = v.get<double>();
        return "";
    }
    if (field == "params") {
        if (!v.is_object()) return "must be an object of parameter names and values";
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key().empty()) return "a parameter name is empty";
            if (!it.value().is_number() ||
                !(it.value().get<double>() >= 0.0 && it.value().get<double>() <= 1.0))
                return it.key() + ": the value must be a number from 0 to 1";
            // A parameter already in the defaults is changed in its place and the rest stay, so a
            // job only has to name what differs. With defaults A=0.2 and B=0.5, a job giving B=0.9
            // ends with A=0.2 and B=0.9.
            bool replaced = false;
            for (auto& p : s.params)
                if (p.first == it.key()) {
                    p.second = it.value().get<double>();
                    replaced = true;
                }
            if (!replaced) s.params.emplace_back(it.key(), it.value().get<double>());
        }
        return "";
    }
    return "unknown field; the fields are " + fieldList();
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs after a row's fields are applied, since the format can depend on the output name. An
// explicit format, from the row or the defaults, wins over the extension.
void finish(BatchJob& job) {
    if (job.settings.format.empty())
        job.settings.format =
            endsWith(job.output, ".flac") || endsWith(job.output, ".FLAC") ? "flac" : "float";
    // A missing field is reported only if nothing else went wrong, as a refused value also leaves
    // its field empty.
    if (!job.problem.empty()) return;
    if (job.input.empty())
        job.problem = "input: missing";
    else if (job.output.empty())
        job.problem = "output: missing";
}

void addProblem(BatchJob& job, const std::string& field, const std::string& what) {
    if (!job.problem.empty()) return;  // the first problem of a line is the one named
    job.problem = field.empty() ? what : field + ": " + what;
}

// The settings are copied, so one job's changes can't leak into the next.
BatchJob fresh(int line, const JobSettings& defaults) {
    BatchJob job;
    job.line = line;
    job.settings = defaults;
    return job;
}

void parseJsonLines(const std::string& text, const std::string& folder, const JobSettings& defaults,
                    Manifest& out) {
    int line = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string row = text.substr(at, end - at);
        at = end + 1;
        // Counted before blank rows are skipped, so that numbers in messages match the file.
        ++line;
        if (!row.empty() && row.back() == '\r') row.pop_back();
        if (row.find_first_not_of(" \t") == std::string::npos) continue;
        BatchJob job = fresh(line, defaults);
        // A parse failure is a discarded value, not an exception, so one bad row doesn't stop the
        // rest.
        const json value = json::parse(row, nullptr, false);
        if (value.is_discarded()) {
            job.problem = "not valid JSON";
        } else if (!value.is_object()) {
            job.problem = "not a JSON object";
        } else {
            // input and output first, so a later problem still knows the output.
            for (const char* first : {"output", "input"})
                if (value.contains(first)) {
                    const std::string p = apply(job, first, value[first], folder);
                    if (!p.empty()) addProblem(job, first, p);
                }
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (it.key() == "input" || it.key() == "output") continue;
                const std::string p = apply(job, it.key(), it.value(), folder);
                if (!p.empty()) addProblem(job, it.key(), p);
            }
        }
        finish(job);
        out.jobs.push_back(std::move(job));
    }
}

// One CSV record (RFC 4180 quoting); lines counts the line breaks it spans.
bool csvRecord(const std::string& text, std::size_t& at, std::vector<std::string>& cells,
               int& lines, std::string& problem) {
    cells.assign(1, "");
    lines = 1;
    // wasQuoted remembers that the current cell had its quotes, even when they held nothing, so a
    // later quote in that cell is plain text and doesn't open it again.
    bool quoted = false, wasQuoted = false;
    while (at < text.size()) {
        const char c = text[at++];
        if (quoted) {
            if (c == '"') {
                // Two quotes inside a quoted value stand for one: "a""b" is read as a"b.
                if (at < text.size() && text[at] == '"') {
                    cells.back() += '"';
                    ++at;
                } else {
                    quoted = false;
                }
            } else {
                // A line break inside quotes belongs to the value, but it must still be counted or
                // the line numbers of later rows would drift.
                if (c == '\n') ++lines;
                cells.back() += c;
            }
        } else if (c == '"' && cells.back().empty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == ',') {
            cells.emplace_back();
            wasQuoted = false;
        } else if (c == '\n') {
            if (!cells.back().empty() && cells.back().back() == '\r' && !wasQuoted)
                cells.back().pop_back();
            return true;
        } else if (c == '\r' && (at >= text.size() || text[at] == '\n')) {
            // the CR of a CRLF line end
        } else {
            cells.back() += c;
        }
    }
    if (quoted) {
        problem = "a quoted value is not closed";
        return false;
    }
    return true;
}

void parseCsv(const std::string& text, const std::string& folder, const JobSettings& defaults,
              Manifest& out) {
    std::size_t at = 0;
    int line = 1, lines = 0;
    std::vector<std::string> header, cells;
    std::string problem;
    while (at < text.size()) {  // the header is the first line that is not blank
        // A record is named by its first line, even when quoted line breaks make it span several.
        const int start = line;
        if (!csvRecord(text, at, header, lines, problem)) {
            out.error = "line " + std::to_string(start) + ": " + problem;
            return;
        }
        line += lines;
        if (!(header.size() == 1 && header[0].find_first_not_of(" \t") == std::string::npos)) break;
        // Emptied so that a file of nothing but blank lines reaches the check below with no
        // header.
        header.clear();
    }
    if (header.empty()) {
        out.error = "no header line naming the fields (input, output, ...)";
        return;
    }
    std::set<std::string> seen;
    for (std::string& name : header) {
        const auto first = name.find_first_not_of(" \t"), last = name.find_last_not_of(" \t");
        // Spaces around header names are dropped; the values in the rows below keep theirs.
        name = first == std::string::npos ? "" : name.substr(first, last - first + 1);
        if (!knownField(name)) {
            out.error = "header: unknown field \"" + name + "\"; the fields are " + fieldList();
            return;
        }
        if (!seen.insert(name).second) {
            out.error = "header: the field " + name + " is named twice";
            return;
        }
    }
    // Checked once for the whole file, since without these columns no row could become a job.
    if (!seen.count("input") || !seen.count("output")) {
        out.error = "header: the fields input and output are needed";
        return;
    }
    while (at < text.size()) {
        const int start = line;
        problem.clear();
        const bool whole = csvRecord(text, at, cells, lines, problem);
        line += lines;
        BatchJob job = fresh(start, defaults);
        if (!whole) {
            job.problem = problem;
            out.jobs.push_back(std::move(job));
            // An open quote has swallowed the remaining text, so there are no further rows to
            // find.
            break;
        }
        if (cells.size() == 1 && cells[0].find_first_not_of(" \t") == std::string::npos) continue;
        // With a value too few or too many, there is no telling which column is off, so none of
        // the row is applied.
        if (cells.size() != header.size()) {
            job.problem = std::to_string(cells.size()) + " values for the " +
                          std::to_string(header.size()) + " fields of the header";
            out.jobs.push_back(std::move(job));
            continue;
        }
        // The input and output columns go first, so that their paths are known even when another
        // field is bad. The others follow in header order: for rate, input, output the order is 2,
        // 1, 0.
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == "output" || header[i] == "input") order.insert(order.begin(), i);
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] != "output" && header[i] != "input") order.push_back(i);
        for (std::size_t i : order) {
            if (cells[i].empty()) continue;  // the default holds
            std::string p;
            const json v = fromText(header[i], cells[i], p);
            // apply runs only on a value that converted, so the conversion's own message is kept.
            if (p.empty()) p = apply(job, header[i], v, folder);
            if (!p.empty()) addProblem(job, header[i], p);
        }
        finish(job);
        out.jobs.push_back(std::move(job));
    }
}

// The path made absolute and lexically clean ("." and ".." taken out), with its folder's links
// resolved when the folder exists, so two spellings of one file compare equal.
std::string canonical(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        // With a null buffer getcwd allocates the result, which is freed below; freeing null after
        // a failure is harmless.
        char* here = getcwd(nullptr, 0);
        full = std::string(here != nullptr ? here : ".") + "/" + full;
        std::free(here);
    }
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= full.size()) {
        std::size_t end = full.find('/', at);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // At the root there is nothing left to remove, so "/../a" becomes "/a".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty()) return "/";
    std::string folder;
    // The last part is left out of the link lookup because an output usually doesn't exist yet,
    // and realpath fails on a missing name. If the folder is missing too, its cleaned text is used
    // as it stands.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder += "/" + parts[i];
    char* real = realpath(folder.empty() ? "/" : folder.c_str(), nullptr);
    if (real != nullptr) {
        folder = real;
        std::free(real);
        // Otherwise a file directly under the root would get two slashes and compare unequal to
        // its plain spelling.
        if (folder == "/") folder.clear();
    }
    return folder + "/" + parts.back();
}

}  // namespace

bool knownFormat(const std::string& format) {
    return format == "float" || format == "pcm24" || format == "pcm16" || format == "flac" ||
           format == "flac16";
}

const char* formatList() {
    return "float, pcm24, pcm16, flac, flac16";
}

Manifest parseManifest(const std::string& text, const std::string& name, const std::string& folder,
                       const JobSettings& defaults) {
    Manifest out;
    if (text.find('\0') != std::string::npos) {
        out.error = "not a text file (it holds zero bytes)";
        return out;
    }
    bool csv = endsWith(name, ".csv") || endsWith(name, ".CSV");
    // The name decides when it has a known ending; otherwise the first character that isn't blank
    // does. A file "jobs.txt" starting with a brace is read as JSON lines, and one starting with
    // "input,output" as CSV.
    if (!csv && !endsWith(name, ".jsonl") && !endsWith(name, ".ndjson") &&
        !endsWith(name, ".json")) {
        const auto first = text.find_first_not_of(" \t\r\n");
        csv = first != std::string::npos && text[first] != '{';
    }
    if (csv)
        parseCsv(text, folder, defaults, out);
    else
        parseJsonLines(text, folder, defaults, out);
    // An error already set by the CSV reader is more exact, so it isn't replaced.
    if (out.error.empty() && out.jobs.empty()) out.error = "no jobs in the manifest";
    return out;
}

// Paths are compared in canonical form, so "a.wav" and "./a.wav" clash. A job that already has a
// problem still takes part if its path is known, but keeps its earlier message.
void markOutputClashes(std::vector<BatchJob>& jobs) {
    std::map<std::string, std::size_t> writers, readers;
    // The readers are gathered in full before any output is looked at, so a clash is found
    // whichever line comes first. For a file read by several jobs, emplace keeps the first.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].inputPath.empty()) readers.emplace(canonical(jobs[i].inputPath), i);
        if (!jobs[i].settings.preset.empty())
            readers.emplace(canonical(jobs[i].settings.preset), i);
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].outputPath.empty()) continue;
        const std::string key = canonical(jobs[i].outputPath);
        const auto [it, added] = writers.emplace(key, i);
        if (!added) {
            BatchJob& first = jobs[it->second];
            addProblem(jobs[i], "output", "also written by line " + std::to_string(first.line));
            addProblem(first, "output", "also written by line " + std::to_string(jobs[i].line));
        }
        const auto reader = readers.find(key);
        // This also catches a job whose output is its own input, which then names its own line.
        if (reader != readers.end())
            addProblem(jobs[i], "output",
                       "is an input of line " + std::to_string(jobs[reader->second].line));
    }
}

}  // namespace render
