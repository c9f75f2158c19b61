// Song length in frames from the exact timeline, and the text of durations.
#include "Length.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Timeline.h"

namespace render {

// Turns durations into numbers and back, and works out how long a render can last. Both length
// checks end in the one that takes a frame count, which adds the tail, converts to seconds and
// compares with the limit. Frame sums stop at the largest 64-bit value instead of wrapping, so a
// huge song can't pass as a short one.
void applySongEnd(MidiSong& song, SongEnd end) {
    if (end == SongEnd::LastEvent) song.endTick = song.lastEventTick;
}

// Leaves seconds untouched unless the whole text is good.
bool parseDuration(const std::string& text, double& seconds) {
    if (text.empty()) return false;
    double total = 0.0;
    const char* p = text.c_str();
    // Up to three fields separated by colons: [[hours:]minutes:]seconds.
    int fields = 0;
    for (;;) {
        char* end = nullptr;
        const double value = std::strtod(p, &end);
        // Written as a negation so that NaN, for which every comparison is false, is refused too.
        if (end == p || !(value >= 0.0) || !std::isfinite(value)) return false;
        // Each further field moves the earlier ones up by a factor of 60: "1:30:00" goes 1, 90,
        // 5400. Fields aren't capped at 59, so "90:00" is also 5400.
        total = total * 60.0 + value;
        ++fields;
        p = end;
        if (*p != ':') break;
        if (fields == 3) return false;
        ++p;
    }
    // Units belong to a single number only: "1.5m" gives 90, but "1:30m" is refused.
    if (fields == 1) {
        const std::string unit = p;
        if (unit == "h")
            total *= 3600.0;
        else if (unit == "m" || unit == "min")
            total *= 60.0;
        else if (!unit.empty() && unit != "s")
            return false;
    } else if (*p != 0) {
        return false;
    }
    // Finite fields can still overflow when multiplied.
    if (!std::isfinite(total)) return false;
    seconds = total;
    return true;
}

std::string describeDuration(double seconds) {
    char text[64];
    if (seconds < 60.0) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
        return text;
    }
    // From a minute up the fraction is dropped: 12307.5 becomes 3 hours, 25 minutes and 7 seconds,
    // "3:25:07". Hours stay a double, since a very long render could exceed an int.
    const double whole = std::floor(seconds);
    const double hours = std::floor(whole / 3600.0);
    const int minutes = int(std::fmod(whole, 3600.0) / 60.0);
    const int secs = int(std::fmod(whole, 60.0));
    if (hours > 0)
        std::snprintf(text, sizeof text, "%.0f:%02d:%02d", hours, minutes, secs);
    else
        std::snprintf(text, sizeof text, "%d:%02d", minutes, secs);
    return text;
}

uint64_t longestRender(const MidiSong& song, uint32_t rate, double tailSeconds) {
    const Timeline timeline(song, rate);
    const uint64_t songFrames = timeline.frameOf(song.endTick);
    const uint64_t tail = uint64_t(std::llround(tailSeconds * double(rate)));
    return songFrames > UINT64_MAX - tail ? UINT64_MAX : songFrames + tail;
}

bool checkLength(const MidiSong& song, uint32_t rate, double tailSeconds, double maxSeconds,
                 std::string& error) {
    // The tail is passed as zero here because the other overload adds it; otherwise it would count
    // twice.
    return checkLength(longestRender(song, rate, 0.0), rate, tailSeconds, maxSeconds, error);
}

bool checkLength(uint64_t frames, uint32_t rate, double tailSeconds, double maxSeconds,
                 std::string& error) {
    const uint64_t tail = uint64_t(std::llround(tailSeconds * double(rate)));
    frames = frames > UINT64_MAX - tail ? UINT64_MAX : frames + tail;
    // For example, 480000 frames at 48000 with a 5 second tail make 720000 frames, or 15 seconds.
    // A length equal to the limit passes.
    const double seconds = double(frames) / double(rate);
    if (seconds <= maxSeconds) return true;
    error = "the render would last up to " + describeDuration(seconds) + " (" +
            std::to_string(uint64_t(seconds)) + " s with the tail), more than --max-length " +
            describeDuration(maxSeconds) + "; give a longer --max-length to render it";
    return false;
}

}  // namespace render
