// MIDI events to voices: a fixed pool of 16, highest free voice first, no stealing.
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
        const uint8_t status = uint8_t(midi->midiData[0]) & 0xF0;  // every channel plays
        const int data1 = uint8_t(midi->midiData[1]) & 0x7F;
        const int data2 = uint8_t(midi->midiData[2]) & 0x7F;
        if (status == 0x90 || status == 0x80) {
            const int velocity = status == 0x80 ? 0 : data2;
            if (velocity == 0)
                noteOff(data1);  // from the start of the coming block
            else
                noteOn(data1, velocity, midi->deltaFrames);
        } else if (status == 0xB0 && (data1 == 123 || data1 == 126)) {
            // All notes off, mono mode on: release whatever sounds.
            for (int v = kVoiceCount - 1; v >= 0; --v)
                if (voices[std::size_t(v)].isActive()) voices[std::size_t(v)].release();
        }
    }
    return 1;
}

void CorvanePlugin::noteOn(int note, int velocity, int delta) noexcept {
    for (int v = kVoiceCount - 1; v >= 0; --v) {
        SynthVoice& voice = voices[std::size_t(v)];
        if (!voice.isActive()) {
            voice.start(note, velocity, delta);
            return;
        }
    }
    // Every voice busy: the note is dropped.
}

void CorvanePlugin::noteOff(int note) noexcept {
    for (int v = kVoiceCount - 1; v >= 0; --v)
        if (voices[std::size_t(v)].note == note) voices[std::size_t(v)].release();
}

}  // namespace corvane
