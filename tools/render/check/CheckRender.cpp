// The checks of what a plug-in renders: at every rate and block size, finite and normal
// numbers, and silence when the notes are over.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Checks.h"

namespace render::check {

namespace {

constexpr float kRates[] = {22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 176400.0f, 192000.0f};
// A new size every block, from 1 to the largest, the instance opened at that largest.
constexpr int32_t kLargestVarying = 1024;
const std::vector<int32_t> kVarying = {1, 100, 1024, 7, 333, 64, 2, 999, 512, 13, 256, 31};

// What sounds at the end of a take that never fell silent: its level, and a constant offset
// when that is what it is.
std::string stillSounding(const Take& take, double rate) {
    const uint64_t end = take.frames();
    const uint64_t from = end > uint64_t(rate) ? end - uint64_t(rate) : 0;
    const float peak = peakOf(take, from);
    std::string what = levelText(peak) + " in the last second";
    for (std::size_t c = 0; c < take.channels.size(); ++c) {
        const double mean = meanOf(take, int(c), from, end);
        if (std::fabs(mean) >= 0.9 * double(peak) && peak >= kSilentLevel) {
            what += ", a constant offset (DC) on channel " + std::to_string(c + 1);
            break;
        }
    }
    return what;
}

// Silence, half a second of it, within the tail after `after`, or a finding that says what
// still sounds.
TestOutcome judgeSilence(const Take& take, double rate, uint64_t after, double tail,
                         const std::string& cause) {
    const uint64_t from = silenceFrom(take);
    const uint64_t quiet = take.frames() - from;
    if (quiet >= uint64_t(rate * 0.5)) {
        const double seconds = from > after ? double(from - after) / rate : 0.0;
        return pass("silent " + secondsText(seconds) + " after " + cause);
    }
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g s", tail);
    return fail(std::string("still sounding ") + limit + " after " + cause + ": " +
                stillSounding(take, rate));
}

// A take of the notes and up to `tail` seconds after them, at 44.1 kHz.
bool notesAndTail(CheckContext& c, double tail, Take& take, std::string& error) {
    std::unique_ptr<Instrument> a = newInstance(c, 44100.0f, 512, error);
    if (!a) return false;
    return renderTake(*a, keyboardNotes(44100.0), untilSilentPlan(44100.0, notesEnd(44100.0), tail),
                      take, error);
}

std::string frameText(uint64_t frame, double rate) {
    return "frame " + std::to_string(frame) + " (" + secondsText(double(frame) / rate) + ")";
}

}  // namespace

TestOutcome checkRates(CheckContext& c) {
    std::vector<float> peaks;
    float reference = 0.0f;
    for (float rate : kRates) {
        char step[32];
        std::snprintf(step, sizeof step, "at %.0f Hz", double(rate));
        c.step(step);
        std::string error;
        std::unique_ptr<Instrument> a = newInstance(c, rate, 512, error);
        if (!a) return fail(std::string(step) + " no instance can be made: " + error);
        Take take;
        if (!renderTake(*a, keyboardNotes(rate), notesPlan(rate), take, error))
            return fail(std::string(step) + ": " + error);
        peaks.push_back(peakOf(take));
        if (rate == 44100.0f) reference = peaks.back();
    }
    if (reference < kSilentLevel) return pass("silent at 44100 Hz, so at every rate");
    std::string silent;
    for (std::size_t i = 0; i < peaks.size(); ++i)
        if (peaks[i] < kSilentLevel)
            silent += (silent.empty() ? "" : ", ") + std::to_string(int(kRates[i]));
    if (!silent.empty()) return fail("the notes are silent at " + silent + " Hz");
    return pass("22050 to 192000 Hz");
}

TestOutcome checkBlocks(CheckContext& c) {
    std::string error;
    Take reference;
    {
        c.step("in blocks of 512 frames");
        std::unique_ptr<Instrument> a = newInstance(c, 44100.0f, 512, error);
        if (!a || !renderTake(*a, keyboardNotes(44100.0), notesPlan(44100.0), reference, error))
            return fail("in blocks of 512 frames: " + error);
    }
    struct Way {
        std::string name;
        int32_t block;
        std::vector<int32_t> sizes;
    };
    // Both formats take any length up to the size they were opened with (LV2: the bounded block
    // length the host promises).
    const std::vector<Way> ways = {{"blocks of 1 frame", 1, {}},
                                   {"blocks of 7 frames", 7, {}},
                                   {"blocks of 4096 frames", 4096, {}},
                                   {"blocks of a new size every block", kLargestVarying, kVarying}};
    std::string differ;
    float largest = 0.0f;
    for (const Way& way : ways) {
        c.step("in " + way.name);
        std::unique_ptr<Instrument> a = newInstance(c, 44100.0f, way.block, error);
        if (!a) return fail("in " + way.name + ", no instance can be made: " + error);
        RenderPlan plan = notesPlan(44100.0);
        plan.sizes = way.sizes;
        Take take;
        if (!renderTake(*a, keyboardNotes(44100.0), plan, take, error))
            return fail("in " + way.name + ": " + error);
        if (peakOf(reference) >= kSilentLevel && peakOf(take) < kSilentLevel)
            return fail("the notes are silent in " + way.name);
        // Only the frames both have: blocks of 4096 end past the others.
        for (auto& channel : take.channels) channel.resize(std::size_t(reference.frames()));
        const Difference d = compareTakes(reference, take);
        if (!d.same) {
            differ += (differ.empty() ? "" : ", ") + std::to_string(way.block);
            if (d.largest > largest) largest = d.largest;
        }
    }
    if (differ.empty()) return pass("the same to the bit in every size");
    return pass("differs from blocks of 512 by up to " + levelText(largest) + " (" + differ + ")");
}

TestOutcome checkFinite(CheckContext& c) {
    Take take;
    std::string error;
    if (!notesAndTail(c, 2.0, take, error)) return fail(error);
    uint64_t frame = take.frames();
    std::size_t channel = 0;
    for (std::size_t ch = 0; ch < take.channels.size(); ++ch)
        for (uint64_t k = 0; k < frame; ++k)
            if (!std::isfinite(take.channels[ch][k])) {
                frame = k;
                channel = ch;
                break;
            }
    if (frame == take.frames())
        return pass(std::to_string(take.frames() * take.channels.size()) + " samples");
    const float x = take.channels[channel][frame];
    return fail(std::string(std::isnan(x) ? "not a number (NaN)"
                            : x > 0       ? "+inf"
                                          : "-inf") +
                " at " + frameText(frame, 44100.0) + ", channel " + std::to_string(channel + 1) +
                " of " + std::to_string(take.channels.size()));
}

TestOutcome checkSubnormal(CheckContext& c) {
    Take take;
    std::string error;
    if (!notesAndTail(c, 5.0, take, error)) return fail(error);
    uint64_t count = 0, first = take.frames();
    std::size_t channel = 0;
    for (std::size_t ch = 0; ch < take.channels.size(); ++ch)
        for (uint64_t k = 0; k < take.frames(); ++k)
            if (std::fpclassify(take.channels[ch][k]) == FP_SUBNORMAL) {
                ++count;
                if (k < first) {
                    first = k;
                    channel = ch;
                }
            }
    if (count == 0) return pass(std::to_string(take.frames() * take.channels.size()) + " samples");
    return fail(std::to_string(count) + " subnormal samples, the first at " +
                frameText(first, 44100.0) + ", channel " + std::to_string(channel + 1));
}

TestOutcome checkReleaseSilence(CheckContext& c) {
    // Notes whose release is longer than this count as never ending.
    constexpr double kTail = 30.0;
    Take take;
    std::string error;
    if (!notesAndTail(c, kTail, take, error)) return fail(error);
    return judgeSilence(take, 44100.0, notesEnd(44100.0), kTail, "the last note-off");
}

// Notes held and never released, with a controller on every channel at 0.4 s: when they fall
// silent, in seconds after 0.4 s (negative: not within `tail`).
constexpr double kHeldRate = 44100.0, kControllerAt = 0.4;

double heldNotes(CheckContext& c, int controller, double tail, Take& take, std::string& error) {
    const uint64_t at = uint64_t(kHeldRate * kControllerAt);
    std::unique_ptr<Instrument> a = newInstance(c, float(kHeldRate), 512, error);
    if (!a) return -2.0;
    std::vector<TimedEvent> events = keyboardNotes(kHeldRate, false);
    if (controller >= 0) addController(events, at, uint8_t(controller));
    if (!renderTake(*a, events, untilSilentPlan(kHeldRate, at, tail), take, error)) return -2.0;
    const uint64_t from = silenceFrom(take);
    if (take.frames() - from < uint64_t(kHeldRate * 0.5)) return -1.0;
    return from > at ? double(from - at) / kHeldRate : 0.0;
}

// The same notes without the controller, as far as it takes to tell whether they fall silent
// by `by` seconds after 0.4 s on their own: when they do, or negative.
double heldWithout(CheckContext& c, double by, std::string& error) {
    c.step("the same notes without the controller");
    Take take;
    return heldNotes(c, -1, by + 0.5 + 2 * 512 / kHeldRate, take, error);
}

TestOutcome checkAllNotesOff(CheckContext& c) {
    constexpr double kTail = 30.0;
    std::string error;
    Take take;
    const double with = heldNotes(c, 123, kTail, take, error);
    if (with < -1.5) return fail(error);
    if (with < 0.0)
        return fail("still sounding 30 s after controller 123: " + stillSounding(take, kHeldRate));
    const double without = heldWithout(c, with, error);
    if (without < -1.5) return fail(error);
    if (without >= 0.0 && without <= with)
        return notApplicable("the held notes fall silent by themselves (" + secondsText(without) +
                             " after the time of the controller)");
    return pass("silent " + secondsText(with) + " after controller 123");
}

TestOutcome checkAllSoundOff(CheckContext& c) {
    constexpr double kTail = 5.0, kAtOnce = 0.1;
    std::string error;
    Take take;
    const double with = heldNotes(c, 120, kTail, take, error);
    if (with < -1.5) return fail(error);
    if (with >= 0.0 && with <= kAtOnce)
        return pass("silent " + secondsText(with) + " after controller 120");
    const double without = heldWithout(c, with < 0.0 ? kTail : with, error);
    if (without < -1.5) return fail(error);
    if (without >= 0.0 && without <= kAtOnce)
        return notApplicable("the held notes fall silent by themselves at once");
    // As long as without it (to the block), or longer: the controller changed nothing.
    if (with < 0.0)
        return fail("controller 120 is ignored: the held notes sound on 5 s after it, " +
                    stillSounding(take, kHeldRate));
    if (without < 0.0 || with + 512.0 / kHeldRate < without)
        return fail("silent only " + secondsText(with) +
                    " after controller 120, not at once (a release?)");
    return fail("controller 120 is ignored: the held notes sound as long as without it (" +
                secondsText(with) + ")");
}

}  // namespace render::check
