// Song length in frames from the exact timeline.
#include "SongLength.h"

#include <cmath>

#include "Duration.h"
#include "Timeline.h"

namespace render {

// Works out a render's length in frames and holds it against a limit in seconds. The other
// functions read the song's end tick, so an end chosen here must be applied before they are
// called. Both forms of checkLength() end in the one that takes frames, which adds the tail and
// words the error.
void applySongEnd(MidiSong& song, SongEnd end) {
    if (end == SongEnd::LastEvent) song.endTick = song.lastEventTick;
}

uint64_t songEndFrame(const MidiSong& song, const RenderSettings& settings, uint32_t rate) {
    const uint64_t frames = Timeline(song, rate).frameOf(song.endTick);
    return frames > settings.minimumFrames ? frames : settings.minimumFrames;
}

uint64_t longestRender(const MidiSong& song, uint32_t rate, double tailSeconds) {
    const Timeline timeline(song, rate);
    const uint64_t songFrames = timeline.frameOf(song.endTick);
    const uint64_t tail = uint64_t(std::llround(tailSeconds * double(rate)));
    // Compares before adding, so that a huge length stops at the maximum instead of wrapping round
    // to a short one.
    return songFrames > UINT64_MAX - tail ? UINT64_MAX : songFrames + tail;
}

bool checkLength(const MidiSong& song, uint32_t rate, double tailSeconds, double maxSeconds,
                 std::string& error) {
    // Passes a tail of 0 because the other overload adds it; tailSeconds here would count it
    // twice.
    return checkLength(longestRender(song, rate, 0.0), rate, tailSeconds, maxSeconds, error);
}

bool checkLength(uint64_t frames, uint32_t rate, double tailSeconds, double maxSeconds,
                 std::string& error) {
    const uint64_t tail = uint64_t(std::llround(tailSeconds * double(rate)));
    frames = frames > UINT64_MAX - tail ? UINT64_MAX : frames + tail;
    const double seconds = double(frames) / double(rate);
    // A length equal to the limit passes, and error is left untouched.
    if (seconds <= maxSeconds) return true;
    // seconds is finite and at most 2^64 / 8000: the conversion is defined.
    error = "the render would last up to " + describeDuration(seconds) + " (" +
            std::to_string(uint64_t(seconds)) + " s) with its tail, more than --max-length " +
            describeDuration(maxSeconds) + "; give a longer --max-length to render it";
    return false;
}

}  // namespace render
