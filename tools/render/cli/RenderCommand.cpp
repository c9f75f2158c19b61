// The single render: the options read, the song and the files prepared, the plug-in run in its
// worker, the file written.
#include "RenderCommand.h"

#include <sndfile.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AudioWriter.h"
#include "Duration.h"
#include "FileOutput.h"
#include "Interrupt.h"
#include "MidiFile.h"
#include "Progress.h"
#include "SongLength.h"
#include "Worker.h"

#ifndef CORVANE_VERSION
#define CORVANE_VERSION "0"
#endif
#ifndef CORVANE_INSTALL_PLUGIN
#define CORVANE_INSTALL_PLUGIN "/usr/local/lib/vst/Corvane.so"
#endif

namespace cli {

namespace {

using namespace render;

constexpr int kUsageError = 2;
constexpr int kFailure = 1;

struct Options {
    std::string input, output, plugin, preset, savePreset, format = "float", end = "eot",
                                                           audioInput;
    double maxLength = 24 * 3600.0;
    uint32_t rate = 44100;
    int32_t block = 512;
    double tail = 5.0, timeout = 60.0;
    int program = -1;
    std::vector<std::string> params;
    bool quiet = false, verbose = false, info = false, allowNonFinite = false;
};

int fail(const std::string& what, const std::string& why, int status = kFailure) {
    std::fprintf(stderr, "corvane-render: %s%s%s\n", what.c_str(), what.empty() ? "" : ": ",
                 why.c_str());
    return status;
}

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

// The audio fed to an effect's inputs, read as the worker asks for it.
struct AudioInput {
    SNDFILE* file = nullptr;
    SF_INFO info{};
    uint64_t position = 0;
    std::vector<float> interleaved;
    ~AudioInput() {
        if (file != nullptr) sf_close(file);
    }
    // Plug-in input c gets the file's channel c; a mono file goes to every input.
    bool read(float* const* channels, int count, uint64_t start, int32_t frames) {
        if (start != position && sf_seek(file, sf_count_t(start), SEEK_SET) < 0) return false;
        interleaved.resize(std::size_t(frames) * std::size_t(info.channels));
        const sf_count_t got = sf_readf_float(file, interleaved.data(), frames);
        if (got != frames) return false;
        position = start + uint64_t(frames);
        for (int c = 0; c < count; ++c) {
            const int from = info.channels == 1 ? 0 : c;
            if (from >= info.channels) continue;  // left silent
            for (int32_t k = 0; k < frames; ++k)
                channels[c][k] =
                    interleaved[std::size_t(k) * std::size_t(info.channels) + std::size_t(from)];
        }
        return true;
    }
};

double toDb(float peak) {
    return peak > 0.0f ? 20.0 * std::log10(double(peak)) : -INFINITY;
}

int run(const Options& o, const DefaultPlugin& plugin) {
    const std::string pluginPath = o.plugin.empty() ? plugin.found : o.plugin;
    if (pluginPath.empty())
        return fail("", "no Corvane.so beside the tool (" + plugin.beside + ") nor installed (" +
                            plugin.installed + "); give --plugin PATH");
    WorkerSettings settings;
    settings.plugin = pluginPath;
    settings.sampleRate = float(o.rate);
    settings.blockSize = o.block;
    settings.verbose = o.verbose;
    settings.timeoutSeconds = o.timeout;
    settings.manyJobs = false;
    settings.pluginStdoutToStderr = o.output == "-";

    WorkerJob job;
    job.sampleRate = o.rate;
    job.blockSize = o.block;
    job.render.tailSeconds = o.tail;
    job.program = o.program;
    job.params = o.params;
    job.wantProgram = !o.savePreset.empty();
    job.allowNonFinite = o.allowNonFinite;
    job.presetName = o.preset;
    MidiSong& song = job.song;
    OutputFile output;
    AudioInput audio;
    if (!o.info) {
        interrupt::install();
        if (o.input == "-" && o.preset == "-")
            return fail("-", "standard input can be the MIDI file or the preset, not both",
                        kUsageError);
        std::string bytes, error;
        if (!readWholeFile(o.input, bytes, error)) return fail(inputName(o.input), error);
        const MidiParse parsed =
            parseMidiFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (!parsed.ok) return fail(inputName(o.input), parsed.error);
        for (const std::string& warning : parsed.warnings) warn(inputName(o.input), warning);
        song = parsed.song;
        applySongEnd(song, o.end == "last-event" ? SongEnd::LastEvent : SongEnd::EndOfTrack);
        if (!checkLength(song, o.rate, o.tail, o.maxLength, error))
            return fail(inputName(o.input), error);
        if (sameFile(o.input, o.output) || sameFile(o.preset, o.output) ||
            sameFile(o.audioInput, o.output))
            return fail(o.output, "is an input file; choose another output", kUsageError);
        if (sameFile(o.input, o.savePreset))
            return fail(o.savePreset, "is the input file; choose another preset file", kUsageError);
        if (!o.audioInput.empty()) {
            audio.file = sf_open(o.audioInput.c_str(), SFM_READ, &audio.info);
            if (audio.file == nullptr) return fail(o.audioInput, sf_strerror(nullptr));
            if (audio.info.samplerate != int(o.rate))
                return fail(o.audioInput,
                            "its sample rate is " + std::to_string(audio.info.samplerate) +
                                " Hz and the render's " + std::to_string(o.rate) +
                                " Hz; give --rate " + std::to_string(audio.info.samplerate));
            job.inputFrames = uint64_t(audio.info.frames);
            if (!checkLength(job.inputFrames, o.rate, o.tail, o.maxLength, error))
                return fail(o.audioInput, error);
        }
        // Before the plug-in loads: with "-" its prints must not reach the stream.
        if (!output.open(o.output, error)) return fail(outputName(o.output), error);
    }

    if (!o.preset.empty()) {
        std::string error;
        if (!readWholeFile(o.preset, job.preset, error, std::size_t(64) << 20))
            return fail(o.preset, error);
    }

    WorkerFailure failure;
    std::unique_ptr<Worker> worker = Worker::spawn(settings, failure);
    if (!worker) return reportFailure(failure);
    interrupt::setChild(worker->pid());

    if (o.info) {
        if (!worker->info(failure) || !worker->close(failure)) return reportFailure(failure);
        return 0;
    }

    const PluginFacts& facts = worker->facts();
    if (audio.file != nullptr && facts.numInputs < 1)
        return fail("--input", "the plug-in has no audio inputs to feed", kUsageError);
    if (audio.file == nullptr && facts.numInputs > 0)
        warn(pluginPath, "the plug-in has " + std::to_string(facts.numInputs) + " audio input" +
                             (facts.numInputs == 1 ? "" : "s") +
                             ", which get silence (--input FILE feeds them)");
    if (!facts.takesMidi)
        warn(pluginPath, "the plug-in takes no MIDI, so the song's events may do nothing");

    // Opened on the first block, with as many channels as the plug-in has once resumed.
    std::string error;
    std::unique_ptr<AudioWriter> writer;
    int channelCount = 0;
    auto openWriter = [&](int channels) {
        channelCount = channels;
        writer = AudioWriter::open(output.fd(), output.seekable(), encodingOf(o.format), channels,
                                   o.rate, error);
        return writer != nullptr;
    };
    bool writeFailed = false;
    auto sink = [&](float* const* channels, int count, int32_t frames) {
        writeFailed = (!writer && !openWriter(count)) || !writer->write(channels, frames);
        return !writeFailed;
    };
    ProgressLine progressLine(!o.quiet && isatty(STDERR_FILENO), double(o.rate));
    auto progress = [&](uint64_t done, uint64_t songFrames) {
        progressLine.update(done, songFrames);
    };
    bool readFailed = false;
    InputSource feed;
    if (audio.file != nullptr)
        feed = [&](float* const* channels, int count, uint64_t start, int32_t frames) {
            readFailed = !audio.read(channels, count, start, frames);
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
        if (failure.kind != WorkerFailure::Kind::Output) return reportFailure(failure);
        if (readFailed) return fail(o.audioInput, "cannot read the audio");
        return fail(outputName(o.output), !writeFailed ? "render failed"
                                          : writer     ? writer->error()
                                                       : error);
    }
    // The plug-in is stopped and closed before the file is final.
    if (!worker->close(failure)) return reportFailure(failure);
    interrupt::setChild(0);
    if (!writer && !openWriter(result.outputs)) return fail(outputName(o.output), error);

    if (!o.savePreset.empty() &&
        !writeWholeFile(o.savePreset, result.program.data(), result.program.size(), error))
        return fail(o.savePreset, error);
    if (!writer->finish()) return fail(outputName(o.output), writer->error());
    if (!output.commit(error)) return fail(outputName(o.output), error);

    std::string clipped;
    if (o.format != "float" && result.clipped > 0)
        clipped = std::to_string(result.clipped) + " sample" + (result.clipped == 1 ? "" : "s") +
                  " clipped to full scale";
    // On stderr like everything but the audio, so that "-" can stream.
    if (!o.quiet) {
        const double seconds = double(result.frames) / double(o.rate);
        const double elapsed = progressLine.elapsed();
        std::fprintf(
            stderr, "%s: %.3f s, %d channel%s at %u Hz (%s), peak %.1f dBFS, %.0fx real time%s%s\n",
            outputName(o.output).c_str(), seconds, channelCount, channelCount == 1 ? "" : "s",
            o.rate, o.format.c_str(), toDb(result.peak), elapsed > 0 ? seconds / elapsed : 0.0,
            clipped.empty() ? "" : "; warning: ", clipped.c_str());
    } else if (!clipped.empty()) {
        warn(outputName(o.output), clipped);
    }
    return 0;
}

}  // namespace

int renderMain(int argc, char** argv, const DefaultPlugin& plugin) {
    Options o;
    CLI::App app{
        "Plays a Standard MIDI File through a VST 2.4 instrument (Corvane by default) and writes a "
        "WAV file.",
        "corvane-render"};
    bool version = false;
    // CLI::Range only compares, and every comparison with NaN is false.
    const CLI::Validator notNaN(
        [](std::string& text) {
            return std::isnan(std::strtod(text.c_str(), nullptr))
                       ? "Value " + text + " is not a number"
                       : std::string();
        },
        "");
    app.add_flag("--version", version, "print the version and exit");
    app.add_option("INPUT.mid", o.input,
                   "Standard MIDI File to play (format 0 or 1); - reads standard input")
        ->type_name("FILE");
    app.add_option("OUTPUT.wav", o.output,
                   "WAV (or FLAC) file to write; - streams to standard output")
        ->type_name("FILE");
    app.add_option("--plugin", o.plugin,
                   "VST 2.4 instrument to load (default: the Corvane.so beside this tool, else "
                   "the installed " CORVANE_INSTALL_PLUGIN "; never one in the current folder)")
        ->type_name("PATH");
    app.add_option("--rate", o.rate, "sample rate in Hz")
        ->capture_default_str()
        ->check(CLI::Range(8000u, 384000u));
    app.add_option("--block", o.block, "block size in frames")
        ->capture_default_str()
        ->check(CLI::Range(1, 65536));
    CLI::Option* format =
        app.add_option("--format", o.format,
                       "float, pcm24 or pcm16 for WAV; flac (24-bit) or flac16 for FLAC (default: "
                       "flac for an output named .flac, else float)")
            ->capture_default_str()
            ->check(CLI::IsMember({"float", "pcm24", "pcm16", "flac", "flac16"}));
    app.add_option("--end", o.end,
                   "where the song ends: eot, its last End of Track, or last-event, its last "
                   "channel message; the tail follows")
        ->capture_default_str()
        ->check(CLI::IsMember({"eot", "last-event"}));
    app.add_option_function<std::string>(
           "--max-length",
           [&o](const std::string& text) {
               if (!parseDuration(text, o.maxLength))
                   throw CLI::ValidationError("--max-length",
                                              text +
                                                  " is not a duration (90, 90s, 1.5m, 24h, "
                                                  "1:30:00)");
           },
           "refuse before rendering a song that, with its tail, could last longer (default "
           "24h)")
        ->type_name("DURATION");
    app.add_option("--tail", o.tail,
                   "seconds to render after the song's end at most; stops earlier, on the very "
                   "frame, once the output has been below -96 dBFS for half a second")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 3600.0))
        ->check(notNaN);
    app.add_option("--program", o.program, "program to select before rendering")
        ->check(CLI::Range(0, std::numeric_limits<int>::max()));
    app.add_option("--param", o.params,
                   "set a parameter before rendering: NAME=VALUE, the name as the plug-in reports "
                   "it or its index, the value from 0 to 1 (repeatable)")
        ->type_name("NAME=VALUE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--preset", o.preset,
                   "program (.fxp) or bank (.fxb) file to load before --program and --param")
        ->type_name("FILE");
    app.add_option("--save-preset", o.savePreset, "write the program as set up to this .fxp file")
        ->type_name("FILE");
    app.add_option("--input", o.audioInput,
                   "audio for the plug-in's inputs (any file libsndfile reads, at the render's "
                   "rate); the render lasts the longer of the song and the audio, then the tail")
        ->type_name("FILE");
    app.add_option("--timeout", o.timeout,
                   "stop the plug-in when it makes no progress for this many seconds (0: never)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1e6))
        ->check(notNaN);
    app.add_flag("--allow-nonfinite", o.allowNonFinite,
                 "write NaN and infinite samples instead of failing on them");
    app.add_flag("--info", o.info,
                 "print what a host sees of the plug-in and exit; no MIDI file needed");
    app.add_flag("--verbose", o.verbose,
                 "log every request the plug-in makes of the host to stderr");
    app.add_flag("--quiet", o.quiet, "no progress and no summary");

    try {
        app.parse(argc, argv);
        if (version) {
            std::printf("corvane-render %s\n", CORVANE_VERSION);
            return 0;
        }
        if (!o.info && (o.input.empty() || o.output.empty()))
            throw CLI::ValidationError("INPUT.mid and OUTPUT.wav are required (or --info)");
        const std::string lower = o.output.size() >= 5 ? o.output.substr(o.output.size() - 5) : "";
        if (format->count() == 0 && (lower == ".flac" || lower == ".FLAC")) o.format = "flac";
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "corvane-render: %s (see --help)\n", e.what());
        return kUsageError;
    }
    return run(o, plugin);
}

}  // namespace cli
