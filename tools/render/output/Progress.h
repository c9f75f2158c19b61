// The progress lines for a person watching, on stderr: a render's (the share done of the song's
// length, the speed and the time left; at most five updates a second, on a terminal only) and a
// batch's (jobs done of the total, failures, audio, speed and the time left; redrawn on a
// terminal, a line every 10 s in a log).
#pragma once

#include <chrono>
#include <cstddef>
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

class BatchProgressLine {
  public:
    BatchProgressLine(bool quiet, std::size_t total);
    // force: draw now, however recently the line was drawn.
    void update(std::size_t finished, std::size_t failed, double audioSeconds, bool force = false);
    // Clears the redrawn line before another message.
    void clear();

  private:
    const bool shown, terminal;
    const std::size_t total;
    bool dirty = false;
    std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now(), last{};
};

}  // namespace render
