// Audio for a plug-in's inputs, from a file libsndfile reads: input n gets the file's channel n,
// a mono file goes to every input, and inputs beyond the file's channels get silence.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace render {

class InputAudio {
  public:
    InputAudio() = default;
    ~InputAudio();
    InputAudio(const InputAudio&) = delete;
    InputAudio& operator=(const InputAudio&) = delete;

    // False with a message when the file cannot be read or is at another rate than the
    // render's; rateHint names what to change ("give --rate 48000").
    bool open(const std::string& path, uint32_t rate, const std::string& rateHint,
              std::string& error);
    uint64_t frames() const { return uint64_t(info.frames); }

    // Fills `frames` frames of `count` inputs from frame `start` (zeros past the file's end).
    // False on a read error.
    bool fill(float* const* channels, int count, uint64_t start, int32_t frames);

  private:
    SF_INFO info{};
    SNDFILE* file = nullptr;
    uint64_t position = 0;  // the frame the file is at
    std::vector<float> buffer;
};

}  // namespace render
