// Lines rewritten in place with a carriage return.
#include "Progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "Duration.h"

namespace render {

// Draws throttled progress lines on stderr, one class for a single render and one for a batch.
// Each update works out speed and time left from a steady clock started at construction, so
// changes to the system time don't disturb them. dirty records that a redrawn line is on screen,
// and clear wipes it only then.
void ProgressLine::update(uint64_t done, uint64_t song) {
    if (!shown) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::milliseconds(200)) return;
    last = now;
    const double seconds = double(done) / rate;
    const double elapsed = std::chrono::duration<double>(now - begin).count();
    const double speed = elapsed > 0 ? seconds / elapsed : 0.0;
    // A song of length 0 takes the other branch, so the percentage never divides by zero. At 48000
    // Hz, 480000 of 960000 frames after 2 s is 10 s of audio at 5x, which leaves 10 / 5 = 2 s.
    if (done < song) {
        const double total = double(song) / rate;
        const std::string left =
            speed > 0 ? describeDuration((total - seconds) / speed) + " left" : "";
        std::fprintf(stderr, "\rrendering %3.0f%%  %s of %s  %.1fx real time  %s    ",
                     100.0 * double(done) / double(song), describeDuration(seconds).c_str(),
                     describeDuration(total).c_str(), speed, left.c_str());
    } else {
        std::fprintf(stderr, "\rrendering the tail  %s  %.1fx real time            ",
                     describeDuration(seconds).c_str(), speed);
    }
    dirty = true;
}

void ProgressLine::clear() {
    if (dirty) std::fprintf(stderr, "\r%79s\r", "");
    dirty = false;
}

double ProgressLine::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

namespace {

// Rounds to the nearest second before splitting, so 59.5 gives "1:00" and not "0:60"; 3661 gives
// "1:01:01".
std::string clock(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return "?";
    const long long s = (long long)(seconds + 0.5);  // finite, non-negative: defined
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

}  // namespace

BatchProgressLine::BatchProgressLine(bool quiet, std::size_t total)
    : shown(!quiet), terminal(isatty(STDERR_FILENO) == 1), total(total) {}

void BatchProgressLine::update(std::size_t finished, std::size_t failed, double audio, bool force) {
    if (!shown || total == 0) return;
    const auto now = std::chrono::steady_clock::now();
    // A forced draw also restarts the interval for the next unforced one.
    if (!force &&
        now - last < (terminal ? std::chrono::milliseconds(200) : std::chrono::milliseconds(10000)))
        return;
    last = now;
    const double elapsed = std::chrono::duration<double>(now - begin).count();
    // Assumes the remaining jobs take the average time so far: 10 of 40 done in 60 s leaves 6 * 30
    // = 180 s, "3:00". Before the first job finishes NAN makes clock print "?".
    const double left = finished > 0 ? elapsed / double(finished) * double(total - finished) : NAN;
    std::fprintf(stderr,
                 "%sbatch: %zu of %zu jobs, %zu failed, %.1f s of audio, %.0fx real time, "
                 "%s left%s",
                 terminal ? "\r" : "", finished, total, failed, audio,
                 elapsed > 0 ? audio / elapsed : 0.0, clock(left).c_str(), terminal ? "  " : "\n");
    // Lines in a log end with a newline and stay, so clear has nothing to wipe there.
    dirty = terminal;
}

void BatchProgressLine::clear() {
    if (dirty) std::fprintf(stderr, "\r%100s\r", "");
    dirty = false;
}

}  // namespace render
