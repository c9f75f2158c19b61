// Scheduling events into blocks and running the plug-in until the song and its tail are done.
#include "Render.h"

#include <cmath>

#include "PluginHost.h"
#include "Timeline.h"

namespace render {

using namespace vst;

// Keeps the song's own order, which eventsForBlock needs to be by rising frame. A two-byte message
// gets 0 as its third byte, so three bytes can be copied for each event.
std::vector<ScheduledEvent> scheduleEvents(const MidiSong& song, const Timeline& timeline) {
    std::vector<ScheduledEvent> events;
    events.reserve(song.events.size());
    for (const ChannelEvent& e : song.events)
        events.push_back({timeline.frameOf(e.tick),
                          {e.bytes[0], e.bytes[1], e.size > 2 ? e.bytes[2] : uint8_t(0)}});
    return events;
}

void eventsForBlock(const std::vector<ScheduledEvent>& events, std::size_t& next, uint64_t start,
                    int32_t frames, std::vector<VstMidiEvent>& out) {
    out.clear();
    const uint64_t end = start + uint64_t(frames);
    // The block's end is exclusive. With start 512 and 512 frames, an event at frame 700 goes out
    // with deltaFrames 188, while one at 1024 waits for the next block. Blocks must follow one
    // another without gaps, or the subtraction below would go under zero.
    for (; next < events.size() && events[next].frame < end; ++next) {
        VstMidiEvent m{};
        m.type = kVstMidiType;
        m.byteSize = sizeof(VstMidiEvent);
        m.deltaFrames = VstInt32(events[next].frame - start);
        for (int i = 0; i < 3; ++i) m.midiData[i] = char(events[next].bytes[i]);
        out.push_back(m);
    }
}

namespace {

void fillTransport(Transport& transport, const Timeline& timeline, uint64_t frame, double rate,
                   bool first) {
    const Timeline::Position at = timeline.positionAt(frame);
    VstTimeInfo& t = transport.info;
    // Cleared first, so no value of the block before stays in a field that is not set here.
    t = VstTimeInfo{};
    t.samplePos = double(frame);
    t.sampleRate = rate;
    t.nanoSeconds = double(frame) / rate * 1e9;
    t.ppqPos = at.quarters;
    t.tempo = at.tempo;
    t.barStartPos = at.barStartQuarters;
    t.timeSigNumerator = at.numerator;
    t.timeSigDenominator = at.denominator;
    t.flags = kVstTransportPlaying | kVstNanosValid | kVstPpqPosValid | kVstTempoValid |
              kVstBarsValid | kVstTimeSigValid | (first ? kVstTransportChanged : 0);
}

}  // namespace

bool renderSong(PluginHost& host, const MidiSong& song, const RenderSettings& settings,
                const BlockSink& sink, const Progress& progress, RenderResult& result) {
    const double rate = double(host.settings.sampleRate);
    const int32_t block = host.settings.blockSize;
    const int channels = host.effect()->numOutputs;
    const Timeline timeline(song, uint32_t(rate));
    const std::vector<ScheduledEvent> events = scheduleEvents(song, timeline);

    std::vector<std::vector<float>> buffers(static_cast<std::size_t>(channels),
                                            std::vector<float>(static_cast<std::size_t>(block)));
    // These pointers stay good for the whole render because the buffers are never resized after
    // this.
    std::vector<float*> outputs;
    for (auto& b : buffers) outputs.push_back(b.data());
    std::vector<VstMidiEvent> blockEvents;
    blockEvents.reserve(256);

    result = RenderResult{};
    result.songFrames = timeline.frameOf(song.endTick);
    const uint64_t tailLimit = uint64_t(std::llround(settings.tailSeconds * rate));
    const uint64_t quietNeeded = uint64_t(std::llround(settings.quietSeconds * rate));
    const float quiet = float(settings.quietLevel);
    uint64_t quietRun = 0;
    std::size_t next = 0;

    for (uint64_t start = 0;; start += uint64_t(block)) {
        // Events past the end tick still count as song, so they are played before the tail rule
        // applies.
        const bool songLeft = next < events.size() || start < result.songFrames;
        if (!songLeft) {
            // Cannot go below zero: with no song left, start is at or past songFrames.
            const uint64_t tail = start - result.songFrames;
            // Tested at block starts only. At 44100 Hz the default tail is 220500 frames and the
            // quiet time 22050. The quiet run carries over from the song, so one that ends in long
            // silence may get no tail.
            if (tail >= tailLimit || quietRun >= quietNeeded) break;
        }
        eventsForBlock(events, next, start, block, blockEvents);
        fillTransport(host.transport, timeline, start, rate, start == 0);
        host.process(blockEvents, outputs.data(), block);

        // Frames since the last sample at or above the threshold, on any channel.
        int32_t lastLoud = -1;
        for (int c = 0; c < channels; ++c)
            for (int32_t k = 0; k < block; ++k) {
                const float magnitude = std::fabs(buffers[std::size_t(c)][std::size_t(k)]);
                // Written as a negation so that a NaN sample counts as loud; it fails the peak
                // comparison below and leaves the peak alone.
                if (!(magnitude < quiet)) lastLoud = k > lastLoud ? k : lastLoud;
                if (magnitude > result.peak) result.peak = magnitude;
            }
        // A wholly quiet block adds to the run, a loud one restarts it: with 512 frames and the
        // last loud one at 500, the run is 11.
        quietRun = lastLoud < 0 ? quietRun + uint64_t(block) : uint64_t(block - 1 - lastLoud);

        if (!sink(outputs.data(), channels, block)) return false;
        // Counted only once the sink has taken the block, so after a refusal the result holds the
        // frames delivered.
        result.frames = start + uint64_t(block);
        if (progress) progress(result.frames, result.songFrames);
    }
    return true;
}

}  // namespace render
