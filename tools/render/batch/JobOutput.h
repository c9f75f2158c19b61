// The audio file of a batch job, written as the single render writes it: into its destination
// through a pending file (links followed), or into a scratch file in the temporary folder (for
// the checks that render a job twice). Its SHA-256 is taken once its header is final, before it
// is renamed into place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "AudioFormats.h"
#include "AudioWriter.h"
#include "FileOutput.h"

namespace render {

class FolderSyncs;

class JobOutput {
  public:
    JobOutput(const std::string& destination, uint32_t rate, const std::string& format,
              bool scratch)
        : destination(destination), rate(rate), encoding(encodingOf(format)), scratch(scratch) {}
    ~JobOutput();
    JobOutput(const JobOutput&) = delete;
    JobOutput& operator=(const JobOutput&) = delete;

    // One buffer per channel; the first block tells how many channels there are.
    bool write(float* const* data, int count, int32_t frames);
    // Finishes the file and takes its digest; the destination is replaced only now (its folder
    // flushed with the others of `group`), and its stamp taken.
    bool finish(int count, FolderSyncs* group, std::string& sha256, FileStamp& stamp);

    std::string error;

  private:
    bool open(int channels);

    const std::string destination;
    const uint32_t rate;
    const Encoding encoding;
    const bool scratch;
    OutputFile output;
    int scratchFd = -1, channels = 0;
    std::string scratchPath;
    std::unique_ptr<AudioWriter> writer;
};

}  // namespace render
