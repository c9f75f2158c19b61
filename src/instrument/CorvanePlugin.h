// The instrument: 16 voices into one filter, eleven parameters, 128 programs, GM name answers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "AudioEffect.h"
#include "BandLimitedBank.h"
#include "Constants.h"
#include "LaneRenderer.h"
#include "StateVariableFilter.h"
#include "SynthProgram.h"
#include "SynthVoice.h"

namespace corvane {

constexpr vst::VstInt32 kUniqueId = vst::fourCharCode('C', 'R', 'V', 'N');

// Threads: the host's audio thread calls processEvents and processReplacing, one after the
// other; set-up (sample rate, block size) comes while processing is suspended. Parameter and
// program calls may come from any other thread at any time, so the live values they write
// are atomics, read relaxed by the rendering at fixed moments of the block.
class CorvanePlugin : public vst::AudioEffectX {
  public:
    explicit CorvanePlugin(vst::audioMasterCallback audioMaster);
    ~CorvanePlugin() override;

    // Set-up, while suspended.
    void setSampleRate(float newSampleRate) override;
    void setBlockSize(vst::VstInt32 newBlockSize) override;

    // Audio thread.
    void processReplacing(float** inputs, float** outputs, vst::VstInt32 sampleFrames) override;
    vst::VstInt32 processEvents(vst::VstEvents* events) override;
    void noteOn(int note, int velocity, int delta) noexcept;
    void noteOff(int note) noexcept;

    // Parameters, any thread.
    void setParameter(vst::VstInt32 index, float value) override;
    float getParameter(vst::VstInt32 index) override;
    void getParameterLabel(vst::VstInt32 index, char* label) override;
    void getParameterDisplay(vst::VstInt32 index, char* text) override;
    void getParameterName(vst::VstInt32 index, char* text) override;

    // Programs.
    void setProgram(vst::VstInt32 program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    bool getProgramNameIndexed(vst::VstInt32 category, vst::VstInt32 index, char* text) override;

    // Identity and capabilities.
    bool getOutputProperties(vst::VstInt32 index, vst::VstPinProperties* properties) override;
    vst::VstInt32 getNumMidiInputChannels() override { return 1; }
    vst::VstInt32 getNumMidiOutputChannels() override { return 0; }
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    vst::VstInt32 getVendorVersion() override { return 1000; }
    vst::VstInt32 canDo(char* text) override;

    // General MIDI program names.
    vst::VstInt32 getMidiProgramName(vst::VstInt32 channel, vst::MidiProgramName* record) override;
    vst::VstInt32 getCurrentMidiProgram(vst::VstInt32 channel,
                                        vst::MidiProgramName* record) override;
    vst::VstInt32 getMidiProgramCategory(vst::VstInt32 channel,
                                         vst::MidiProgramCategory* record) override;
    bool hasMidiProgramsChanged(vst::VstInt32 channel) override;
    bool getMidiKeyName(vst::VstInt32 channel, vst::MidiKeyName* record) override;

    // For tests and tools that look inside.
    const SynthVoice& voice(int index) const { return voices[std::size_t(index)]; }
    const StateVariableFilter& outputFilter() const { return filter; }
    const SynthProgram& program(int index) const { return programs[std::size_t(index)]; }
    int32_t channelProgram(int channel) const { return channelPrograms[std::size_t(channel)]; }
    const BandLimitedBank* currentBank() const { return bank.get(); }
    // Which voice rendering the blocks use (the fastest the processor runs, from the start);
    // every path gives the same samples. Set-up, while suspended.
    void setRenderPath(LaneRenderer::Path path) noexcept { lanes.setPath(path); }
    LaneRenderer::Path renderPath() const noexcept { return lanes.path(); }

  private:
    // The live value of parameter index (0..10).
    std::atomic<float>& live(int index) noexcept;
    // Takes the bank for the rate; keeps the old one if it cannot be had.
    void setEngineSampleRate(float rate) noexcept;

    // Live parameter values: written by the parameter and program calls (any thread), read
    // by the rendering (audio thread).
    std::atomic<float> volume{0.0f};
    std::atomic<float> wave1{0.0f};
    std::atomic<float> level1{0.0f};
    std::atomic<float> detune{0.0f};
    std::atomic<float> level2{0.0f};
    std::atomic<float> attack{0.0f};
    std::atomic<float> decay{0.0f};
    std::atomic<float> sustain{0.0f};
    std::atomic<float> release{0.0f};
    std::atomic<float> cutoff{0.0f};
    std::atomic<float> resonance{0.0f};

    // Stored programs; parameter and program calls only.
    std::unique_ptr<SynthProgram[]> programs;
    // Fixed after construction.
    std::array<int32_t, kMidiChannelCount> channelPrograms{};
    // Audio thread, and set-up while suspended.
    StateVariableFilter filter;
    std::array<SynthVoice, kVoiceCount> voices;
    LaneRenderer lanes;
    // The band-limited bank for this instance's rate, held while the voices read it.
    std::shared_ptr<const BandLimitedBank> bank;
};

}  // namespace corvane
