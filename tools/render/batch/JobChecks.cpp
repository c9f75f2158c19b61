// The checks of a job's files, and its fingerprint.
#include "JobChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "FileOutput.h"
#include "JobRoad.h"
#include "Rack.h"
#include "Sha256.h"

namespace render {

namespace {

// A rack job's files: the song, the rack file, and each part's preset and input audio.
std::string checkRackFiles(const BatchJob& job, InputDigests& digests) {
    RoadOptions options;
    options.digests = true;
    options.rateHint = kBatchRateHint;
    PreparedJob song;
    RoadProblem problem;
    // This pass reads only the song. Presets, input audio and automation are read part by part,
    // from part.settings, in the loop below.
    JobSettings songOnly = job.settings;
    songOnly.preset.clear();
    songOnly.inputAudio.clear();
    songOnly.automation.clear();
    if (!prepareJob(job.inputPath, songOnly, options, song, problem))
        return problem.field + ": " + problem.path + ": " + problem.message;
    std::string text, error;
    Rack rack;
    if (!readRackFile(job.rack, job.settings, rack, text, error))
        return "rack: " + job.rack + ": " + error;
    // One digest stands for the whole rack: the text of the rack file, then one line per part in
    // rack order. A part named bass adds a line break, "bass", its preset digest and its audio
    // digest, so a changed preset changes the result even when the rack file itself is untouched.
    Sha256 all;
    all.update(text.data(), text.size());
    for (const RackPart& part : rack.parts) {
        PreparedJob p;
        if (!setUpJob(part.settings, options, p, problem))
            return "rack: part " + part.name + ": " + problem.field + ": " + problem.path + ": " +
                   problem.message;
        // A part's automation counts where it has one: other racks' digests stay as they were.
        const std::string line = "\n" + part.name + " " + p.presetDigest + " " + p.audioDigest +
                                 (p.automationDigest.empty() ? "" : " " + p.automationDigest);
        all.update(line.data(), line.size());
        // This appends without clearing, so the list must be empty on entry, or it would hold the
        // parts twice.
        digests.rackPlugins.push_back(part.settings.plugin);
    }
    digests.song = song.songDigest;
    digests.rack = all.hex();
    return "";
}

}  // namespace

// Stops at the first problem, inputs before output. The digests are filled before the output's
// folder is looked at, so they may be set even when a problem is returned.
std::string checkFiles(const BatchJob& job, InputDigests& digests) {
    if (!job.rack.empty()) {
        const std::string problem = checkRackFiles(job, digests);
        if (!problem.empty()) return problem;
    }
    // A rack job passes without a plug-in of its own, since its parts name theirs.
    if (job.settings.plugin.empty() && job.rack.empty())
        return "plugin: no Corvane.so beside the tool nor installed; give --plugin PATH or a "
               "plugin field";
    RoadOptions options;
    options.digests = true;
    options.rateHint = kBatchRateHint;
    PreparedJob prepared;
    RoadProblem problem;
    if (job.rack.empty()) {
        if (!prepareJob(job.inputPath, job.settings, options, prepared, problem))
            return problem.field + ": " + problem.path + ": " + problem.message;
        // The values go in by position, in the order InputDigests declares its fields: song,
        // preset, audio, rack, rackPlugins, automation. Most are strings, so swapping two fields
        // there would still compile and mix up the digests here.
        digests = {prepared.songDigest,      prepared.presetDigest, prepared.audioDigest, "", {},
                   prepared.automationDigest};
    }
    // The folder the file lands in: links followed as the writing follows them.
    std::string target, error;
    if (!resolveOutputPath(job.outputPath, target, error))
        return "output: " + job.outputPath + ": " + error;
    struct stat info;
    const std::string folder = folderOf(target);
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return "output: " + job.outputPath + ": the folder " + folder + " does not exist";
    if (access(folder.c_str(), W_OK) != 0)
        return "output: " + job.outputPath + ": the folder " + folder +
               " cannot be written: " + std::strerror(errno);
    // Lengths count bytes, not characters. The name limit leaves out the closing null: with a
    // limit of 255, a name of 255 bytes passes and one of 256 fails. pathconf gives -1 when there
    // is no limit or it cannot tell, and the check is then skipped.
    const std::string name = baseOf(target);
    const long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (nameMax > 0 && name.size() > std::size_t(nameMax))
        return "output: " + job.outputPath + ": the name is " + std::to_string(name.size()) +
               " bytes long, and the file system takes names of " + std::to_string(nameMax) +
               " at most";
    // Unlike the name limit, this one counts the closing null, hence >=: with 4096, the longest
    // path that passes has 4095 bytes.
    const long pathMax = pathconf(folder.c_str(), _PC_PATH_MAX);
    if (pathMax > 0 && target.size() >= std::size_t(pathMax))
        return "output: " + job.outputPath + ": the path is longer than the system takes (" +
               std::to_string(pathMax) + " bytes)";
    return "";
}

// Hashes one JSON object as text. The library keeps an object's keys sorted, so the order of the
// entries below does not matter, but renaming a key or changing a value's type changes the
// fingerprint of every job that has it, and none of those would be skipped on resume. NewInstance
// and Process both count as "new", so a run can resume under the other of the two.
std::string fingerprint(const BatchJob& job, const std::string& pluginDigest,
                        const InputDigests& inputs, InstanceMode mode) {
    const JobSettings& s = job.settings;
    // An array keeps the manifest job's parameter order, so the same parameters in another order
    // give another fingerprint. A fixed parameter is stored as its name and value, a drawn one as
    // its name and distribution; the seed added below covers the draw.
    nlohmann::json params = nlohmann::json::array();
    for (const auto& p : s.params)
        if (p.dist.kind == Distribution::Kind::None)
            params.push_back({p.name, p.value});
        else
            params.push_back({p.name, nlohmann::json::parse(distributionText(p.dist))});
    nlohmann::json all = {{"input", job.input},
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
                          {"input_audio_sha256", inputs.audio},
                          {"end", s.end == SongEnd::LastEvent ? "last-event" : "eot"},
                          {"allow_nonfinite", s.allowNonFinite},
                          // A new instance and a new process give a single render's
                          // bytes; a kept instance may not.
                          {"instances", mode == InstanceMode::Reuse ? "reused" : "new"}};
    if (drawsParams(s.params)) all["seed"] = s.seed;  // only then: other fingerprints stay
    if (!inputs.automation.empty()) all["automation_sha256"] = inputs.automation;
    if (!job.rack.empty()) {
        // Only a rack's job has these: the fingerprints of other jobs stay as they were.
        all["rack_sha256"] = inputs.rack;
        all["stems"] = job.stems;
    }
    // With the replace handler, a path that is not valid UTF-8 is still hashed; the default
    // handler would throw.
    return sha256Hex(all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace render
