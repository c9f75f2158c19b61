// A rack from the command line: its file read, its parts rendered and mixed, or described.
#include "RackCommand.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "FileOutput.h"
#include "Interrupt.h"
#include "JobRoad.h"
#include "Progress.h"
#include "Rack.h"
#include "RackRender.h"
#include "Worker.h"

namespace cli {

namespace {

using namespace render;

// Exit status when the command line or the rack's own text is wrong. Other failures leave with
// fail()'s default of 1 or with the status the failing step reports.
constexpr int kUsageError = 2;

// Hands the status back so that a caller can report and leave in one return. An empty what loses
// its colon as well: fail("", "x") prints "corvane-render: x".
int fail(const std::string& what, const std::string& why, int status = 1) {
    std::fprintf(stderr, "corvane-render: %s%s%s\n", what.c_str(), what.empty() ? "" : ": ",
                 why.c_str());
    return status;
}

// On false the message is already printed and status holds the exit status, so the caller only
// returns it. On true status is left as it was.
bool readRack(const RackCommand& c, Rack& rack, int& status) {
    std::string text, error;
    if (!readWholeFile(c.rack, text, error, std::size_t(16) << 20)) {
        status = fail(c.rack, error);
        return false;
    }
    // What the rack says wrong is the user's to fix, as a bad option is.
    if (!parseRack(text, folderOf(c.rack), c.common.settings, rack, error)) {
        status = fail(c.rack, error, kUsageError);
        return false;
    }
    return true;
}

// The sizes are compared first because the subtraction is unsigned: a text shorter than the tail
// would wrap round to a huge offset, and compare would throw. For "a.flac" and ".flac" the
// comparison starts at 6 - 5 = 1. Case counts, so "a.FLAC" does not match.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int renderRack(const RackCommand& c) {
    const JobSettings& s = c.common.settings;
    if (!c.rack.empty()) {
        // Each part has its own: one of these for all of them would be a guess.
        const struct {
            bool given;
            const char* option;
        } perPart[] = {{c.paramsGiven, "--param"},
                       {c.presetGiven, "--preset"},
                       {c.programGiven, "--program"},
                       {c.audioGiven, "--input"},
                       {c.automationGiven, "--automation"}};
        // The first option given, in the table's order, is the one named: with both --preset and
        // --input the message speaks of --preset.
        for (const auto& p : perPart)
            if (p.given)
                return fail(p.option, "give it per part in the rack (with --rack)", kUsageError);
    } else if (c.audioGiven) {
        return fail("--input", "feeds one instrument; with --stems give a rack", kUsageError);
    }
    interrupt::install();
    PreparedJob prepared;
    RoadProblem problem;
    // A copy, because s itself must keep the preset and the automation: it goes on whole to
    // rackByChannel and to the render, and only the preparing of the song does without them.
    JobSettings songOnly = s;
    songOnly.preset.clear();
    songOnly.automation.clear();  // read for each part, with its own song
    if (!prepareJob(c.input, songOnly, RoadOptions{}, prepared, problem))
        return fail(problem.field == "input" && c.input == "-" ? "standard input" : problem.path,
                    problem.message, problem.status);
    for (const std::string& w : prepared.warnings)
        std::fprintf(stderr, "corvane-render: warning: %s: %s\n", c.input.c_str(), w.c_str());
    // Refers into prepared, which therefore has to live until the render returns.
    const MidiSong& song = prepared.job.song;
    Rack rack;
    int status = 0;
    if (!c.rack.empty()) {
        if (!readRack(c, rack, status)) return status;
    } else {
        rack = rackByChannel(song, s);
        if (rack.parts.empty()) return fail(c.input, "has no channel messages to split into stems");
    }
    // Settled before the render is given the path, since a mix written over the song or the rack
    // would destroy what the user supplied.
    if (sameFile(c.input, c.output) || sameFile(c.rack, c.output))
        return fail(c.output, "is an input file; choose another output", kUsageError);

