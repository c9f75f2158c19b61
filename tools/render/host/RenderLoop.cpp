// Running the plug-in block by block until the song and its tail are done.
#include "RenderLoop.h"

#include <cmath>

#include "Instrument.h"
#include "Schedule.h"
#include "Timeline.h"

namespace render {

// Renders a song through an instrument in fixed-size blocks and hands each to the sink. Before a
// block is processed, its program selects, events, input audio and first-frame parameter changes
// are prepared in that order; later changes split it into sub-blocks that write into the same
// buffers. The output is then scanned for the peak and for the current run of quiet frames, which
// carries over between blocks and decides where the tail ends. Cursors into the selects and
// changes only move forward, so both lists must be in time order.
bool renderSong(Instrument& instrument, const MidiSong& song, const RenderSettings& settings,
                const BlockSink& sink, const Progress& progress, RenderResult& result,
                const InputFill& input, const std::vector<ProgramSelect>& selects,
                const std::vector<ParameterChange>& changes) {
    const double rate = double(instrument.settings().sampleRate);
    const int32_t block = instrument.settings().blockSize;
    // The counts after the resume; buffers are made for them and only for them.
    const int channels = instrument.outputCount();
    const int inputCount = instrument.inputCount();
    const Timeline timeline(song, uint32_t(rate));
    const std::vector<ScheduledEvent> events = scheduleEvents(song, timeline);

    // Reused for every block. The outputs list points into these vectors, so they must not be
    // resized once it is filled.
    std::vector<std::vector<float>> buffers(static_cast<std::size_t>(channels),
                                            std::vector<float>(static_cast<std::size_t>(block)));
    std::vector<float*> outputs;
    for (auto& b : buffers) outputs.push_back(b.data());
    std::vector<std::vector<float>> inputBuffers;
    std::vector<float*> inputs;
    // Without a callback or without inputs the pointer list stays empty, and process is then given
    // null, which stands for silence.
    if (input && inputCount > 0) {
        inputBuffers.assign(std::size_t(inputCount), std::vector<float>(std::size_t(block)));
        for (auto& b : inputBuffers) inputs.push_back(b.data());
    }
    std::vector<BlockEvent> blockEvents, subEvents;
    blockEvents.reserve(256);
    // Sub-blocks: the block's buffers from a frame on, and the events that fall in them.
    std::vector<float*> subOutputs(outputs.size()), subInputs(inputs.size());
    if (!changes.empty()) subEvents.reserve(256);
    std::size_t nextChange = 0;
    // Applies every pending change up to and including the frame. With changes on frames 0, 100
    // and 100, a call for frame 100 sets both of the later ones, in list order.
    auto applyChanges = [&](uint64_t frame) {
        for (; nextChange < changes.size() && changes[nextChange].frame <= frame; ++nextChange)
            instrument.setParameterAt(changes[nextChange].index, changes[nextChange].value);
    };

    result = RenderResult{};
    const uint64_t songFrames = timeline.frameOf(song.endTick);
    result.songFrames = songFrames > settings.minimumFrames ? songFrames : settings.minimumFrames;
    const uint64_t songEnd = result.songFrames;
    // The latest possible end: with a 2-second tail at 48000 Hz, 96000 frames after the song.
    const uint64_t last = songEnd + uint64_t(std::llround(settings.tailSeconds * rate));
    const uint64_t quietNeeded = uint64_t(std::llround(settings.quietSeconds * rate));
    const float quiet = float(settings.quietLevel);
    uint64_t quietRun = 0;  // frames since the last sample at or above the threshold
    std::size_t next = 0, nextSelect = 0;
    BlockTime time;
    time.sampleRate = rate;

    // The render ends on the first frame from the song's end on that follows half a second of
    // quiet, or where the tail's limit is; the block holding it is cut there.
    for (uint64_t start = 0; start < last && !(start >= songEnd && quietRun >= quietNeeded);
         start += uint64_t(block)) {
        // Checked before every block because the buffers fit only the counts taken at the
        // beginning.
        const int nowIn = instrument.inputCount(), nowOut = instrument.outputCount();
        if (nowOut != channels || nowIn != inputCount) {
            result.error = "the plug-in changed its channels mid-render (from " +
                           std::to_string(inputCount) + " inputs and " + std::to_string(channels) +
                           " outputs to " + std::to_string(nowIn) + " and " +
                           std::to_string(nowOut) + ")";
            return false;
        }
        // A select takes effect at the start of the block holding its tick: with 512-frame blocks,
        // one on frame 700 is made before frame 512 is processed.
        for (; nextSelect < selects.size() &&
               timeline.frameOf(selects[nextSelect].tick) < start + uint64_t(block);
             ++nextSelect) {
            std::string error;
            if (!instrument.selectProgram(selects[nextSelect].program, error)) {
                result.error =
                    "program change " + std::to_string(selects[nextSelect].program) + ": " + error;
                return false;
            }
        }
        eventsForBlock(events, next, start, block, blockEvents);
        // A refusal by the callback ends the render without a message in result.error, unlike a
        // failure of the plug-in.
        if (!inputs.empty() && !input(inputs.data(), inputCount, start, block)) return false;
        // Once these are set, every remaining change lies after the block's first frame, so no
        // sub-block can be empty.
        applyChanges(start);
        const uint64_t blockEnd = start + uint64_t(block);
        // For a block of 512 starting at frame 1024 with a change on frame 1124, the pieces are 0
        // to 100 and 100 to 512, and the change is set between them.
        for (int32_t from = 0, e = 0; from < block;) {
            // To the next change inside the block, or to its end.
            const bool split = nextChange < changes.size() && changes[nextChange].frame < blockEnd;
            const int32_t to = split ? int32_t(changes[nextChange].frame - start) : block;
            time.frame = start + uint64_t(from);
            time.position = timeline.positionAt(time.frame);
            time.first = time.frame == 0;
            // An undivided block passes its buffers and events on directly. It must break here,
            // since from has not advanced.
            if (from == 0 && to == block) {
                instrument.process(blockEvents, time, outputs.data(), block,
                                   inputs.empty() ? nullptr : inputs.data());
                break;
            }
            subEvents.clear();
            // The cursor e carries on from piece to piece. An event exactly on the split goes to
            // the next piece and so comes after the change; offsets become relative to the piece,
            // so 150 in a piece starting at 100 becomes 50.
            for (; e < int32_t(blockEvents.size()) && blockEvents[std::size_t(e)].offset < to;
                 ++e) {
                BlockEvent event = blockEvents[std::size_t(e)];
                event.offset -= from;
                subEvents.push_back(event);
            }
            // Shifted pointers let each piece fill its own part of the whole block, so the sink
            // gets contiguous audio.
            for (std::size_t c = 0; c < outputs.size(); ++c) subOutputs[c] = outputs[c] + from;
            for (std::size_t c = 0; c < inputs.size(); ++c) subInputs[c] = inputs[c] + from;
            instrument.process(subEvents, time, subOutputs.data(), to - from,
                               inputs.empty() ? nullptr : subInputs.data());
            // Moves the cursor past the split frame, so the next pass looks for a later one.
            if (split) applyChanges(start + uint64_t(to));
            from = to;
        }

        // The loop condition keeps start below last, so the subtraction cannot wrap. With last at
        // 1000 and blocks of 512, the second block keeps 488 frames.
        int32_t keep = last - start < uint64_t(block) ? int32_t(last - start) : block;
        // The render cannot end inside a block that lies wholly within the song, so only its last
        // loud frame matters for the quiet run.
        if (start + uint64_t(block) <= songEnd) {
            int32_t lastLoud = -1;
            for (int c = 0; c < channels; ++c)
                for (int32_t k = 0; k < block; ++k) {
                    const float magnitude = std::fabs(buffers[std::size_t(c)][std::size_t(k)]);
                    // Written as a negation so that a NaN sample, which fails every comparison,
                    // counts as loud rather than quiet.
                    if (!(magnitude < quiet)) lastLoud = k > lastLoud ? k : lastLoud;
                    if (magnitude > result.peak) result.peak = magnitude;
                }
            // An entirely quiet block extends the run. Otherwise the run restarts after the last
            // loud frame: in a block of 512 with that frame at 500, 11 remain.
            quietRun = lastLoud < 0 ? quietRun + uint64_t(block) : uint64_t(block - 1 - lastLoud);
        } else {
            // Here the end may fall on any frame, so the scan goes frame by frame across all
            // channels, and one loud channel resets the run. Frames past the cut do not count
            // towards the peak.
            for (int32_t k = 0; k < keep; ++k) {
                bool loud = false;
                for (int c = 0; c < channels; ++c) {
                    const float magnitude = std::fabs(buffers[std::size_t(c)][std::size_t(k)]);
                    loud = loud || !(magnitude < quiet);
                    if (magnitude > result.peak) result.peak = magnitude;
                }
                quietRun = loud ? 0 : quietRun + 1;
                // Adding 1 counts frame k as done. Quiet from before the song's end counts too, so
                // a song that already ends in enough silence gets no tail.
                if (start + uint64_t(k) + 1 >= songEnd && quietRun >= quietNeeded) {
                    keep = k + 1;
                    break;
                }
            }
        }

        if (!sink(outputs.data(), channels, keep)) return false;
        // Updated only once the sink has accepted the block, so a refused block is not counted.
        result.frames = start + uint64_t(keep);
        if (progress) progress(result.frames, result.songFrames);
    }
    return true;
}

}  // namespace render
