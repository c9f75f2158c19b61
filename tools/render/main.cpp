// corvane-render: plays a Standard MIDI File through a VST 2.4 instrument into a WAV file.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AudioWriter.h"
#include "FileOutput.h"
#include "Info.h"
#include "Interrupt.h"
#include "Length.h"
#include "MidiFile.h"
#include "PluginHost.h"
#include "Preset.h"
#include "Progress.h"
#include "Render.h"

#ifndef CORVANE_VERSION
// Turns the command line into one Options value and has run() carry it out, from reading the song
// to the final audio file. The MIDI input is checked and the output opened before any plug-in code
// runs; then come preset, program and parameters, the optional saved preset, and the render
// itself. The plug-in is destroyed before the audio file is finished and committed. Errors pass
// through fail(), whose return value becomes the exit status: 2 for a usage error, 1 for other
// failures.
#define CORVANE_VERSION "0"
#endif
#ifndef CORVANE_INSTALL_PLUGIN
// The first of the installed places that defaultPlugin tries, after those beside the tool.
#define CORVANE_INSTALL_PLUGIN "/usr/local/lib/vst/Corvane.so"
#endif

namespace {

using namespace render;

constexpr int kUsageError = 2;
constexpr int kFailure = 1;

// The initial values are the defaults of the command line, and several are printed in the help. A
// program of -1 means that none was asked for; empty strings mean the same for plugin, preset and
// savePreset. The two lengths are in seconds, so maxLength starts at 86400.
struct Options {
    std::string input, output, plugin, preset, savePreset, format = "float", end = "eot";
    double maxLength = 24 * 3600.0;
    uint32_t rate = 44100;
    int32_t block = 512;
    double tail = 5.0;
    int program = -1;
    std::vector<std::string> params;
    bool quiet = false, verbose = false, info = false;
};

// Prints and hands the status back, so that a caller can report and leave in one statement. An
// empty what drops the colon as well, for messages that already name their option.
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

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// Beside the tool first (a build tree or an unpacked release), then where installs put it.
std::string defaultPlugin() {
    char self[4096];
    // readlink writes no terminating zero, so one byte is held back for the one stored below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::string folder(self);
        // For /opt/c/bin/corvane-render the folder is /opt/c/bin, and the candidates are
        // /opt/c/bin/Corvane.so and /opt/c/bin/../lib/vst/Corvane.so.
        folder = folder.substr(0, folder.rfind('/'));
        for (const std::string& candidate :
             {folder + "/Corvane.so", folder + "/../lib/vst/Corvane.so"})
            if (exists(candidate)) return candidate;
    }
    for (const char* candidate :
         {CORVANE_INSTALL_PLUGIN, "/usr/local/lib/vst/Corvane.so", "/usr/lib/vst/Corvane.so"})
        if (exists(candidate)) return candidate;
    // Nothing was found, but a name still goes back, so that a failed load in run() has something
    // to report.
    return "Corvane.so";
}

struct ParamSetting {
    int index;
    float value;
};

// "NAME=VALUE": the name as the plug-in reports it, or its index; a value from 0 to 1.
bool parseParam(PluginHost& host, const std::string& text, ParamSetting& out, std::string& error) {
    // Split at the last equals sign, so a name may contain one: A=B=0.5 sets A=B to 0.5. A missing
    // sign or an empty name is refused.
    const auto eq = text.rfind('=');
    if (eq == std::string::npos || eq == 0) {
        error = "--param " + text + ": expected NAME=VALUE";
        return false;
    }
    const std::string name = text.substr(0, eq), value = text.substr(eq + 1);
    out.index = host.findParameter(name);
    if (out.index < 0) {
        error = "--param " + text + ": the plug-in has no parameter named " + name;
        return false;
    }
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    // The empty value needs its own test: strtod then returns 0 with end on the terminating zero,
    // and "Gain=" would pass as 0. Trailing text such as 0.5x is caught by *end, and NaN by the
    // negated range.
    if (value.empty() || end == nullptr || *end != 0 || !(v >= 0.0 && v <= 1.0)) {
        error = "--param " + text + ": the value must be a number from 0 to 1";
        return false;
    }
    out.value = float(v);
    return true;
}

// The command line admits only five names, so the last return stands for "float".
Encoding encodingOf(const std::string& format) {
    if (format == "pcm16") return Encoding::WavPcm16;
    if (format == "pcm24") return Encoding::WavPcm24;
    if (format == "flac") return Encoding::Flac24;
    if (format == "flac16") return Encoding::Flac16;
    return Encoding::WavFloat;
}

