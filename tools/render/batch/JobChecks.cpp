// The checks of a job's files, and its fingerprint.
#include "JobChecks.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "FileOutput.h"
#include "MidiFile.h"
#include "Sha256.h"

namespace render {

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string checkFiles(const BatchJob& job, std::string& inputDigest, std::string& presetDigest,
                       std::string& audioDigest) {
    if (job.settings.plugin.empty())
        return "plugin: no Corvane.so beside the tool nor installed; give --plugin PATH or a "
               "plugin field";
    std::string bytes, error;
    if (!readWholeFile(job.inputPath, bytes, error)) return "input: " + error;
    const MidiParse parsed =
        parseMidiFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!parsed.ok) return "input: " + parsed.error;
    inputDigest = sha256Hex(bytes);
    const JobSettings& s = job.settings;
    if (!s.preset.empty()) {
        if (!readWholeFile(s.preset, bytes, error, std::size_t(64) << 20))
            return "preset: " + error;
        presetDigest = sha256Hex(bytes);
    }
    if (!s.inputAudio.empty() && !sha256File(s.inputAudio, audioDigest, error))
        return "input_audio: " + error;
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
                        const std::string& inputDigest, const std::string& presetDigest,
                        const std::string& audioDigest) {
    const JobSettings& s = job.settings;
    nlohmann::json params = nlohmann::json::array();
    for (const auto& p : s.params) params.push_back({p.first, p.second});
    const nlohmann::json all = {{"input", job.input},
                                {"input_sha256", inputDigest},
                                {"output", job.output},
                                {"plugin_sha256", pluginDigest},
                                {"rate", s.rate},
                                {"block", s.block},
                                {"format", s.format},
                                {"tail", s.tail},
                                {"program", s.program},
                                {"params", params},
                                {"preset_sha256", presetDigest},
                                {"input_audio_sha256", audioDigest}};
    return sha256Hex(all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace render
