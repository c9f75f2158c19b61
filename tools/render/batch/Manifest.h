// A batch manifest: one render job per line, as JSON Lines or as CSV with a header row.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace render {

// What a single render takes besides its input and output; the command line's values are the
// defaults every job starts from.
struct JobSettings {
    std::string plugin, preset, inputAudio;
    std::string format;  // empty: flac for an output named .flac, else float
    uint32_t rate = 44100;
    int32_t block = 512;
    double tail = 5.0;
    int program = -1;                                    // none
    std::vector<std::pair<std::string, double>> params;  // in the order given
};

struct BatchJob {
    int line = 0;                       // where the job starts in the manifest, from 1
    std::string input, output;          // as written in the manifest
    std::string inputPath, outputPath;  // resolved against the manifest's folder
    JobSettings settings;               // paths in it resolved too
    std::string problem;                // why the job cannot run ("rate: ..."); empty when it can
};

struct Manifest {
    std::vector<BatchJob> jobs;  // in line order, bad ones included
    std::string error;           // the whole manifest is unusable (no header, not text...)
};

// The sample formats a job may name.
bool knownFormat(const std::string& format);
const char* formatList();

// kind is "jsonl", "csv", or "" to decide by the file name and then by the first character.
// Relative paths in the manifest are taken from folder; those in defaults are kept as given.
Manifest parseManifest(const std::string& text, const std::string& name, const std::string& folder,
                       const JobSettings& defaults);

// Adds each job's problem for outputs that another job writes too, or that are another job's
// input; both lines are marked.
void markOutputClashes(std::vector<BatchJob>& jobs);

}  // namespace render
