// Audio file encoders: WAV (RF64 once the data passes what a RIFF size can hold) and FLAC.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioFormats.h"

namespace render {

// The largest RIFF size a WAV file can state; past it the file is written as RF64.
constexpr uint64_t kRiffLimit = 0xFFFFFFFFu;

// Writes interleaved frames to a descriptor its owner keeps (and closes). On a descriptor that
// can seek, the header is written again at the end with the true sizes; on one that cannot
// (a pipe), WAV sizes say "unknown" (0xFFFFFFFF) as streaming WAV writers do, and readers read
// to the end of the stream.
class AudioWriter {
  public:
    virtual ~AudioWriter() = default;

    // riffLimit is lowered only by tests of the switch to RF64.
    static std::unique_ptr<AudioWriter> open(int fd, bool seekable, Encoding encoding, int channels,
                                             uint32_t rate, std::string& error,
                                             uint64_t riffLimit = kRiffLimit);

    // One buffer per channel. False on a write error (error() says which).
    virtual bool write(const float* const* channels, int32_t frames) = 0;
    // Writes what is buffered and the final header. False on a write error.
    virtual bool finish() = 0;
    const std::string& error() const { return error_; }

  protected:
    std::string error_;
};

}  // namespace render