// Full scale, 1.0, is 0 dBFS and 0.5 is about -6. Silence is split off and gives minus infinity
// without taking the logarithm of zero.
double toDb(float peak) {
    return peak > 0.0f ? 20.0 * std::log10(double(peak)) : -INFINITY;
}

int run(const Options& o) {
    const std::string pluginPath = o.plugin.empty() ? defaultPlugin() : o.plugin;
    HostSettings settings;
    settings.sampleRate = float(o.rate);
    settings.blockSize = o.block;
    settings.verbose = o.verbose;

    MidiSong song;
    OutputFile output;
    // With --info there is no song and no output, so this block is skipped and both objects stay
    // as constructed.
    if (!o.info) {
        interrupt::install();
        // Standard input can be read through only once, so it cannot serve both.
        if (o.input == "-" && o.preset == "-")
            return fail("-", "standard input can be the MIDI file or the preset, not both",
                        kUsageError);
        std::string bytes, error;
        if (!readWholeFile(o.input, bytes, error)) return fail(inputName(o.input), error);
        const MidiParse parsed =
            parseMidiFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (!parsed.ok) return fail(inputName(o.input), parsed.error);
        // fail() serves here just to print; its status is dropped and the render goes on.
        for (const std::string& warning : parsed.warnings)
            fail(inputName(o.input), "warning: " + warning);
        song = parsed.song;
        // The end is settled before the length check, so that the check sees the song as it will
        // be rendered.
        applySongEnd(song, o.end == "last-event" ? SongEnd::LastEvent : SongEnd::EndOfTrack);
        if (!checkLength(song, o.rate, o.tail, o.maxLength, error))
            return fail(inputName(o.input), error);
        // These checks must come before output.open, while the files named as inputs are still
        // untouched.
        if (sameFile(o.input, o.output) || sameFile(o.preset, o.output))
            return fail(o.output, "is an input file; choose another output", kUsageError);
        if (sameFile(o.input, o.savePreset))
            return fail(o.savePreset, "is the input file; choose another preset file", kUsageError);
        // Before the plug-in loads: with "-" its prints must not reach the stream.
        if (!output.open(o.output, error)) return fail(outputName(o.output), error);
    }

    std::string presetBytes;
    // Read before the plug-in loads, so a preset that cannot be read ends the run without starting
    // any plug-in code. The bytes are applied once the host is open.
    if (!o.preset.empty()) {
        std::string error;
        if (!readWholeFile(o.preset, presetBytes, error, std::size_t(64) << 20))
            return fail(o.preset, error);
    }

    std::string error;
    std::unique_ptr<PluginHost> host = PluginHost::load(pluginPath, settings, error);
    if (!host) return fail(pluginPath, error);
    host->open();

    if (o.info) {
        printInfo(*host, stdout);
        return 0;
    }

    // Preset, then program, then parameters: each step can change what the one before it set. A
    // program selected after the parameters would replace the values they had just been given.
    if (!o.preset.empty() && !loadPreset(*host, presetBytes, error)) return fail(o.preset, error);
    if (o.program >= 0) {
        // The option parser can only refuse negative numbers; the upper bound is known once the
        // plug-in is loaded.
        if (o.program >= host->effect()->numPrograms)
            return fail("--program",
                        std::to_string(o.program) + " is out of range: the plug-in has " +
                            std::to_string(host->effect()->numPrograms) + " programs (0 to " +
                            std::to_string(host->effect()->numPrograms - 1) + ")",
                        kUsageError);
        host->dispatch(vst::effSetProgram, 0, o.program);
    }
    // Applied in the order given, so for a repeated name the last value stands. The first bad
    // setting ends the run before any audio is written.
    for (const std::string& text : o.params) {
        ParamSetting setting;
        if (!parseParam(*host, text, setting, error)) return fail("", error, kUsageError);
        host->effect()->setParameter(host->effect(), setting.index, setting.value);
    }
    // Saved after all settings and before host->start(), so the file holds the program as set up,
    // without changes that playing might bring.
    if (!o.savePreset.empty()) {
        const std::vector<uint8_t> program = saveProgram(*host);
        if (!writeWholeFile(o.savePreset, program.data(), program.size(), error))
            return fail(o.savePreset, error);
    }

    // The audio file gets as many channels as the plug-in has outputs.
    const int channelCount = host->effect()->numOutputs;
    std::unique_ptr<AudioWriter> writer = AudioWriter::open(
        output.fd(), output.seekable(), encodingOf(o.format), channelCount, o.rate, error);
    if (!writer) return fail(outputName(o.output), error);
    bool writeFailed = false;
    // A false return tells the renderer to stop. writeFailed outlives the call, so that the
    // failure below can be told apart: the writer's own error, or a render that failed otherwise.
    auto sink = [&](float* const* channels, int, int32_t frames) {
        writeFailed = !writer->write(channels, frames);
        return !writeFailed;
    };
    // The line is drawn only for a terminal; with stderr sent to a file, no progress ends up in
    // it.
    ProgressLine progressLine(!o.quiet && isatty(STDERR_FILENO), double(o.rate));
    auto progress = [&](uint64_t done, uint64_t songFrames) {
        progressLine.update(done, songFrames);
    };

    RenderSettings render;
    render.tailSeconds = o.tail;
    RenderResult result;
    host->start();
    const bool rendered = renderSong(*host, song, render, sink, progress, result);
    progressLine.clear();
    if (!rendered)
        return fail(outputName(o.output), writeFailed ? writer->error() : "render failed");
    host.reset();  // stop and close the plug-in before the file is final

    // The writer works through the output's descriptor, so it has to finish before the output is
    // committed. A failure on the way returns without reaching commit.
    if (!writer->finish()) return fail(outputName(o.output), writer->error());
    if (!output.commit(error)) return fail(outputName(o.output), error);

    // On stderr like everything but the audio, so that "-" can stream.
    if (!o.quiet) {
        const double seconds = double(result.frames) / double(o.rate);
        // 60 s of audio rendered in 2 s is reported as 30x; an elapsed time of zero prints 0x
        // instead of dividing by it.
        const double elapsed = progressLine.elapsed();
        std::fprintf(
            stderr, "%s: %.3f s, %d channel%s at %u Hz (%s), peak %.1f dBFS, %.0fx real time\n",
            outputName(o.output).c_str(), seconds, channelCount, channelCount == 1 ? "" : "s",
            o.rate, o.format.c_str(), toDb(result.peak), elapsed > 0 ? seconds / elapsed : 0.0);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App app{
        "Plays a Standard MIDI File through a VST 2.4 instrument (Corvane by default) and writes a "
        "WAV file.",
        "corvane-render"};
    bool version = false;
    // CLI::Range only compares, and every comparison with NaN is false.
    const CLI::Validator notNaN(
        [](std::string& text) {
            // A CLI11 validator returns its error text, and an empty string accepts the value.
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
                   "VST 2.4 instrument to load (default: the Corvane beside this tool, else the "
                   "installed one)")
        ->type_name("PATH");
    app.add_option("--rate", o.rate, "sample rate in Hz")
        ->capture_default_str()
        ->check(CLI::Range(8000u, 384000u));
    app.add_option("--block", o.block, "block size in frames")
        ->capture_default_str()
        ->check(CLI::Range(1, 65536));
    // The pointer is kept so that the count after parsing can tell a --format that was given from
    // the default.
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
    // Parsed by a callback because the text is not a plain number. The ValidationError is a
    // ParseError, so a bad duration leaves through the same handler as other usage errors.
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
                   "seconds to render after the last event at most; stops earlier once the output "
                   "has been below "
                   "-96 dBFS for half a second")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 3600.0))
        ->check(notNaN);
    // Zero is the lowest value a user can give, which keeps -1 free to mean no selection.
    app.add_option("--program", o.program, "program to select before rendering")
        ->check(CLI::Range(0, std::numeric_limits<int>::max()));
    // Each --param takes exactly one value, so in "--param Gain=0.5 song.mid out.wav" the two
    // files remain positional arguments. TakeAll gathers the repeated ones in order.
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
    app.add_flag("--info", o.info,
                 "print what a host sees of the plug-in and exit; no MIDI file needed");
    app.add_flag("--verbose", o.verbose,
                 "log every request the plug-in makes of the host to stderr");
    app.add_flag("--quiet", o.quiet, "no progress and no summary");

    try {
        app.parse(argc, argv);
        // Tested before the check for the two files, so that --version works alone.
        if (version) {
            std::printf("corvane-render %s\n", CORVANE_VERSION);
            return 0;
        }
        // The files are not marked as required in the parser because --info does without them; the
        // throw gives their absence the usual usage message and status.
        if (!o.info && (o.input.empty() || o.output.empty()))
            throw CLI::ValidationError("INPUT.mid and OUTPUT.wav are required (or --info)");
        // The last five characters: song.flac gives .flac. Shorter names give an empty string,
        // which keeps the subtraction from wrapping. Only the two spellings tested below switch
        // the format, and only when --format was not given, so an explicit float stays.
        const std::string lower = o.output.size() >= 5 ? o.output.substr(o.output.size() - 5) : "";
        if (format->count() == 0 && (lower == ".flac" || lower == ".FLAC")) o.format = "flac";
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "corvane-render: %s (see --help)\n", e.what());
        return kUsageError;
    }
    return run(o);
}
