// One line rewritten in place with a carriage return.
#include "Progress.h"

#include <cstdio>
#include <string>

#include "Length.h"

namespace render {

// Rewrites one stderr line with the share done, the speed and the time left, working out the speed
// as audio seconds rendered per second since construction. Calls less than 200 ms after the last
// print are dropped, and once done reaches song the tail line takes over. clear() blanks whatever
// update() left.
void ProgressLine::update(uint64_t done, uint64_t song) {
    if (!shown) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::milliseconds(200)) return;
    last = now;
    const double seconds = double(done) / rate;
    const double elapsed = std::chrono::duration<double>(now - begin).count();
    const double speed = elapsed > 0 ? seconds / elapsed : 0.0;
    if (done < song) {
        const double total = double(song) / rate;
        const std::string left =
            speed > 0 ? describeDuration((total - seconds) / speed) + " left" : "";
        std::fprintf(stderr, "\rrendering %3.0f%%  %s of %s  %.1fx real time  %s    ",
                     100.0 * double(done) / double(song), describeDuration(seconds).c_str(),
                     describeDuration(total).c_str(), speed, left.c_str());
    } else {
        // The trailing blanks cover the end of the longer line printed before it.
        std::fprintf(stderr, "\rrendering the tail  %s  %.1fx real time            ",
                     describeDuration(seconds).c_str(), speed);
    }
    dirty = true;
}

void ProgressLine::clear() {
    // Prints only after an update, so a hidden line leaves stderr untouched.
    if (dirty) std::fprintf(stderr, "\r%79s\r", "");
    dirty = false;
}

double ProgressLine::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

}  // namespace render
