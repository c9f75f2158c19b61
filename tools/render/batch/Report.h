// The batch report: one JSON line per job, written as each job ends, read back to resume.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace render {

struct ReportRecord {
    int line = 0;
    std::string output;       // as the manifest names it
    std::string status;       // "done", "failed" or "skipped"
    std::string reason;       // why it failed or was skipped; empty when done
    double seconds = 0.0;     // wall time of the job
    double speed = 0.0;       // audio seconds per wall second
    double length = 0.0;      // audio seconds in the file
    double peak = -INFINITY;  // dBFS, -inf for silence (null in the file)
    std::string sha256;       // of the output file; empty when there is none
    std::string pluginId, pluginVersion;
    std::string job;  // a digest of everything the job was made from, for resuming
};

std::string reportLine(const ReportRecord& record);  // without the line end

// The last record of each manifest line in a report; lines that do not parse are passed over
// (a report cut short by a kill ends in half a line).
std::map<int, ReportRecord> readReport(const std::string& text);

}  // namespace render
