// The checks of a job's files, and its fingerprint.
#include "JobChecks.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "FileOutput.h"
#include "JobRoad.h"
#include "Sha256.h"

namespace render {

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string checkFiles(const BatchJob& job, InputDigests& digests) {
    if (job.settings.plugin.empty())
        return "plugin: no Corvane.so beside the tool nor installed; give --plugin PATH or a "
               "plugin field";
    RoadOptions options;
    options.digests = true;
    options.rateHint = kBatchRateHint;
    PreparedJob prepared;
    RoadProblem problem;
    if (!prepareJob(job.inputPath, job.settings, options, prepared, problem))
        return problem.field + ": " + problem.message;
    digests = {prepared.songDigest, prepared.presetDigest, prepared.audioDigest};
    const JobSettings& s = job.settings;
    struct stat info;
    const std::string folder = folderOf(job.outputPath);
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return "output: the folder " + folder + " does not exist";
    if (stat(job.outputPath.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return S_ISDIR(info.st_mode) ? "output: is a folder, not a file"
                                     : "output: is not a regular file (a device or a pipe)";
    if (sameFile(job.inputPath, job.outputPath) || sameFile(s.preset, job.outputPath) ||
        sameFile(s.inputAudio, job.outputPath) || sameFile(s.plugin, job.outputPath))
        return "output: is an input of the job";
    return "";
}

std::string fingerprint(const BatchJob& job, const std::string& pluginDigest,
                        const InputDigests& inputs) {
    const JobSettings& s = job.settings;
    nlohmann::json params = nlohmann::json::array();
    for (const auto& p : s.params) params.push_back({p.name, p.value});
    const nlohmann::json all = {{"input", job.input},
                                {"input_sha256", inputs.song},
                                {"output", job.output},
                                {"plugin_sha256", pluginDigest},
                                {"rate", s.rate},
                                {"block", s.block},
                                {"format", s.format},
                                {"tail", s.tail},
                                {"program", s.program},
                                {"params", params},
                                {"preset_sha256", inputs.preset},
                                {"input_audio_sha256", inputs.audio}};
    return sha256Hex(all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace render
