// The VST 2.4 instrument: its Synth behind the plug-in record, 128 programs, GM name answers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "AudioEffect.h"
#include "Constants.h"
#include "GeneralMidi.h"
#include "LiveValues.h"
#include "Synth.h"
#include "SynthProgram.h"

namespace corvane {

constexpr vst::VstInt32 kUniqueId = vst::fourCharCode('C', 'R', 'V', 'N');

// The translation between the host's calls and the Synth: events to MIDI messages, blocks to
// renders, parameters and programs to the live values the Synth reads.
//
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
    void noteOn(int note, int velocity, int delta) noexcept { synth.noteOn(note, velocity, delta); }
    void noteOff(int note) noexcept { synth.noteOff(note); }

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
    const SynthVoice& voice(int index) const { return synth.voice(index); }
    const StateVariableFilter& outputFilter() const { return synth.outputFilter(); }
    const SynthProgram& program(int index) const { return programs[std::size_t(index)]; }
    int32_t channelProgram(int channel) const { return channelPrograms[std::size_t(channel)]; }
    const BandLimitedBank* currentBank() const { return synth.currentBank(); }
    // Which voice rendering the blocks use; see Synth. Set-up, while suspended.
    void setRenderPath(LaneRenderer::Path path) noexcept { synth.setRenderPath(path); }
    LaneRenderer::Path renderPath() const noexcept { return synth.renderPath(); }

  private:
    // Live parameter values: written by the parameter and program calls (any thread), read
    // by the rendering (audio thread).
    LiveValues live;
    // Stored programs; parameter and program calls only.
    std::unique_ptr<SynthProgram[]> programs;
    // Fixed after construction.
    std::array<int32_t, kMidiChannelCount> channelPrograms{};
    // Audio thread, and set-up while suspended.
    Synth synth;
};

}  // namespace corvane
