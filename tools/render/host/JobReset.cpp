// The snapshot of a loaded plug-in and its return to it.
#include "JobReset.h"

#include <algorithm>
#include <cmath>

namespace render {

using namespace vst;

namespace {
// 1 GiB, or 1,073,741,824 bytes. A larger chunk is not copied: bank stays empty, and restore()
// then puts back just the program number and the live parameters.
constexpr uint64_t kLargestChunk = uint64_t(1) << 30;
}

// Meant to run once for each JobReset: live and programs are appended to and not cleared first.
void JobReset::takeSnapshot(PluginHost& host) {
    AEffect* e = host.effect();
    taken = true;
    program = host.dispatch(effGetProgram);
    // Read before any program is selected, since a selection replaces these values with the
    // program's own.
    for (int i = 0; i < e->numParams; ++i) live.push_back(host.getParameter(i));
    if (e->flags & effFlagsProgramChunks) {
        void* data = nullptr;
        const VstIntPtr size = host.dispatch(effGetChunk, 0, 0, &data);
        // The chunk's memory belongs to the plug-in, so its bytes are copied here.
        if (data != nullptr && size > 0 && uint64_t(size) <= kLargestChunk)
            bank.assign(static_cast<char*>(data), static_cast<char*>(data) + size);
        return;
    }
    // Above 1,048,576 values the walk is skipped and programs stays empty; 128 programs of 100
    // parameters make 12,800 and pass. The product is taken in 64 bits so that it cannot overflow.
    if (int64_t(e->numPrograms) * int64_t(e->numParams) > (int64_t(1) << 20)) return;
    for (int p = 0; p < e->numPrograms; ++p) {
        host.dispatch(effSetProgram, 0, p);
        std::vector<float> values;
        for (int i = 0; i < e->numParams; ++i) values.push_back(host.getParameter(i));
        programs.push_back(std::move(values));
    }
    // The walk left the last program selected. Going back loads that program's stored values, so
    // the live ones, which may have been edited since, are written over them afterwards.
    host.dispatch(effSetProgram, 0, program);
    for (int i = 0; i < int(live.size()); ++i) host.setParameter(i, live[std::size_t(i)]);
}

void JobReset::restore(PluginHost& host) {
    std::vector<VstMidiEvent> off;
    for (int channel = 0; channel < 16; ++channel)
        for (uint8_t controller : {uint8_t(123), uint8_t(120)}) {
            VstMidiEvent m{};
            m.type = kVstMidiType;
            m.byteSize = sizeof(VstMidiEvent);
            // Control change on this channel: channel 9 gives 0xB9. Controller 123 is all notes
            // off and 120 all sound off, so 16 channels make 32 messages.
            m.midiData[0] = char(0xB0 | channel);
            m.midiData[1] = char(controller);
            off.push_back(m);
        }
    std::vector<char> list(sizeof(VstEvents) + off.size() * sizeof(VstEvent*));
    auto* events = reinterpret_cast<VstEvents*>(list.data());
    events->numEvents = VstInt32(off.size());
    // The addresses are taken only once off is complete, because a push_back could move its
    // elements.
    for (std::size_t i = 0; i < off.size(); ++i)
        events->events[i] = reinterpret_cast<VstEvent*>(&off[i]);
    host.dispatch(effProcessEvents, 0, 0, events);
    // The silencing messages go out even when no snapshot was taken.
    if (!taken) return;
    const int params = host.effect()->numParams;
    if (!bank.empty()) {
        host.dispatch(effSetChunk, 0, VstIntPtr(bank.size()), bank.data());
    } else {
        for (std::size_t p = 0; p < programs.size(); ++p) {
            // Parameters are written to the selected program, so each program is selected before
            // its values are set.
            host.dispatch(effSetProgram, 0, VstIntPtr(p));
            for (int i = 0; i < params && i < int(programs[p].size()); ++i)
                host.setParameter(i, programs[p][std::size_t(i)]);
        }
    }
    // Program first, live values last: in the other order the selection would overwrite them.
    host.dispatch(effSetProgram, 0, program);
    for (int i = 0; i < params && i < int(live.size()); ++i)
        host.setParameter(i, live[std::size_t(i)]);
}

// restore() comes before start() because it needs a stopped instrument. The loop then feeds blocks
// without events until enough quiet frames have come in a row.
void drainTails(Instrument& instrument) {
    instrument.restore();
    instrument.start();
    const int channels = instrument.outputCount();
    const int32_t block = instrument.settings().blockSize;
    if (channels < 1 || block < 1) {
        instrument.stop();
        return;
    }
    const double rate = double(instrument.settings().sampleRate);
    std::vector<std::vector<float>> buffers(static_cast<std::size_t>(channels));
    for (auto& b : buffers) b.assign(std::size_t(block), 0.0f);
    std::vector<float*> outputs;
    for (auto& b : buffers) outputs.push_back(b.data());
    const std::vector<BlockEvent> none;
    BlockTime time;
    time.sampleRate = rate;
    time.playing = false;
    // At 44,100 Hz this is 2,205 frames, so blocks of 512 need five quiet ones in a row (2,560
    // frames). A block longer than 50 ms counts as enough by itself.
    const uint64_t needed = uint64_t(std::max(double(block), std::ceil(rate * 0.05)));
    const uint64_t limit = uint64_t(std::ceil(rate * 30.0));
    uint64_t quiet = 0;
    for (uint64_t done = 0; done < limit && quiet < needed; done += uint64_t(block)) {
        instrument.process(none, time, outputs.data(), block, nullptr);
        bool loud = false;
        // The comparison is negated so that a NaN counts as loud; a plain >= would take it for
        // silence.
        for (const auto& b : buffers)
            for (float v : b) loud = loud || !(std::fabs(v) < 1e-10f);
        // One loud block starts the count again, so a gap between two echoes shorter than the
        // needed time does not end the run.
        quiet = loud ? 0 : quiet + uint64_t(block);
    }
    instrument.stop();
}

}  // namespace render
