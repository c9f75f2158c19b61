// A VST 2.4 host for one plug-in instance: loading, the host callback, and the record's calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VstAbi.h"

namespace render {

// What the host answers about time; the renderer updates it before every block.
struct Transport {
    vst::VstTimeInfo info{};
};

struct HostSettings {
    float sampleRate = 44100.0f;
    int32_t blockSize = 512;
    bool verbose = false;  // log every callback the plug-in makes to stderr
};

// One loaded plug-in. Only one exists at a time: the host callback is a plain function.
class PluginHost {
  public:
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
    std::string parameterName(int index) { return text(vst::effGetParamName, index); }
    int findParameter(const std::string& nameOrIndex);  // -1 when none matches

    // effOpen, sample rate, block size: ready for programs and parameters.
    void open();
    // effMainsChanged 1, effStartProcess.
    void start();
    // One block: the events, then processReplacing (or the old accumulating call).
    void process(const std::vector<vst::VstMidiEvent>& events, float** outputs, int32_t frames);

    Transport transport;
    const HostSettings settings;

  private:
    PluginHost(void* library, const HostSettings& settings);
    static vst::VstIntPtr callback(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                                   vst::VstIntPtr value, void* ptr, float opt);
    vst::VstIntPtr answer(vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr value,
                          void* ptr, float opt);

    void* library;
    vst::AEffect* effect_ = nullptr;
    bool opened = false, started = false;
    std::vector<float> silence;  // input buffers for plug-ins that have inputs
    std::vector<float*> inputs;
    std::vector<char> eventList;  // VstEvents with room for the block's pointers
};

// The host opcode's name, for logs.
const char* hostOpcodeName(vst::VstInt32 opcode);

// "CRVN" for a unique id whose four bytes are printable, else its number.
std::string fourCharText(int32_t id);

}  // namespace render
