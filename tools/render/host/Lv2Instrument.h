// One instance of an LV2 plug-in behind the instrument interface: its ports, its blocks, its
// state.
#pragma once

#include <lilv/lilv.h>

#include <memory>
#include <string>
#include <vector>

#include "Instrument.h"
#include "Lv2Features.h"
#include "Lv2Plugin.h"
#include "Lv2Sequence.h"
#include "Lv2Worker.h"

namespace render {

struct Lv2StateFree {
    void operator()(LilvState* state) const { lilv_state_free(state); }
};
using Lv2StatePtr = std::unique_ptr<LilvState, Lv2StateFree>;

class Lv2Instrument : public Instrument {
  public:
    // An instance at these settings, its default state loaded; null with `error`.
    static std::unique_ptr<Instrument> create(std::shared_ptr<Lv2Plugin> plugin,
                                              const HostSettings& settings, std::string& error);
    ~Lv2Instrument() override;  // deactivated if active, then freed; the world outlives it

    InstrumentFacts facts() override;
    // A new rate or block size makes the instance anew (LV2 fixes both at instantiation),
    // carrying its state and controls over.
    bool setRateAndBlock(float sampleRate, int32_t blockSize, std::string& error) override;
    void start() override;
    void stop() override;
    bool started() const override { return started_; }
    int inputCount() override { return int(plugin_->audioInputs.size()); }
    int outputCount() override { return int(plugin_->audioOutputs.size()); }
    void process(const std::vector<BlockEvent>& events, const BlockTime& time, float** outputs,
                 int32_t frames, float** inputs) override;

    bool loadPreset(const std::string& bytes, const std::string& reference,
                    std::string& error) override;
    bool selectProgram(int program, std::string& error) override;
    bool setParameter(const std::string& name, double value, const std::string& source,
                      std::string& error) override;
    std::vector<ParameterValue> parameters() override;
    bool findParameter(const std::string& name, ParameterSlot& slot) override;
    void setParameterAt(int index, float value) override;
    int parameterCount() override;
    bool parameterAt(int position, ParameterSlot& slot) override;
    float parameterValue(int index) override;
    ParameterTexts parameterTexts(int index) override;
    int currentProgram() override { return -1; }
    std::string programName(int program, bool& overran) override;
    bool savePreset(std::vector<PresetFile>& files, std::string& error) override;
    void printInfo(std::FILE* out) override;
    void takeSnapshot() override;
    void restore() override;

  private:
    Lv2Instrument(std::shared_ptr<Lv2Plugin> plugin, const HostSettings& settings);

    bool makeInstance(std::string& error);
    void freeInstance();
    void connect(uint32_t port, void* data);
    void applyDesignations();
    void activate();
    void deactivate();
    // Responses delivered, run() of `frames` (at most a block), the work it scheduled done.
    void runCycle(int32_t frames);
    // One block into the host's own outputs, silence in, these events (or none).
    void runQuiet(const std::vector<BlockEvent>* events);
    void prime();
    bool writeAtomInputs(const std::vector<BlockEvent>* events, int32_t frames,
                         const BlockTime* time);

    // Lv2State.cpp
    Lv2StatePtr captureState(const char* saveDir, uint32_t flags);
    void applyState(const LilvState* state);
    bool presetFromFolder(const std::string& folder, const std::string& only, Lv2StatePtr& state,
                          std::string& error);
    bool presetFromFile(const std::string& file, Lv2StatePtr& state, std::string& error);
    bool presetFromWorld(const std::string& uri, Lv2StatePtr& state, std::string& error);
    static void setPortValue(const char* symbol, void* self, const void* value, uint32_t size,
                             uint32_t type);
    static const void* getPortValue(const char* symbol, void* self, uint32_t* size, uint32_t* type);

    std::shared_ptr<Lv2Plugin> plugin_;  // first in, last out: states and nodes need the world
    Lv2Watch watch_;
    std::unique_ptr<Lv2Worker> worker_;
    std::unique_ptr<Lv2Features> features_;
    LilvInstance* instance_ = nullptr;
    bool started_ = false;

    std::vector<float> controls_;                 // by port index: every control port
    std::vector<std::vector<float>> cv_;          // by port index: CV ports only
    std::vector<Lv2AtomBuffer> atoms_;            // by port index: atom ports only
    std::vector<void*> connected_;                // where each port is connected now
    std::vector<float> silence_;                  // a block of zeros, for inputs
    std::vector<std::vector<float>> ownOutputs_;  // a block per audio output
    Lv2SequenceWriter writer_;
    Lv2TransportSeen transportSeen_;
    std::vector<BlockEvent> allOff_;  // all notes off and all sound off on every channel

    Lv2StatePtr snapshot_;
    std::vector<float> snapshotControls_;
};

}  // namespace render
