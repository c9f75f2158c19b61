// The LV2 instrument: one Synth per instance, MIDI from an atom sequence, the eleven
// parameters from control ports.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <memory>

#include "LiveValues.h"
#include "Synth.h"

namespace corvane::lv2 {

constexpr const char* kPluginUri = "urn:ostreva:corvane";

// Port numbers of the description: MIDI in, the two outputs, then parameter n at
// kFirstParameterPort + n, in the numbering the VST 2.4 plug-in uses.
enum Port : uint32_t {
    kMidiInPort = 0,
    kOutput1Port = 1,
    kOutput2Port = 2,
    kFirstParameterPort = 3,
    kPortCount = kFirstParameterPort + kParameterCount,
};

// Threads, as LV2 classes them: create and activate belong to the instantiation class and may
// allocate; connect() and run() to the audio class and allocate, lock and log nothing.
//
// The host is not trusted: ports left unconnected (null), event times outside the block,
// atom types other than MIDI, sizes that run past the sequence and control values outside
// 0..1 neither crash nor read outside the buffers the host handed over.
class Instrument {
  public:
    // Null when the host offers no URID map, the rate is not a positive float, or memory
    // runs out.
    static Instrument* create(double sampleRate, const LV2_Feature* const* features) noexcept;

    void connect(uint32_t port, void* data) noexcept;
    // Back to the state of a new instance: every voice idle, the filter at rest.
    void activate() noexcept;
    void run(uint32_t frames) noexcept;

  private:
    Instrument(float sampleRate, int blockSize, LV2_URID_Map& map);
    std::unique_ptr<Synth> makeSynth() const;
    void handleEvents(uint32_t frames) noexcept;

    struct Uris {
        LV2_URID atomSequence;
        LV2_URID atomBeatTime;
        LV2_URID midiEvent;
    };

    const float sampleRate;
    const int blockSize;
    const Uris uris;

    // Written by run() from the control ports; Synth reads them during the block.
    LiveValues values;
    std::unique_ptr<Synth> synth;
    // Set once a block has run, so activate() rebuilds only a Synth that has played.
    bool played = false;

    // Ports, as the host connects them (audio class).
    const LV2_Atom_Sequence* midiIn = nullptr;
    float* outputs[2] = {nullptr, nullptr};
    const float* controls[kParameterCount] = {};
};

}  // namespace corvane::lv2
