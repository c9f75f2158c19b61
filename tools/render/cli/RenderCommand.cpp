// The single render: the options read, the song and the files prepared, the plug-in run in its
// worker, the file written.
#include "RenderCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "AudioWriter.h"
#include "CommonOptions.h"
#include "FileOutput.h"
#include "Interrupt.h"
#include "JobRoad.h"
#include "Labels.h"
#include "PluginName.h"
#include "Progress.h"
#include "RackCommand.h"
#include "Sha256.h"
#include "Worker.h"

#ifndef CORVANE_VERSION
// Used when the build passes no version; --version then prints "corvane-render 0".
#define CORVANE_VERSION "0"
#endif
#ifndef CORVANE_INSTALL_PLUGIN
// Must be a string literal, because the help text of --plugin joins it to its neighbours at
// compile time. It only feeds that text: the path really tried comes from main.cpp, which has the
// same default, so change both together.
#define CORVANE_INSTALL_PLUGIN "/usr/local/lib/vst/Corvane.so"
#endif

namespace cli {

namespace {

using namespace render;

constexpr int kUsageError = 2;
constexpr int kFailure = 1;

// plugin is only what the user typed. renderMain resolves it against the default into
// common.settings.plugin, and that is the one run() loads.
struct Options {
    CommonOptions common;
    std::string input, output, plugin, savePreset, rack, stems;
    bool quiet = false, verbose = false, info = false, labels = false;
};

int fail(const std::string& what, const std::string& why, int status = kFailure) {
    std::fprintf(stderr, "corvane-render: %s%s%s\n", what.c_str(), what.empty() ? "" : ": ",
                 why.c_str());
    return status;
}

// Input and output have separate names for "-", so a message tells which stream it means.
std::string inputName(const std::string& path) {
    return path == "-" ? "standard input" : path;
}
std::string outputName(const std::string& path) {
    return path == "-" ? "standard output" : path;
}

int reportFailure(const WorkerFailure& f) {
    return fail(f.subject, f.message, f.status);
}

void warn(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "corvane-render: warning: %s: %s\n", what.c_str(), why.c_str());
}

// Full scale, 1.0, gives 0 dB and 0.5 gives about -6.0. Silence has no logarithm and is shown as
// minus infinity.
double toDb(float peak) {
    return peak > 0.0f ? 20.0 * std::log10(double(peak)) : -INFINITY;
}

// A VST 2.4 program is one file; an LV2 preset a bundle folder, made when missing, whose files
// are each replaced whole.
bool writePreset(const std::string& path, const std::vector<SavedFile>& files, std::string& error) {
    // A single file without a name is what marks the one-file preset. One file that does have a
    // name still goes into a folder.
    if (files.size() == 1 && files[0].name.empty())
        return writeWholeFile(path, files[0].bytes.data(), files[0].bytes.size(), error);
    // A folder already there is reused, and files in it that this preset does not name stay. Only
    // the last folder of the path is made: its parents must exist.
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        error = std::string("cannot make the preset's folder: ") + std::strerror(errno);
        return false;
    }
    // Stops at the first file that fails; those written before it remain.
    for (const SavedFile& f : files)
        if (!writeWholeFile(path + "/" + f.name, f.bytes.data(), f.bytes.size(), error))
            return false;
    return true;
}

