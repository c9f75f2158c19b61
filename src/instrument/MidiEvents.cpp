// The host's event lists to the Synth's MIDI messages.
#include <cstdint>

#include "CorvanePlugin.h"

namespace corvane {

using namespace vst;

VstInt32 CorvanePlugin::processEvents(VstEvents* events) {
    if (events == nullptr) return 1;
    // Through a plain pointer: hosts allocate more than the two declared entries.
    VstEvent* const* list = events->events;
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* event = list[i];
        if (event == nullptr || event->type != kVstMidiType) continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        synth.midi(uint8_t(midi->midiData[0]), uint8_t(midi->midiData[1]),
                   uint8_t(midi->midiData[2]), midi->deltaFrames);
    }
    return 1;
}

}  // namespace corvane
