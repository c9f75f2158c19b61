// The progress line for a person watching: the share done of the song's length, the speed and
// the time left; at most five updates a second, on a terminal only, on stderr.
#pragma once

#include <chrono>
#include <cstdint>

namespace render {

class ProgressLine {
  public:
    ProgressLine(bool shown, double rate) : shown(shown), rate(rate) {}
    // Frames done of the song's frames; past them the tail renders.
    void update(uint64_t done, uint64_t song);
    void clear();
    double elapsed() const;

  private:
    bool shown, dirty = false;
    double rate;
    std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now(), last{};
};

}  // namespace render
