// A batch manifest: one render job per line, as JSON Lines or as CSV with a header row.
#pragma once

#include <string>
#include <vector>

#include "JobSettings.h"

namespace render {

struct BatchJob {
    int line = 0;                       // where the job starts in the manifest, from 1
    std::string input, output;          // as written in the manifest
    std::string inputPath, outputPath;  // resolved against the manifest's folder
    JobSettings settings;               // from the command line's defaults; paths resolved too
    std::string problem;                // why the job cannot run ("rate: ..."); empty when it can
    std::string presetText;             // the preset as written in the manifest
    std::string automationText;         // the automation file as written in the manifest
    std::string rack, stems;            // a rack file and a folder for its stems (resolved)
    // The line's fields as canonical JSON (keys sorted; a CSV line's values as their text): what
    // seeds the job's drawn parameters when it gives no seed of its own.
    std::string content;
};

// Names the problem of a job's field ("rate: ..."); the first problem of a line is the one kept.
void addProblem(BatchJob& job, const std::string& field, const std::string& what);

struct Manifest {
    std::vector<BatchJob> jobs;  // in line order, bad ones included
    std::string error;           // the whole manifest is unusable (no header, not text...)
};

// CSV when the name ends in .csv, JSON Lines when it ends in .jsonl, .ndjson or .json, else by
// the first character (JSON Lines when it is "{"). Relative paths in the manifest are taken
// from folder; those in defaults are kept as given.
Manifest parseManifest(const std::string& text, const std::string& name, const std::string& folder,
                       const JobSettings& defaults);

}  // namespace render
