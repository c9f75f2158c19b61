// Reading manifests: every line is checked and each problem named by its line and field.
#include "Manifest.h"

#include <nlohmann/json.hpp>

#include "ManifestFields.h"

namespace render {

using json = nlohmann::json;

namespace {

using namespace manifest;

// Turns manifest text into a list of jobs, choosing between JSON Lines and CSV. parseManifest
// strips a byte-order mark, refuses text with zero bytes and hands the rest to one of the two
// readers. Here each line that is not blank becomes a job, whose fields go through apply and which
// finish then completes. A bad line still yields a job carrying its problem, so one mistake does
// not stop the others.
void parseJsonLines(const std::string& text, const std::string& folder, const JobSettings& defaults,
                    Manifest& out) {
    int line = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string row = text.substr(at, end - at);
        at = end + 1;
        // Blank lines count too, so the number matches what an editor shows.
        ++line;
        if (!row.empty() && row.back() == '\r') row.pop_back();
        if (row.find_first_not_of(" \t") == std::string::npos) continue;
        BatchJob job = fresh(line, defaults);
        std::string twice;
        const json value = parseObject(row, twice);
        // The repeated key is checked first because the parser accepts it and would keep just one
        // of the values.
        if (!twice.empty()) {
            job.problem = "the field " + twice + " is given twice";
        } else if (value.is_discarded()) {
            job.problem = "not valid JSON";
        } else if (!value.is_object()) {
            job.problem = "not a JSON object";
        } else {
            // Keys come out sorted, so {"b":1,"a":2} and {"a":2,"b":1} give the same content and
            // thus feed the same text to the derived seed.
            job.content = value.dump(-1, ' ', false, json::error_handler_t::replace);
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
        // This runs for broken lines as well, since finish still fills in their format.
        finish(job);
        out.jobs.push_back(std::move(job));
    }
}

}  // namespace

void addProblem(BatchJob& job, const std::string& field, const std::string& what) {
    if (!job.problem.empty()) return;  // the first problem of a line is the one named
    job.problem = field.empty() ? what : field + ": " + what;
}

Manifest parseManifest(const std::string& file, const std::string& name, const std::string& folder,
                       const JobSettings& defaults) {
    Manifest out;
    // Spreadsheets start the CSV they save with a UTF-8 byte-order mark; it is no field name.
    const std::string bom = "\xEF\xBB\xBF";
    const std::string text = file.compare(0, bom.size(), bom) == 0 ? file.substr(bom.size()) : file;
    if (text.find('\0') != std::string::npos) {
        out.error = "not a text file (it holds zero bytes)";
        return out;
    }
    bool csv = endsWith(name, ".csv") || endsWith(name, ".CSV");
    if (!csv && !endsWith(name, ".jsonl") && !endsWith(name, ".ndjson") &&
        !endsWith(name, ".json")) {
        // With no known ending, the first character that is not blank decides: "{" means JSON
        // Lines, anything else CSV. Text of blank lines alone goes to the JSON reader, yields no
        // jobs and gets the error below.
        const auto first = text.find_first_not_of(" \t\r\n");
        csv = first != std::string::npos && text[first] != '{';
    }
    if (csv)
        parseCsv(text, folder, defaults, out);
    else
        parseJsonLines(text, folder, defaults, out);
    // An error the CSV reader has already set is more exact, so it is kept.
    if (out.error.empty() && out.jobs.empty()) out.error = "no jobs in the manifest";
    return out;
}

}  // namespace render
