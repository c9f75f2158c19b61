// Manifests as CSV with a header row naming the fields (RFC 4180 quoting).
#include <set>

#include "ManifestFields.h"

namespace render::manifest {

using json = nlohmann::json;

namespace {

// One CSV record (RFC 4180 quoting); lines counts the line breaks it spans.
bool csvRecord(const std::string& text, std::size_t& at, std::vector<std::string>& cells,
               int& lines, std::string& problem) {
    // There is one empty cell from the start, so cells.back() is valid and a blank line reads as a
    // single empty value.
    cells.assign(1, "");
    lines = 1;
    // wasQuoted remembers that the current cell had quotes, so a second quoted part cannot open in
    // it. A quote in the middle of a bare value, as in 5"x, is kept as a plain character.
    bool quoted = false, wasQuoted = false;
    while (at < text.size()) {
        const char c = text[at++];
        if (quoted) {
            if (c == '"') {
                // A doubled quote inside quotes stands for one: "say ""hi""" reads as say "hi".
                if (at < text.size() && text[at] == '"') {
                    cells.back() += '"';
                    ++at;
                } else {
                    quoted = false;
                }
            } else {
                // A line break inside quotes belongs to the value, yet the caller's line count
                // must still move on.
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
    // The text may end without a line break; its last record is still whole.
    return true;
}

}  // namespace

// Reads the header, checks its names, then makes one job of each record that is not blank. A
// header fault sets out.error and yields no jobs, while a fault in a record stays with its own
// job.
void parseCsv(const std::string& text, const std::string& folder, const JobSettings& defaults,
              Manifest& out) {
    std::size_t at = 0;
    int line = 1, lines = 0;
    std::vector<std::string> header, cells;
    std::string problem;
    while (at < text.size()) {  // the header is the first line that is not blank
        const int start = line;
        if (!csvRecord(text, at, header, lines, problem)) {
            out.error = "line " + std::to_string(start) + ": " + problem;
            return;
        }
        line += lines;
        if (!(header.size() == 1 && header[0].find_first_not_of(" \t") == std::string::npos)) break;
        // If nothing but blank lines follows, the header stays empty and the check below reports
        // it.
        header.clear();
    }
    if (header.empty()) {
        out.error = "no header line naming the fields (input, output, ...)";
        return;
    }
    std::set<std::string> seen;
    for (std::string& name : header) {
        const auto first = name.find_first_not_of(" \t"), last = name.find_last_not_of(" \t");
        // Blanks around a name are dropped, so "input, output" names the two fields; the values of
        // later records are not trimmed.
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
            // An unclosed quote has swallowed the rest of the text, so no further record can be
            // found.
            break;
        }
        if (cells.size() == 1 && cells[0].find_first_not_of(" \t") == std::string::npos) continue;
        if (cells.size() != header.size()) {
            job.problem = std::to_string(cells.size()) + " values for the " +
                          std::to_string(header.size()) + " fields of the header";
            out.jobs.push_back(std::move(job));
            continue;
        }
        // The output and input columns are applied ahead of the others, so a later problem still
        // knows the output. For the header input,rate,output the order becomes 2, 0, 1.
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == "output" || header[i] == "input") order.insert(order.begin(), i);
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] != "output" && header[i] != "input") order.push_back(i);
        // The raw cell text is kept, not the converted value, and empty cells are left out, so an
        // empty cell and an absent column give the same content.
        json content = json::object();
        for (std::size_t i = 0; i < header.size(); ++i)
            if (!cells[i].empty()) content[header[i]] = cells[i];
        job.content = content.dump(-1, ' ', false, json::error_handler_t::replace);
        for (std::size_t i : order) {
            if (cells[i].empty()) continue;  // the default holds
            std::string p;
            const json v = fromText(header[i], cells[i], p);
            // When the conversion failed, v is null and p already holds the better message, so
            // apply is not called.
            if (p.empty()) p = apply(job, header[i], v, folder);
            if (!p.empty()) addProblem(job, header[i], p);
        }
        finish(job);
        out.jobs.push_back(std::move(job));
    }
}

}  // namespace render::manifest
