// What the batch learns of its plug-ins before anything renders: each loaded once, and the
// parameter names and program of each job tried in that plug-in's worker.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "JobRunner.h"
#include "Manifest.h"
#include "Worker.h"

namespace render {

struct PluginCheck {
    bool loaded = false;
    std::string error;  // why it did not load
    PluginFacts facts;
    std::string fileDigest;  // SHA-256 of the library file, or of the LV2 bundle's files
};

class PluginChecks {
  public:
    virtual ~PluginChecks() = default;
    virtual const PluginCheck& plugin(const std::string& path) = 0;
    // Empty when the plug-in takes the job's settings, else the problem ("params: ...").
    virtual std::string trySettings(const BatchJob& job) = 0;
};

// The checks on worker processes: the job's parameters are tried on an empty song.
class PluginProbe : public PluginChecks {
  public:
    explicit PluginProbe(const RunnerSettings& settings) : settings(settings) {}
    const PluginCheck& plugin(const std::string& path) override;
    std::string trySettings(const BatchJob& job) override;

  private:
    const RunnerSettings settings;
    std::map<std::string, PluginCheck> checks;
    std::map<std::string, std::unique_ptr<Worker>> workers;
    std::map<std::string, std::string> tried;  // settings already tried, and their answer
};

// The settings of a worker for a plug-in at a rate and block size.
WorkerSettings workerSettings(const RunnerSettings& r, const std::string& plugin, uint32_t rate,
                              int32_t block, WorkerSettings::Instances instances);
// "plugin: ..." style text of a worker's failure.
std::string describe(const WorkerFailure& f);

}  // namespace render
