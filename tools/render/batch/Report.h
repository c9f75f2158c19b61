// The batch report: a journal of JSON lines, one appended as each job ends, each saying what the
// job's output is made from; read back to resume.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FileOutput.h"
#include "Worker.h"

namespace render {

// A job's output against its reference (batch --references).
struct ReferenceCheck {
    bool checked = false;                          // the job had its reference compared or written
    std::string path;                              // the reference file
    std::string status;                            // "pass", "fail", "missing" or "updated"
    std::string finding;                           // the comparison in words
    double peakDb = -INFINITY, rmsDb = -INFINITY;  // of the difference, dBFS (null when not finite)
};

struct ReportRecord {
    int line = 0;
    std::string output;           // as the manifest names it
    std::string status;           // "done", "failed" or "skipped"
    std::string reason;           // why it failed or was skipped; empty when done
    double seconds = 0.0;         // wall time of the job
    double speed = 0.0;           // audio seconds per wall second
    double length = 0.0;          // audio seconds in the file
    double peak = -INFINITY;      // dBFS, -inf for silence (null in the file)
    double loudness = -INFINITY;  // integrated, LUFS (null for silence)
    std::string sha256;           // of the output file; empty when there is none
    bool stamped = false;         // the output's size, modification time and inode are known
    FileStamp stamp;
    std::string pluginId, pluginVersion, pluginSha256;
    // What the output is made from: the settings and the inputs by content.
    std::string toolVersion;
    uint32_t rate = 0;
    int32_t block = 0;
    std::string format;
    double tail = 0.0;
    int program = -1;
    std::string inputSha256, presetSha256, inputAudioSha256;
    std::string automation, automationSha256;  // the automation file as the manifest names it
    std::string mode;                          // how the job got its instance
    std::vector<HeldParameter> parameters;     // every parameter as the plug-in held it
    bool seeded = false;                       // the job draws parameters: with this seed
    uint64_t seed = 0;
    std::vector<DrawnValue> drawn;  // the values drawn, by the names the job gave
    std::string job;                // a digest of everything the output is made from, for resuming
    ReferenceCheck reference;       // written only when checked; not read back
};

std::string reportLine(const ReportRecord& record);  // without the line end

// What a journal holds: the last record of each job digest, of each manifest line, and how
// many lines could not be read (a torn last line is counted apart: a run killed while it wrote).
struct Journal {
    std::map<std::string, ReportRecord> byJob;
    std::map<int, ReportRecord> byLine;
    std::size_t records = 0, unreadable = 0;
    bool tornEnd = false;
};
Journal readJournal(const std::string& text);

// The last record of each manifest line.
inline std::map<int, ReportRecord> readReport(const std::string& text) {
    return readJournal(text).byLine;
}

}  // namespace render
