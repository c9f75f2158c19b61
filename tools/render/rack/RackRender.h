// Rendering a rack: every part in its own worker process, side by side, each into a scratch
// file of its own; then the stems and the mix written from them, as pending files that only
// become the outputs when every part has rendered and every file is complete.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "MidiFile.h"
#include "Rack.h"

namespace render {

struct RackOutputs {
    std::string mix;          // the mix's path; "-" for standard output
    std::string stemsFolder;  // empty: no stems; made when missing
    std::string stemSuffix;   // the stems' file-name ending (".wav", ".flac")
    std::string format;       // the mix's and the stems' format
};

struct RackRun {
    std::string executable;  // the worker program (empty: this one)
    bool verbose = false;
    double timeoutSeconds = 60.0;
    bool pluginStdoutToStderr = false;
    // Frames done (of the slowest part so far) and the song's frames, from this thread.
    std::function<void(uint64_t done, uint64_t song)> progress;
    const std::atomic<bool>* stop = nullptr;  // set elsewhere to end the render as failed
    // A song with notes whose mix never rises above this (dBFS) fails, its files not kept
    // (the batch's --min-level); -inf: no such check.
    double minLevel = -INFINITY;
};

struct RackResult {
    uint64_t frames = 0;          // the mix's length: the song and the longest tail
    float peak = 0.0f;            // of the mix
    uint64_t clipped = 0;         // mix samples beyond [-1, 1]
    double loudness = -INFINITY;  // of the mix, integrated, LUFS (EBU R 128)
    std::vector<std::string> warnings;
};

struct RackFailure {
    std::string subject;  // "part NAME" or a file
    std::string message;
    int status = 1;  // 2 for a bad setting of a part
};

// `song` is the whole song with its end already chosen; `base` the render's own settings (rate,
// block, tail, format...). The outputs are left untouched on failure.
bool renderRack(const MidiSong& song, const Rack& rack, const JobSettings& base,
                const RackOutputs& outputs, const RackRun& run, RackResult& result,
                RackFailure& failure);

}  // namespace render