    RackOutputs outputs;
    outputs.mix = c.output;
    outputs.stemsFolder = c.stems;
    outputs.format = s.format;
    // Either the mix's name or the format can choose FLAC, and rfind(..., 0) == 0 tests for a
    // prefix. "mix.flac" gives ".flac" stems, as does a format beginning with "flac" whatever the
    // mix is called; "mix.wav" with "float" gives ".wav".
    outputs.stemSuffix =
        endsWith(c.output, ".flac") || s.format.rfind("flac", 0) == 0 ? ".flac" : ".wav";
    RackRun run;
    run.verbose = c.verbose;
    run.timeoutSeconds = c.common.timeout;
    // With "-" the mix itself goes to standard output, where a plug-in's prints would corrupt it.
    run.pluginStdoutToStderr = c.output == "-";
    // Drawn only on a terminal, so a redirected stderr gets no progress. The object is made either
    // way, because the summary asks it for the elapsed time.
    ProgressLine progressLine(!c.quiet && isatty(STDERR_FILENO), double(s.rate));
    run.progress = [&](uint64_t done, uint64_t songFrames) {
        progressLine.update(done, songFrames);
    };
    RackResult result;
    RackFailure failure;
    // This is the overload with seven arguments, not a call back into this function.
    const bool rendered = renderRack(song, rack, s, outputs, run, result, failure);
    progressLine.clear();
    // Printed before the result is looked at, so a failed render still shows its warnings, and
    // after the clear, so they do not run into the progress line.
    for (const std::string& w : result.warnings)
        std::fprintf(stderr, "corvane-render: warning: %s: %s\n",
                     (c.rack.empty() ? c.input : c.rack).c_str(), w.c_str());
    if (!rendered) return fail(failure.subject, failure.message, failure.status);
    if (!c.quiet) {
        // 480000 frames at 48000 Hz are 10 s; made in 0.5 s, that is shown as 20x real time. An
        // elapsed time of 0 shows 0x instead of dividing by it.
        const double seconds = double(result.frames) / double(s.rate);
        const double elapsed = progressLine.elapsed();
        std::fprintf(stderr,
                     "%s: %.3f s, %zu parts mixed to 2 channels at %u Hz (%s), peak %.1f dBFS, "
                     "%.0fx real time%s\n",
                     c.output == "-" ? "standard output" : c.output.c_str(), seconds,
                     rack.parts.size(), s.rate, s.format.c_str(),
                     result.peak > 0.0f ? 20.0 * std::log10(double(result.peak)) : -INFINITY,
                     elapsed > 0 ? seconds / elapsed : 0.0,
                     s.format != "float" && result.clipped > 0 ? "; warning: samples clipped" : "");
    }
    return 0;
}

// Loads the parts' plug-ins one after another. One that does not load is described as such and the
// listing goes on, still with status 0; only a rack that cannot be read or parsed ends it early.
int printRackInfo(const RackCommand& c) {
    Rack rack;
    int status = 0;
    if (!readRack(c, rack, status)) return status;
    std::printf("rack:  %s (%zu part%s)\n", c.rack.c_str(), rack.parts.size(),
                rack.parts.size() == 1 ? "" : "s");
    for (const RackPart& part : rack.parts) {
        WorkerSettings w;
        w.plugin = part.settings.plugin;
        w.sampleRate = float(part.settings.rate);
        w.blockSize = part.settings.block;
        w.timeoutSeconds = c.common.timeout;
        w.instances = WorkerSettings::Instances::OneJob;
        // The description is printed on standard output, so the plug-in's own prints are kept out
        // of it.
        w.pluginStdoutToStderr = true;
        WorkerFailure failure;
        std::unique_ptr<Worker> worker = Worker::spawn(w, failure);
        std::string plays = part.settings.plugin;
        if (worker) {
            const PluginFacts& f = worker->facts();
            plays += " (" + f.name + ", " + f.format + ", " + std::to_string(f.numOutputs) +
                     " output" + (f.numOutputs == 1 ? "" : "s") + ")";
            worker->close(failure);
        } else {
            plays += " (does not load: " + failure.message + ")";
        }
        char gain[64];
        // The plus flag always shows the sign: -3 and 0.25 become "gain -3.0 dB, pan +0.25".
        std::snprintf(gain, sizeof gain, "gain %+.1f dB, pan %+.2f", part.gainDb, part.pan);
        std::printf("part:  %s\n  takes: %s\n  plays: %s\n  mix:   %s\n", part.name.c_str(),
                    describeSelector(part.selector).c_str(), plays.c_str(), gain);
    }
    return 0;
}

}  // namespace cli
