// Integrated loudness of a render (EBU R 128, through libebur128), measured as its blocks pass.
#pragma once

#include <cstdint>
#include <vector>

namespace render {

class Loudness {
  public:
    Loudness() = default;
    ~Loudness();
    Loudness(const Loudness&) = delete;
    Loudness& operator=(const Loudness&) = delete;

    // One buffer per channel; the first call fixes the channel count. False when the meter
    // cannot take the audio (it is then left out).
    bool add(const float* const* channels, int count, int32_t frames, uint32_t rate);
    // LUFS; -inf for silence or when nothing was measured.
    double integrated() const;

  private:
    struct Meter;  // libebur128's state
    Meter* meter = nullptr;
    int channels = 0;
    bool broken = false;
    std::vector<float> interleaved;
};

}  // namespace render
