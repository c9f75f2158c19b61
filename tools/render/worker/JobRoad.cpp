// Reading a render's inputs into its job.
#include "JobRoad.h"

#include <sys/stat.h>

#include "Automation.h"
#include "FileOutput.h"
#include "MidiFile.h"
#include "PluginName.h"
#include "Sha256.h"

namespace render {

namespace {
// 64 * 2^20 = 67,108,864 bytes. The limit is handed to readWholeFile() for a preset that is sent
// on as bytes; an LV2 preset goes by name and does not meet it.
constexpr std::size_t kLargestPreset = std::size_t(64) << 20;
constexpr std::size_t kLargestAutomation = std::size_t(64) << 20;
}  // namespace

// The returned function holds a bare pointer to the InputAudio, not to this PreparedJob, so it
// must not be called once `audio` is reset or destroyed.
InputSource PreparedJob::inputSource() {
    if (!audio) return nullptr;
    InputAudio* from = audio.get();
    return [from](float* const* channels, int count, uint64_t start, int32_t frames) {
        return from->fill(channels, count, start, frames);
    };
}

// Reads and parses the song, then leaves the rest to setUpJob(), which needs out.job.song in place
// to put automation points on frames. On false, `out` may be partly filled and only `problem` is
// meaningful.
bool prepareJob(const std::string& input, const JobSettings& s, const RoadOptions& options,
                PreparedJob& out, RoadProblem& problem) {
    // Assigning the whole struct also puts status back to its default of 1, and returning false
    // lets a caller write `return refuse(...)`.
    auto refuse = [&](const char* field, const std::string& path, const std::string& message) {
        problem = {field, path, message};
        return false;
    };
    std::string bytes, error;
    if (!readWholeFile(input, bytes, error)) return refuse("input", input, error);
    const MidiParse parsed =
        parseMidiFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!parsed.ok) return refuse("input", input, parsed.error);
    if (options.digests) out.songDigest = sha256Hex(bytes);
    out.warnings = parsed.warnings;
    WorkerJob& job = out.job;
    job.song = parsed.song;
    // The end has to be chosen before the length is checked, because the guard measures the song
    // as it will be rendered.
    applySongEnd(job.song, s.end);
    if (!checkLength(job.song, s.rate, s.tail, s.maxLength, error))
        return refuse("input", input, error);
    return setUpJob(s, options, out, problem);
}

bool setUpJob(const JobSettings& s, const RoadOptions& options, PreparedJob& out,
              RoadProblem& problem) {
    auto refuse = [&](const char* field, const std::string& path, const std::string& message) {
        problem = {field, path, message};
        return false;
    };
    std::string error;
    WorkerJob& job = out.job;
    job.sampleRate = s.rate;
    job.blockSize = s.block;
    job.render.tailSeconds = s.tail;
    job.program = s.program;
    job.params = s.params;
    job.seed = s.seed;
    // Set for both kinds of plug-in. For an LV2 one this name is all the worker gets, and
    // job.preset stays empty.
    job.presetName = s.preset;
    job.allowNonFinite = s.allowNonFinite;
    if (!s.preset.empty() && namesLv2(s.plugin)) {
        // An LV2 preset is named (a URI or a label) or a bundle folder or file the worker
        // reads through the plug-in's world; what is hashed is what the name points at.
        if (s.preset == "-")
            return refuse("preset", s.preset,
                          "an LV2 preset is named by its URI, label or bundle folder, not read "
                          "from standard input");
        // Three cases: a bundle folder is hashed over the files under it, an existing path over
        // that file's bytes, and anything else, such as a URI or a label, over the text of the
        // name itself.
        if (options.digests) {
            std::vector<std::string> files;
            if (pluginKind(s.preset) == PluginKind::Lv2Bundle) {
                if (!filesUnder(s.preset, files, error) ||
                    !sha256Files(files, out.presetDigest, error))
                    return refuse("preset", s.preset, error);
            } else if (struct stat st{};
                       !hasUriScheme(s.preset) && stat(s.preset.c_str(), &st) == 0) {
                if (!sha256File(s.preset, out.presetDigest, error))
                    return refuse("preset", s.preset, error);
            } else {
                out.presetDigest = sha256Hex(s.preset);
            }
        }
    } else if (!s.preset.empty()) {
        if (!readWholeFile(s.preset, job.preset, error, kLargestPreset))
            return refuse("preset", s.preset, error);
        if (options.digests) out.presetDigest = sha256Hex(job.preset);
    }
    if (!s.automation.empty()) {
        std::string text;
        if (!readWholeFile(s.automation, text, error, kLargestAutomation))
            return refuse("automation", s.automation, error);
        AutomationProblem bad;
        if (!parseAutomation(text, s.automation, job.automation, bad) ||
            !placeAutomation(job.automation, job.song, s.rate, bad)) {
            // The status is raised to 2 after refuse(), which would otherwise reset it to 1. The
            // path reported is bad.where, so the message can point at a line of the file and not
            // just at the file.
            refuse("automation", bad.where, bad.message);
            problem.status = 2;
            return false;
        }
        if (options.digests) out.automationDigest = sha256Hex(text);
    }
    if (!s.inputAudio.empty()) {
        out.audio = std::make_unique<InputAudio>();
        if (!out.audio->open(s.inputAudio, s.rate, options.rateHint, error))
            return refuse("input_audio", s.inputAudio, error);
        job.inputFrames = out.audio->frames();
        // A second length check, now for the audio: a short song can pass prepareJob()'s guard
        // while the input audio alone is too long.
        if (!checkLength(job.inputFrames, s.rate, s.tail, s.maxLength, error))
            return refuse("input_audio", s.inputAudio, error);
        if (options.digests && !sha256File(s.inputAudio, out.audioDigest, error))
            return refuse("input_audio", s.inputAudio, error);
    }
    return true;
}

}  // namespace render