// The order carries the guarantees: inputs are read and the output opened before the plug-in
// loads, and the output is committed only after the worker has closed without failure and any
// preset is saved. A return before the commit leaves the output uncommitted.
int run(const Options& o, const DefaultPlugin& plugin) {
    const JobSettings& s = o.common.settings;
    const std::string pluginPath = s.plugin;
    // Empty only when --plugin was not given and neither default place has the file, so the
    // message names both places.
    if (pluginPath.empty())
        return fail("", "no Corvane.so beside the tool (" + plugin.beside + ") nor installed (" +
                            plugin.installed + "); give --plugin PATH");
    WorkerSettings settings;
    settings.plugin = pluginPath;
    settings.sampleRate = float(s.rate);
    settings.blockSize = s.block;
    settings.verbose = o.verbose;
    settings.timeoutSeconds = o.common.timeout;
    settings.instances = WorkerSettings::Instances::OneJob;
    settings.pluginStdoutToStderr = o.output == "-";

    PreparedJob prepared;
    OutputFile output;
    // --info needs neither song nor output, so prepared and output stay as constructed and nothing
    // below may use them before the --info return.
    if (!o.info) {
        interrupt::install();
        // Standard input can be read through only once, so two options cannot share it.
        if (o.input == "-" && s.preset == "-")
            return fail("-", "standard input can be the MIDI file or the preset, not both",
                        kUsageError);
        if (o.input == "-" && s.automation == "-")
            return fail("-", "standard input can be the MIDI file or the automation, not both",
                        kUsageError);
        RoadProblem problem;
        RoadOptions road;
        road.digests = drawsParams(s.params) || o.labels;  // the song's digest seeds the draws
        if (!prepareJob(o.input, s, road, prepared, problem))
            return fail(problem.field == "input" ? inputName(problem.path) : problem.path,
                        problem.message, problem.status);
        for (const std::string& warning : prepared.warnings) warn(inputName(o.input), warning);
        // Has to come before output.open(), while every input is still untouched.
        if (sameFile(o.input, o.output) || sameFile(s.preset, o.output) ||
            sameFile(s.inputAudio, o.output) || sameFile(s.automation, o.output))
            return fail(o.output, "is an input file; choose another output", kUsageError);
        if (sameFile(o.input, o.savePreset))
            return fail(o.savePreset, "is the input file; choose another preset file", kUsageError);
        // Before the plug-in loads: with "-" its prints must not reach the stream.
        std::string error;
        if (!output.open(o.output, error)) return fail(outputName(o.output), error);
    }
    // A reference, not a copy: what is set here reaches both the render and the label through
    // prepared.
    WorkerJob& job = prepared.job;
    job.wantProgram = !o.savePreset.empty();
    // The option's count is tested, not its value, so an explicit --seed 0 is honoured. Without
    // the option the seed comes from the song's digest, which road.digests asked for above.
    if (!o.info && drawsParams(s.params))
        job.seed = o.common.seed->count() > 0 ? s.seed : contentSeed(0, prepared.songDigest);

    WorkerFailure failure;
    std::unique_ptr<Worker> worker = Worker::spawn(settings, failure);
    if (!worker) return reportFailure(failure);
    // Told to the interrupt code as soon as there is a child, and taken back with 0 after the
    // close, when the number no longer names this worker.
    interrupt::setChild(worker->pid());

    if (o.info) {
        if (!worker->info(failure) || !worker->close(failure)) return reportFailure(failure);
        return 0;
    }

    const PluginFacts& facts = worker->facts();
    // Audio with nowhere to go is refused, whereas inputs without audio below only bring a
    // warning, since silence is a usable feed.
    if (prepared.audio && facts.numInputs < 1)
        return fail("--input", "the plug-in has no audio inputs to feed", kUsageError);
    if (!prepared.audio && facts.numInputs > 0)
        warn(pluginPath, "the plug-in has " + std::to_string(facts.numInputs) + " audio input" +
                             (facts.numInputs == 1 ? "" : "s") +
                             ", which get silence (--input FILE feeds them)");
    if (!facts.takesMidi)
        warn(pluginPath, "the plug-in takes no MIDI, so the song's events may do nothing");

    // Opened on the first block, with as many channels as the plug-in has once resumed.
    std::string error;
    // A null writer means that no block has been written yet; the sink, the error report and the
    // code after the render all rely on that.
    std::unique_ptr<AudioWriter> writer;
    int channelCount = 0;
    // Called from the sink on the first block, or after the render if no block came. On failure
    // writer stays null and the reason is in error.
    auto openWriter = [&](int channels) {
        channelCount = channels;
        writer = AudioWriter::open(output.fd(), output.seekable(), encodingOf(s.format), channels,
                                   s.rate, error);
        return writer != nullptr;
    };
    bool writeFailed = false;
    auto sink = [&](float* const* channels, int count, int32_t frames) {
        // The order of the tests matters: when opening fails, the || stops before write() is
        // called on a null writer.
        writeFailed = (!writer && !openWriter(count)) || !writer->write(channels, frames);
        return !writeFailed;
    };
    ProgressLine progressLine(!o.quiet && isatty(STDERR_FILENO), double(s.rate));
    auto progress = [&](uint64_t done, uint64_t songFrames) {
        progressLine.update(done, songFrames);
    };
    bool readFailed = false;
    InputSource feed;
    // Without audio, feed stays empty. The wrapper holds audio by value because that variable ends
    // with the if, while the render calls feed later; readFailed is held by reference so that the
    // result is seen below.
    if (const InputSource audio = prepared.inputSource())
        feed = [&readFailed, audio](float* const* channels, int count, uint64_t start,
                                    int32_t frames) {
            readFailed = !audio(channels, count, start, frames);
            return !readFailed;
        };

    JobResult result;
    const bool rendered = worker->render(job, sink, progress, feed, result, failure);
    progressLine.clear();
    if (!rendered) {
        if (failure.kind == WorkerFailure::Kind::Setup) {
            // A bad option: the plug-in is well, and is closed as a host closes it.
            WorkerFailure ignored;
            worker->close(ignored);
        }
        // An Output failure has its cause on this side of the worker, so the flags set by the
        // callbacks choose the message: the audio could not be read, the writer failed, or, with
        // writer still null, it could not be opened.
        if (failure.kind != WorkerFailure::Kind::Output) return reportFailure(failure);
        if (readFailed) return fail(s.inputAudio, "cannot read the audio");
        return fail(outputName(o.output), !writeFailed ? "render failed"
                                          : writer     ? writer->error()
                                                       : error);
    }
    // The plug-in is stopped and closed before the file is final.
    if (!worker->close(failure)) return reportFailure(failure);
    interrupt::setChild(0);
    // A render that delivered no block never opened the writer. It is opened here with the channel
    // count the result gives, because finish() and the summary need both.
    if (!writer && !openWriter(result.outputs)) return fail(outputName(o.output), error);

    // Saved before the commit, so that a preset that cannot be written also stops the output from
    // becoming final.
    if (!o.savePreset.empty() && !writePreset(o.savePreset, result.preset, error))
        return fail(o.savePreset, error);
    // The writer works on the output's descriptor, so it must finish before the file is committed.
    if (!writer->finish()) return fail(outputName(o.output), writer->error());
    if (!output.commit(error)) return fail(outputName(o.output), error);

    // Comes after the commit because the label holds the digest of the finished file, read back by
    // its path. renderMain has already refused labels for standard output.
    if (o.labels) {
        LabelFacts f;
        f.output = o.output;
        f.song = o.input;
        f.songSha256 = prepared.songDigest;
        f.pluginId = facts.idText;
        f.pluginVersion = facts.versionText;
        f.rate = s.rate;
        f.block = s.block;
        f.program = s.program;
        f.preset = s.preset;
        f.presetSha256 = prepared.presetDigest;
        f.length = double(result.frames) / double(s.rate);
        f.applied = result.parameters;
        f.seeded = drawsParams(s.params);
        f.seed = job.seed;
        f.drawn = result.drawn;
        f.automation = s.automation;
        f.automationSha256 = prepared.automationDigest;
        f.points = job.automation;
        const std::string path = labelPath(o.output);
        // The plug-in's digest as a batch's report gives it: the library's, or the bundle's.
        const bool bundle = namesLv2(pluginPath) && !facts.files.empty();
        if (!sha256File(o.output, f.outputSha256, error) ||
            !(bundle ? sha256Files(facts.files, f.pluginSha256, error)
                     : sha256File(pluginPath, f.pluginSha256, error)))
            return fail(path, "cannot make the label: " + error);
        if (!writeLabel(o.output, f, error)) return fail("", error);
    }

    std::string clipped;
    // Float output gets no such warning. In other formats a count of 1 reads "1 sample clipped to
    // full scale", and 2 reads "2 samples".
    if (s.format != "float" && result.clipped > 0)
        clipped = std::to_string(result.clipped) + " sample" + (result.clipped == 1 ? "" : "s") +
                  " clipped to full scale";
    // On stderr like everything but the audio, so that "-" can stream.
    if (!o.quiet) {
        // 441000 frames at 44100 Hz are 10 s; rendered in 2.5 s, that is 4x real time.
        const double seconds = double(result.frames) / double(s.rate);
        const double elapsed = progressLine.elapsed();
        std::fprintf(
            stderr, "%s: %.3f s, %d channel%s at %u Hz (%s), peak %.1f dBFS, %.0fx real time%s%s\n",
            outputName(o.output).c_str(), seconds, channelCount, channelCount == 1 ? "" : "s",
            s.rate, s.format.c_str(), toDb(result.peak), elapsed > 0 ? seconds / elapsed : 0.0,
            clipped.empty() ? "" : "; warning: ", clipped.c_str());
    } else if (!clipped.empty()) {
        // --quiet drops the summary but not the news that samples were clipped.
        warn(outputName(o.output), clipped);
    }
    if (!o.quiet && !result.drawn.empty()) {
        std::string drawn;
        for (const DrawnValue& d : result.drawn) {
            char value[40];
            // Seventeen significant digits bring back exactly the same double when read again: 0.1
            // prints as 0.10000000000000001. The longest such text has 24 characters, so 40 bytes
            // hold it.
            std::snprintf(value, sizeof value, "%.17g", d.value);
            drawn += (drawn.empty() ? "" : ", ") + d.name + "=" + value;
        }
        // The seed is shown even when it was derived from the song, so that the user can pass it
        // to --seed.
        std::fprintf(stderr, "%s: drew %s (--seed %llu)\n", outputName(o.output).c_str(),
                     drawn.c_str(), (unsigned long long)job.seed);
    }
    return 0;
}

}  // namespace

