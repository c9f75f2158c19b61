// Exact tick-to-frame conversion, and musical position for the transport.
#include "Timeline.h"

#include <algorithm>
#include <cmath>

namespace render {

namespace {
// Converts ticks to sample frames, and frames back to a musical position. The constructor turns
// tempo changes into segments that carry their start in exact units, seconds and quarters, and
// time signatures into bars; the other methods search these lists. Whole ticks are converted in
// 128-bit integers, so rounding does not add up over a song, while positions use doubles. Both
// lists start with a default entry at 0, which gives the upper_bound(...) - 1 searches an entry to
// step back to.
constexpr uint32_t kDefaultMicrosPerQuarter = 500000;  // 120 beats per minute
}

Timeline::Timeline(const MidiSong& song, uint32_t sampleRate)
    : division(song.division), rate(sampleRate) {
    if (division.smpte) {
        // 29 stands for 29.97 frames per second: 30000 / 1001. Clock units are
        // 1 / (fps numerator * ticks per frame) seconds, times the fps denominator.
        const uint64_t fpsNumerator =
            division.framesPerSecond == 29 ? 30000 : uint64_t(division.framesPerSecond);
        unitsPerSecond = (unsigned __int128)fpsNumerator * division.ticksPerFrame;
    } else {
        // A unit is a microsecond divided by ticksPerQuarter, which makes ticks times
        // microsPerQuarter a whole number. At 480 ticks a second is 480,000,000 units, and a
        // quarter of 500,000 microseconds is 240,000,000, half a second.
        unitsPerSecond = (unsigned __int128)division.ticksPerQuarter * 1000000u;
    }

    // Tempo segments from the tempo changes of every track.
    segments.push_back({0, 0, kDefaultMicrosPerQuarter, 0.0, 0.0});
    for (const TempoChange& change : song.tempos) {
        Segment& last = segments.back();
        // The last change at a tick wins, also over the default at tick 0, so segment ticks rise
        // strictly.
        if (change.tick == last.tick) {
            last.microsPerQuarter = change.microsPerQuarter;
            continue;
        }
        Segment next{change.tick, 0, change.microsPerQuarter, 0.0, 0.0};
        segments.push_back(next);
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        Segment& s = segments[i];
        if (i > 0) {
            const Segment& p = segments[i - 1];
            s.time = p.time + (unsigned __int128)(s.tick - p.tick) * p.microsPerQuarter;
        }
        // Without SMPTE, secondsOf() finds this same segment through timeOf() and reads its time,
        // so s.time must be set first. For the same reason segments are filled in order.
        s.seconds = secondsOf(s.tick);
        if (i > 0) {
            const Segment& p = segments[i - 1];
            s.quarters = p.quarters + (s.seconds - p.seconds) * 1e6 / double(p.microsPerQuarter);
        }
    }

    bars.push_back({0.0, 4, 4, 0.0});
    for (const TimeSignature& signature : song.signatures) {
        const double seconds = secondsOf(signature.tick);
        const auto seg =
            std::upper_bound(segments.begin(), segments.end(), seconds,
                             [](double t, const Segment& s) { return t < s.seconds; }) -
            1;
        const double at =
            seg->quarters + (seconds - seg->seconds) * 1e6 / double(seg->microsPerQuarter);
        // A signature at the place of the previous entry replaces it, as one at tick 0 does with
        // the default 4/4.
        if (std::fabs(at - bars.back().quarters) < 1e-9) bars.pop_back();
        // A signature that falls inside a bar starts a new bar there.
        double index = 0.0;
        if (!bars.empty()) {
            const Bar& p = bars.back();
            const double length = double(p.numerator) * 4.0 / double(p.denominator);
            // Counts bars from 0, a cut one as whole: after 4/4 from quarter 0, a signature at
            // quarter 6 gives ceil(1.5) = 2. The 1e-9 keeps a rounding error at a bar line from
            // adding a bar.
            index = p.index + std::ceil((at - p.quarters) / length - 1e-9);
        }
        bars.push_back({at, signature.numerator, signature.denominator, index});
    }
}

unsigned __int128 Timeline::timeOf(uint64_t tick) const {
    if (division.smpte) {
        const uint64_t fpsDenominator = division.framesPerSecond == 29 ? 1001 : 1;
        return (unsigned __int128)tick * fpsDenominator;
    }
    // Finds the last segment starting at or before the tick, so a tick on a tempo change already
    // belongs to the new tempo.
    const auto seg = std::upper_bound(segments.begin(), segments.end(), tick,
                                      [](uint64_t t, const Segment& s) { return t < s.tick; }) -
                     1;
    return seg->time + (unsigned __int128)(tick - seg->tick) * seg->microsPerQuarter;
}

double Timeline::secondsOf(uint64_t tick) const {
    const unsigned __int128 t = timeOf(tick);
    // Whole seconds and the rest are converted apart, so a large time keeps more of its fraction.
    return double(t / unitsPerSecond) + double(t % unitsPerSecond) / double(unitsPerSecond);
}

uint64_t Timeline::frameOf(uint64_t tick) const {
    // floor(t * rate / units + 1/2) = floor((2 t rate + units) / (2 units))
    const unsigned __int128 t = timeOf(tick);
    // At 480 ticks per quarter, 500,000 microseconds and 44100 Hz, tick 1 lies at 45.94 frames and
    // gives 46.
    const unsigned __int128 frame = (2 * t * rate + unitsPerSecond) / (2 * unitsPerSecond);
    return frame > UINT64_MAX ? UINT64_MAX : uint64_t(frame);
}

uint64_t Timeline::frameOfQuarters(double quarters) const {
    if (division.smpte || !(quarters >= 0.0)) return 0;
    const double tick = quarters * double(division.ticksPerQuarter);
    if (!(tick < 1.8e19)) return UINT64_MAX;
    const uint64_t whole = uint64_t(tick);  // truncates: tick is finite and not negative
    // A whole tick takes the exact path and lands on the same frame as an event there; only
    // fractions of a tick go through doubles.
    if (double(whole) == tick) return frameOf(whole);
    const auto seg = std::upper_bound(segments.begin(), segments.end(), whole,
                                      [](uint64_t t, const Segment& s) { return t < s.tick; }) -
                     1;
    const double seconds = seg->seconds + (tick - double(seg->tick)) *
                                              double(seg->microsPerQuarter) /
                                              (double(division.ticksPerQuarter) * 1e6);
    const double frame = std::floor(seconds * double(rate) + 0.5);
    return frame < 1.8e19 ? uint64_t(frame) : UINT64_MAX;
}

Timeline::Position Timeline::positionAt(uint64_t frame) const {
    const double seconds = double(frame) / double(rate);
    const auto seg = std::upper_bound(segments.begin(), segments.end(), seconds,
                                      [](double t, const Segment& s) { return t < s.seconds; }) -
                     1;
    Position at;
    at.quarters = seg->quarters + (seconds - seg->seconds) * 1e6 / double(seg->microsPerQuarter);
    at.tempo = 60e6 / double(seg->microsPerQuarter);
    // The 1e-9 lets a position that rounding left just short of a new signature count as reaching
    // it.
    const auto bar = std::upper_bound(bars.begin(), bars.end(), at.quarters + 1e-9,
                                      [](double q, const Bar& b) { return q < b.quarters; }) -
                     1;
    const double length = double(bar->numerator) * 4.0 / double(bar->denominator);
    // Full bars since this signature began: in 3/4 from quarter 0, quarter 7.5 gives 2, so the
    // current bar starts at quarter 6.
    const double whole = std::floor((at.quarters - bar->quarters) / length + 1e-9);
    at.barStartQuarters = bar->quarters + whole * length;
    at.bar = bar->index + whole;
    at.numerator = bar->numerator;
    at.denominator = bar->denominator;
    return at;
}

}  // namespace render
