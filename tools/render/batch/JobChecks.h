// What is checked of a batch job before anything renders, and the digest of what its output is
// made from.
#pragma once

#include <string>

#include "JobRunner.h"
#include "Manifest.h"

namespace render {

// Checks that need the files, on the road every render takes: the input must be a MIDI file
// that with its tail fits the length limit, the preset and the input audio readable (the audio
// at the job's rate), the output a name the file system takes in a folder that exists and can
// be written. Returns the problem, naming the path it looked at, or "".
// The digests of what was read go into the job's fingerprint.
std::string checkFiles(const BatchJob& job, InputDigests& digests);

// How the batch asks for a job's rate when its input audio has another.
inline const char* kBatchRateHint = "set the job's rate to";

// Everything the output is made from; a resumed run skips a job only when this is unchanged.
// Files count by their contents and the manifest's own paths as written, so a manifest moved
// with its files, or run from another folder, still resumes.
std::string fingerprint(const BatchJob& job, const std::string& pluginDigest,
                        const InputDigests& inputs, InstanceMode mode);

}  // namespace render
