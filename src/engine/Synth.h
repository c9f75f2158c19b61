// The instrument's sound: 16 voices, their allocation, the output filter and the volume.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "BandLimitedBank.h"
#include "Constants.h"
#include "LaneRenderer.h"
#include "LiveValues.h"
#include "StateVariableFilter.h"
#include "SynthVoice.h"

namespace corvane {

// Synth is what a plug-in format wraps; it knows nothing of any binary interface.
//
//   LiveValues values;            // owned by the wrapper (or its programs), outlives the Synth
//   Synth synth(values);          // 16 idle voices; may throw std::bad_alloc
//   synth.setSampleRate(rate);    // set-up, never while a block renders
//   synth.setBlockSize(frames);   // the usual block length; longer blocks still render
//   synth.midi(status, data1, data2, deltaFrames);   // each event of the coming block
//   synth.render(left, right, frames);               // then the block itself
//
// MIDI: midi() takes the three bytes of a channel message as it arrives, on any channel.
// Note on (velocity above 0) starts the highest-numbered free voice after deltaFrames of the
// coming block; note off, or note on with velocity 0, releases every voice of that note from
// the start of the coming block; controllers 123 and 126 release every sounding voice.
// Everything else (program change included: programs are the wrapper's, by way of the live
// values) is ignored. With all 16 voices busy a new note is dropped; no voice is stolen.
//
// render() replaces frames samples of left and of right (which may be null, or left itself)
// with the block: voices 15 down to 0 into the mix, each set from the live values at its own
// turn (oscillators from "Detune", "Wave 1", "Levl 1", "Levl 2", envelope from "Attack",
// "Decay", "Sustain", "Release"), then the filter from "Cutoff" and "Resonance" read once
// after the voices, then "Volume" as a plain factor. A value another thread changes during a
// block reaches the voices that have not had their turn yet. Any frame count renders; 0 or
// less, or a null left, renders and advances nothing. Every sample leaves as a normal float
// or a zero (subnormals as zeros of their sign, NaN and infinities as 0), and a filter that
// values far outside 0..1 drove beyond recovery starts again from rest.
//
// Threads: midi() and render() belong to the audio thread, one after the other; the set-up
// calls come while it is not rendering. Neither midi() nor render() allocates, locks or logs.
class Synth {
  public:
    explicit Synth(const LiveValues& values);
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    // Set-up. The rate reaches every voice and selects the band-limited bank built for it
    // (shared with other instances at that rate); if it cannot be had, the old bank stays.
    void setSampleRate(float rate) noexcept;
    // Scratch buffers of frames samples per voice; a size that cannot be had keeps the old ones.
    void setBlockSize(int frames) noexcept;

    // Audio thread.
    void midi(uint8_t status, uint8_t data1, uint8_t data2, int32_t deltaFrames) noexcept;
    void noteOn(int note, int velocity, int delta) noexcept;
    void noteOff(int note) noexcept;
    void allNotesOff() noexcept;
    void render(float* left, float* right, int frames) noexcept;

    // Which voice rendering blocks use (the fastest this processor runs, from the start);
    // every path gives the same samples. Set-up.
    void setRenderPath(LaneRenderer::Path path) noexcept { lanes.setPath(path); }
    LaneRenderer::Path renderPath() const noexcept { return lanes.path(); }

    // For tests and tools that look inside.
    const SynthVoice& voice(int index) const { return voices[std::size_t(index)]; }
    const StateVariableFilter& outputFilter() const { return filter; }
    const BandLimitedBank* currentBank() const { return bank.get(); }

  private:
    const LiveValues& live;
    StateVariableFilter filter;
    std::array<SynthVoice, kVoiceCount> voices;
    LaneRenderer lanes;
    // The band-limited bank for this rate, held while the voices read it.
    std::shared_ptr<const BandLimitedBank> bank;
};

}  // namespace corvane