// Parses first, then refuses options that contradict each other, and only then hands over to
// printRackInfo, renderRack or run. Each refusal returns the usage status before a song is read or
// a plug-in loaded.
int renderMain(int argc, char** argv, const DefaultPlugin& plugin) {
    Options o;
    CLI::App app{
        "Plays a Standard MIDI File through a VST 2.4 instrument (Corvane by default) and writes a "
        "WAV file.",
        "corvane-render"};
    bool version = false;
    app.add_flag("--version", version, "print the version and exit");
    app.add_option("INPUT.mid", o.input,
                   "Standard MIDI File to play (format 0 or 1); - reads standard input")
        ->type_name("FILE");
    app.add_option("OUTPUT.wav", o.output,
                   "WAV (or FLAC) file to write; - streams to standard output")
        ->type_name("FILE");
    app.add_option("--plugin", o.plugin,
                   "instrument to load: a VST 2.4 library, an LV2 plug-in's URI or an LV2 bundle "
                   "folder (default: the Corvane.so beside this tool, else the "
                   "installed " CORVANE_INSTALL_PLUGIN "; never one in the current folder)")
        ->type_name("PLUGIN");
    // Kept in order to ask after parsing whether a format was given, because the default depends
    // on the output's name.
    CLI::Option* format = addCommonOptions(app, o.common);
    app.add_option("--save-preset", o.savePreset,
                   "write the program as set up to this .fxp file; for an LV2 plug-in its state "
                   "as a preset bundle folder (NAME.lv2)")
        ->type_name("FILE");
    app.add_option("--input", o.common.settings.inputAudio,
                   "audio for the plug-in's inputs (any file libsndfile reads, at the render's "
                   "rate); the render lasts the longer of the song and the audio, then the tail")
        ->type_name("FILE");
    app.add_option("--rack", o.rack,
                   "play the song through a rack: parts, each an instrument taking the MIDI of "
                   "its channels, tracks or programs, mixed (a JSON file; see the README)")
        ->type_name("FILE");
    app.add_option("--stems", o.stems,
                   "also write each part's stem into this folder (made when missing); without "
                   "--rack one part per channel, each an instance of --plugin")
        ->type_name("DIR");
    app.add_flag("--info", o.info,
                 "print what a host sees of the plug-in and exit; no MIDI file needed");
    app.add_flag("--verbose", o.verbose,
                 "log every request the plug-in makes of the host to stderr");
    app.add_flag("--quiet", o.quiet, "no progress and no summary");
    app.add_flag("--labels", o.labels,
                 "write a label beside the output (OUTPUT.json): its song, plug-in, settings, the "
                 "parameters applied and drawn, and the seed");

    try {
        app.parse(argc, argv);
        // Answered before the check for the two file names, so that --version works alone. The
        // names are not marked as required with the parser because --info does without them.
        if (version) {
            std::printf("corvane-render %s\n", CORVANE_VERSION);
            return 0;
        }
        // Thrown rather than reported here, so that it takes the same road as the parser's own
        // errors: the "see --help" hint and status 2.
        if (!o.info && (o.input.empty() || o.output.empty()))
            throw CLI::ValidationError("INPUT.mid and OUTPUT.wav are required (or --info)");
        if (format->count() == 0) o.common.settings.format = defaultFormat(o.output);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so its handler has to stand first; otherwise --help
        // would be reported as an error.
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "corvane-render: %s (see --help)\n", e.what());
        return kUsageError;
    }
    o.common.settings.plugin = o.plugin.empty() ? plugin.found : o.plugin;
    std::string error;
    if (!takeParams(o.common, error)) return fail("", error, kUsageError);
    if (o.labels && (o.info || o.output == "-" || !o.rack.empty()))
        return fail("--labels",
                    o.output == "-" ? "a label goes beside an output file, not standard output"
                                    : "labels the render of one instrument into a file",
                    kUsageError);
    if (!o.rack.empty() || !o.stems.empty()) {
        if (!o.savePreset.empty())
            return fail("--save-preset", "saves one instrument's program, not a rack's",
                        kUsageError);
        // --stems alone makes its parts from a song's channels, and --info reads no song, so there
        // would be nothing to describe.
        if (o.info && o.rack.empty())
            return fail("--stems", "--info describes a rack (--rack FILE)", kUsageError);
        // Holds a reference to o.common, so o must outlive it, which it does within this function.
        RackCommand c(o.common);
        c.input = o.input;
        c.output = o.output;
        c.rack = o.rack;
        c.stems = o.stems;
        c.quiet = o.quiet;
        c.verbose = o.verbose;
        c.paramsGiven = !o.common.params.empty();
        c.presetGiven = !o.common.settings.preset.empty();
        // Program 0 is a real choice; only a value below 0 counts as not given.
        c.programGiven = o.common.settings.program >= 0;
        c.audioGiven = !o.common.settings.inputAudio.empty();
        c.automationGiven = !o.common.settings.automation.empty();
        return o.info ? printRackInfo(c) : renderRack(c);
    }
    // run() takes the plug-in to load from the settings; plugin goes along only for the message
    // that names the places searched.
    return run(o, plugin);
}

}  // namespace cli
