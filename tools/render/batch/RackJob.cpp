// A rack's job in a batch.
#include "RackJob.h"

#include "JobChecks.h"
#include "JobRoad.h"
#include "Rack.h"
#include "RackRender.h"
#include "Sha256.h"

namespace render {

// Renders one rack job from start to finish. The song is prepared first, then the rack file is
// read, the parts are rendered to the mix and any stems, and the finished mix is hashed and
// stamped for the outcome. Each step that fails returns at once with a reason naming what failed,
// and ok is set only at the end.
JobOutcome runRackJob(const BatchJob& job, const RunnerSettings& settings,
                      const std::atomic<bool>& stop, const AudioProgress& progress) {
    JobOutcome outcome;
    outcome.rate = job.settings.rate;
    outcome.mode = InstanceMode::Process;  // every part a process of its own
    outcome.pluginId = "rack";
    RoadOptions options;
    options.rateHint = kBatchRateHint;
    PreparedJob song;
    RoadProblem problem;
    // The song is prepared for its events alone, so the preset, input audio and automation are
    // taken out of a copy; the rack's reading and rendering still get the job's full settings.
    JobSettings songOnly = job.settings;
    songOnly.preset.clear();
    songOnly.inputAudio.clear();
    songOnly.automation.clear();
    if (!prepareJob(job.inputPath, songOnly, options, song, problem)) {
        outcome.reason = problem.field + ": " + problem.path + ": " + problem.message;
        return outcome;
    }
    std::string text, error;
    Rack rack;
    if (!readRackFile(job.rack, job.settings, rack, text, error)) {
        outcome.reason = "rack: " + job.rack + ": " + error;
        return outcome;
    }
    RackOutputs outputs;
    outputs.mix = job.outputPath;
    outputs.stemsFolder = job.stems;
    outputs.format = job.settings.format;
    // rfind from position 0 is a prefix test: a format starting with "flac" gives .flac stems,
    // anything else .wav.
    outputs.stemSuffix = job.settings.format.rfind("flac", 0) == 0 ? ".flac" : ".wav";
    RackRun run;
    run.executable = settings.executable;
    run.verbose = settings.verbose;
    // A negative job timeout means none was given, so the batch's applies; 0 counts as given.
    run.timeoutSeconds =
        job.settings.timeout >= 0.0 ? job.settings.timeout : settings.timeoutSeconds;
    run.stop = &stop;
    run.minLevel = settings.minLevel;
    uint64_t reported = 0;
    // The render reports a running total of frames, while the caller is told the seconds added
    // since the last report: at 48000 Hz, totals of 48000 and then 72000 pass on 1.0 and 0.5. A
    // total that does not grow is ignored.
    run.progress = [&](uint64_t done, uint64_t) {
        if (progress && done > reported)
            progress(double(done - reported) / double(job.settings.rate));
        reported = done > reported ? done : reported;
    };
    RackResult result;
    RackFailure failure;
    if (!renderRack(song.job.song, rack, job.settings, outputs, run, result, failure)) {
        // Asked first, so a render that failed after the stop flag was set is reported as
        // interrupted and not as the fault of a part.
        outcome.reason = stop.load()               ? "interrupted"
                         : failure.subject.empty() ? failure.message
                                                   : failure.subject + ": " + failure.message;
        return outcome;
    }
    if (!sha256File(job.outputPath, outcome.sha256, error) ||
        !stampOf(job.outputPath, outcome.stamp)) {
        outcome.reason = "output: " + error;
        return outcome;
    }
    outcome.frames = result.frames;
    outcome.peak = result.peak;
    outcome.loudness = result.loudness;
    // Only the first warning is passed on.
    if (!result.warnings.empty()) outcome.notice = job.rack + ": " + result.warnings.front();
    outcome.ok = true;
    return outcome;
}

}  // namespace render
