// What the checks play and what they keep of it: notes across the keyboard at many velocities,
// controllers on every channel, renders through an instance with blocks of any size, and the
// comparisons and levels the tests judge by.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Instrument.h"

namespace render::check {

// Below this (-120 dBFS) a sample is silence.
constexpr float kSilentLevel = 1e-6f;

struct TimedEvent {
    uint64_t frame = 0;
    uint8_t bytes[3] = {0, 0, 0};
};

// Ten notes from the lowest key of a piano to its highest, velocities from 1 to 127, starting
// 30 ms apart and each held 0.2 s; with `release` false, never released.
std::vector<TimedEvent> keyboardNotes(double rate, bool release = true);
// The frame after the last note-off of keyboardNotes().
uint64_t notesEnd(double rate);
// A controller on every channel at one frame, after `events` (kept in time order).
void addController(std::vector<TimedEvent>& events, uint64_t frame, uint8_t controller);

// Audio, one buffer per output.
struct Take {
    std::vector<std::vector<float>> channels;
    uint64_t frames() const { return channels.empty() ? 0 : uint64_t(channels[0].size()); }
};

struct RenderPlan {
    uint64_t frames = 0;  // at least this many
    // Then on until the last `quietFrames` frames were silent, for at most `most` frames in all
    // (0: stop at `frames`). A sample that is not a finite number counts as silent here: only
    // the check of finite output judges those.
    uint64_t quietFrames = 0, most = 0;
    std::vector<int32_t> sizes;  // the blocks' frames in turn, repeated; empty: the block size
    std::function<void(uint64_t start)> beforeBlock;  // between blocks, on the render's thread
};

// Renders through the instance from its state now, starting it when it is stopped, and leaves
// it started. False with `error` when it cannot (no outputs once started).
bool renderTake(Instrument& instrument, const std::vector<TimedEvent>& events,
                const RenderPlan& plan, Take& take, std::string& error);
// The same for two instances in step, block by block, a's block first.
bool renderPair(Instrument& a, Instrument& b, const std::vector<TimedEvent>& events,
                const RenderPlan& plan, Take& takeA, Take& takeB, std::string& error);

// Runs the instance on silence until half a second of it is silent (at most `most` seconds),
// so that what it played before has died away. Leaves it started.
bool drain(Instrument& instrument, double most, std::string& error);
// The frame after the last one with sound on any channel (0: none).
uint64_t silenceFrom(const Take& take);

// Where two takes part: bit for bit, except where either sample is not a finite number (the
// check of finite output judges those).
struct Difference {
    bool same = true;
    uint64_t frame = 0;  // the first frame that differs
    int channel = 0;
    float largest = 0.0f;  // the largest difference of any sample
    std::string shape;     // when the takes differ in channels or length
};
Difference compareTakes(const Take& a, const Take& b);

// The largest finite magnitude from frame `from` on (to `to`, 0: the end).
float peakOf(const Take& take, uint64_t from = 0, uint64_t to = 0);
// The mean of the finite samples of a channel over [from, to): a constant offset shows here.
double meanOf(const Take& take, int channel, uint64_t from, uint64_t to);
// "-42.1 dBFS", or "silence" for 0.
std::string levelText(double magnitude);
// "1.234 s"
std::string secondsText(double seconds);

}  // namespace render::check
