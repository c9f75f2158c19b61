// The render loop: the song's events block by block through the plug-in, then its tail.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "MidiFile.h"
#include "VstAbi.h"

namespace render {

class PluginHost;
class Timeline;

// A MIDI message at an absolute frame.
struct ScheduledEvent {
    uint64_t frame;
    uint8_t bytes[3];
};

// Every channel message of the song at its frame, in time order.
std::vector<ScheduledEvent> scheduleEvents(const MidiSong& song, const Timeline& timeline);

// The events of the block [start, start + frames), as the plug-in receives them. next is the
// index of the first event not yet sent and moves past those returned.
void eventsForBlock(const std::vector<ScheduledEvent>& events, std::size_t& next, uint64_t start,
                    int32_t frames, std::vector<vst::VstMidiEvent>& out);

struct RenderSettings {
    uint64_t minimumFrames = 0;  // the song lasts at least this long (audio fed to the inputs)
    double tailSeconds = 5.0;    // at most this long after the song's end
    double quietSeconds = 0.5;   // or until the output has been this long below the threshold
    double quietLevel = 1.5848931924611134e-05;  // -96 dBFS
};

struct RenderResult {
    uint64_t frames = 0;      // rendered: the song, then the tail to the frame its rule names
    uint64_t songFrames = 0;  // the song's end, or the input audio's when that is longer
    float peak = 0.0f;        // largest magnitude on any channel
    std::string error;        // why the render stopped, when the plug-in broke it
};

// The song's end in frames: its end tick, or the input audio's end when that is later.
uint64_t songEndFrame(const MidiSong& song, const RenderSettings& settings, uint32_t rate);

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
bool renderSong(PluginHost& host, const MidiSong& song, const RenderSettings& settings,
                const BlockSink& sink, const Progress& progress, RenderResult& result,
                const InputFill& input = nullptr);

}  // namespace render
