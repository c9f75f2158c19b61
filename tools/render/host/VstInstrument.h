// A VST 2.4 plug-in behind the instrument interface: the host of PluginHost.h, its presets, its
// --info report and its snapshot between jobs.
#pragma once

#include <memory>
#include <string>

#include "Instrument.h"
#include "JobReset.h"
#include "PluginHost.h"

namespace render {

class VstInstrument : public Instrument {
  public:
    // Loads the library, creates the instance and opens it at the settings' rate and block.
    static std::unique_ptr<VstInstrument> load(const std::string& path,
                                               const HostSettings& settings, std::string& error);

    InstrumentFacts facts() override;
    bool setRateAndBlock(float sampleRate, int32_t blockSize, std::string& error) override;
    void start() override { host->start(); }
    void stop() override { host->stop(); }
    bool started() const override { return host->started(); }
    int inputCount() override;
    int outputCount() override { return host->effect()->numOutputs; }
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
    int currentProgram() override;
    std::string programName(int program, bool& overran) override;
    bool savePreset(std::vector<PresetFile>& files, std::string& error) override;
    void printInfo(std::FILE* out) override;
    void takeSnapshot() override { snapshot.takeSnapshot(*host); }
    void restore() override { snapshot.restore(*host); }

  private:
    VstInstrument(std::unique_ptr<PluginHost> host, const std::string& path);
    std::unique_ptr<PluginHost> host;
    std::string path;
    JobReset snapshot;
};

// Each instance loads the library as a single render does; once pinned, the library stays
// loaded between instances (until the process ends: its unloading is never a call in flight).
class VstLibrary : public InstrumentLibrary {
  public:
    explicit VstLibrary(const std::string& path) : path(path) {}
    std::unique_ptr<Instrument> instantiate(const HostSettings& settings,
                                            std::string& error) override;
    void pin() override;

  private:
    std::string path;
    void* pinned = nullptr;
};

}  // namespace render
