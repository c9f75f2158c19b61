// The render loop: the song's events block by block through the plug-in, then its tail.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Automation.h"
#include "MidiFile.h"
#include "SongLength.h"
#include "SongParts.h"

namespace render {

class Instrument;

struct RenderResult {
    uint64_t frames = 0;      // rendered: the song, then the tail to the frame its rule names
    uint64_t songFrames = 0;  // the song's end, or the input audio's when that is longer
    float peak = 0.0f;        // largest magnitude on any channel
    std::string error;        // why the render stopped, when the plug-in broke it
};

// Receives each block, one buffer per channel; the last block may be cut short where the
// tail ends. False stops the render.
using BlockSink = std::function<bool(float* const* channels, int channelCount, int32_t frames)>;
// Fills the plug-in's inputs for the block of `frames` frames at frame `start`; false stops.
using InputFill =
    std::function<bool(float* const* channels, int channelCount, uint64_t start, int32_t frames)>;
// Called after each block with the frames done and the song's length in frames.
using Progress = std::function<void(uint64_t done, uint64_t songFrames)>;

// The plug-in must be opened (sample rate, block size set) and started. Its input and output
// counts are taken as they are now; a plug-in that changes them mid-render is stopped with
// result.error set. Without `input` (or with no inputs) the plug-in's inputs get silence.
// `selects` (in time order) choose the instrument's program at the start of the block that
// holds each one's tick. `changes` (sorted by frame) set parameters on their exact frames: a
// block that holds one is processed as sub-blocks split there, the values set between them
// (those on a block's first frame before it, after its program selects); the sink still gets
// whole blocks.
bool renderSong(Instrument& instrument, const MidiSong& song, const RenderSettings& settings,
                const BlockSink& sink, const Progress& progress, RenderResult& result,
                const InputFill& input = nullptr, const std::vector<ProgramSelect>& selects = {},
                const std::vector<ParameterChange>& changes = {});

}  // namespace render
