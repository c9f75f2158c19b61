// A VST 2.4 host for one plug-in instance: loading, the host callback, and the record's calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Instrument.h"
#include "PluginCalls.h"
#include "Schedule.h"
#include "VstAbi.h"

namespace render {

// What the host answers about time; the renderer updates it before every block.
struct Transport {
    vst::VstTimeInfo info{};
};

// One loaded plug-in. The host callback is a plain function: it answers for the host of the
// instance that calls it, or for the one loaded last while an entry runs (before its
// instance exists).
class PluginHost {
  public:
    // The path the library is loaded from: a bare name would make the loader search the
    // system, so it is taken from the current folder.
    static std::string loadPath(const std::string& path);
    // Loads the library and creates the instance; on failure returns null with error set.
    static std::unique_ptr<PluginHost> load(const std::string& path, const HostSettings& settings,
                                            std::string& error);
    ~PluginHost();  // stops, closes and unloads, in the host contract's order
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    vst::AEffect* effect() const { return effect_; }
    vst::VstIntPtr dispatch(vst::VstInt32 opcode, vst::VstInt32 index = 0, vst::VstIntPtr value = 0,
                            void* ptr = nullptr, float opt = 0.0f);
    std::string text(vst::VstInt32 opcode, vst::VstInt32 index = 0);  // a name query's answer
    // The same, telling whether the plug-in left no end in the whole buffer it was given.
    std::string checkedText(vst::VstInt32 opcode, vst::VstInt32 index, bool& overran);
    std::string parameterName(int index) { return text(vst::effGetParamName, index); }
    int findParameter(const std::string& nameOrIndex);  // -1 when none matches

    // effOpen, sample rate, block size: ready for programs and parameters.
    void open();
    // effMainsChanged 1, effStartProcess.
    void start();
    // effStopProcess, effMainsChanged 0 (when started).
    void stop();
    bool started() const { return started_; }
    // While stopped: a new sample rate and block size.
    void setRateAndBlock(float sampleRate, int32_t blockSize);
    // One block: the events, then processReplacing (or the old accumulating call). inputs is
    // one buffer per input of at least `frames` samples, or null for silence; outputs one per
    // output, for the counts the record gave when the render began.
    void process(const std::vector<BlockEvent>& events, float** outputs, int32_t frames,
                 float** inputs = nullptr);
    void setParameter(int index, float value);
    float getParameter(int index);

    Transport transport;
    HostSettings settings;

  private:
    PluginHost(void* library, const HostSettings& settings);
    static vst::VstIntPtr callback(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                                   vst::VstIntPtr value, void* ptr, float opt);
    vst::VstIntPtr answer(vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr value,
                          void* ptr, float opt);

    void* library;
    vst::AEffect* effect_ = nullptr;
    void enter(int32_t call) {
        if (settings.watch == nullptr) return;
        settings.watch->call.store(call, std::memory_order_relaxed);
        settings.watch->ticks.fetch_add(1, std::memory_order_relaxed);
    }
    void leave() {
        if (settings.watch != nullptr) settings.watch->call.store(-1, std::memory_order_relaxed);
    }
    void meterEnter() noexcept {
        if (settings.meter != nullptr) settings.meter->enter();
    }
    void meterLeave() noexcept {
        if (settings.meter != nullptr) settings.meter->leave();
    }

    bool opened = false, started_ = false;
    int outputCount = -1;        // the record's outputs when processing started
    std::vector<float> silence;  // input buffers for plug-ins that have inputs
    std::vector<float*> inputs;
    std::vector<vst::VstMidiEvent> midi;  // the block's events as the interface's records
    std::vector<char> eventList;          // VstEvents with room for the block's pointers
};

}  // namespace render
