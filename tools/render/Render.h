// The render loop: the song's events block by block through the plug-in, then its tail.
#pragma once

#include <cstdint>
#include <functional>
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
    double tailSeconds = 5.0;   // at most this long after the song's end
    double quietSeconds = 0.5;  // or until the output has been this long below the threshold
    double quietLevel = 1.5848931924611134e-05;  // -96 dBFS
};

struct RenderResult {
    uint64_t frames = 0;  // whole blocks
    uint64_t songFrames = 0;
    float peak = 0.0f;  // largest magnitude on any channel
};

// Receives each block, one buffer per channel; false stops the render.
using BlockSink = std::function<bool(float* const* channels, int channelCount, int32_t frames)>;
// Called after each block with the frames done and the song's length in frames.
using Progress = std::function<void(uint64_t done, uint64_t songFrames)>;

// The plug-in must be opened (sample rate, block size set) and started.
bool renderSong(PluginHost& host, const MidiSong& song, const RenderSettings& settings,
                const BlockSink& sink, const Progress& progress, RenderResult& result);

}  // namespace render
