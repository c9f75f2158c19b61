// corvane-render: plays a Standard MIDI File through a VST 2.4 instrument into a WAV file.
#include <sndfile.h>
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

#include "Batch.h"
#include "FileOutput.h"
#include "Info.h"
#include "MidiFile.h"
#include "PluginHost.h"
#include "Preset.h"
#include "Render.h"

#ifndef CORVANE_VERSION
#define CORVANE_VERSION "0"
#endif
#ifndef CORVANE_INSTALL_PLUGIN
#define CORVANE_INSTALL_PLUGIN "/usr/local/lib/vst/Corvane.so"
#endif

namespace {

using namespace render;

constexpr int kUsageError = 2;
constexpr int kFailure = 1;

struct Options {
    std::string input, output, plugin, preset, savePreset, format = "float";
    uint32_t rate = 44100;
    int32_t block = 512;
    double tail = 5.0;
    int program = -1;
    std::vector<std::string> params;
    bool quiet = false, verbose = false, info = false;
};

int fail(const std::string& what, const std::string& why, int status = kFailure) {
    std::fprintf(stderr, "corvane-render: %s%s%s\n", what.c_str(), what.empty() ? "" : ": ",
                 why.c_str());
    return status;
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// Beside the tool first (a build tree or an unpacked release), then where installs put it.
std::string defaultPlugin() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::string folder(self);
        folder = folder.substr(0, folder.rfind('/'));
        for (const std::string& candidate :
             {folder + "/Corvane.so", folder + "/../lib/vst/Corvane.so"})
            if (exists(candidate)) return candidate;
    }
    for (const char* candidate :
         {CORVANE_INSTALL_PLUGIN, "/usr/local/lib/vst/Corvane.so", "/usr/lib/vst/Corvane.so"})
        if (exists(candidate)) return candidate;
    return "Corvane.so";
}

struct ParamSetting {
    int index;
    float value;
};

// "NAME=VALUE": the name as the plug-in reports it, or its index; a value from 0 to 1.
bool parseParam(PluginHost& host, const std::string& text, ParamSetting& out, std::string& error) {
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
    if (value.empty() || end == nullptr || *end != 0 || !(v >= 0.0 && v <= 1.0)) {
        error = "--param " + text + ": the value must be a number from 0 to 1";
        return false;
    }
    out.value = float(v);
    return true;
}

int formatCode(const std::string& format) {
    if (format == "pcm16") return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    if (format == "pcm24") return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
}

double toDb(float peak) {
    return peak > 0.0f ? 20.0 * std::log10(double(peak)) : -INFINITY;
}

// Progress for a person watching: at most a few lines a second, on a terminal only.
class ProgressLine {
  public:
    explicit ProgressLine(bool shown, double rate) : shown(shown), rate(rate) {}
    void update(uint64_t done, uint64_t song) {
        if (!shown) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(200)) return;
        last = now;
        const double seconds = double(done) / rate;
        const double elapsed = std::chrono::duration<double>(now - begin).count();
        if (done < song)
            std::fprintf(stderr, "\rrendering %3.0f%%  %7.1f s  %6.1fx real time ",
                         100.0 * double(done) / double(song), seconds,
                         elapsed > 0 ? seconds / elapsed : 0.0);
        else
            std::fprintf(stderr, "\rrendering tail   %7.1f s  %6.1fx real time ", seconds,
                         elapsed > 0 ? seconds / elapsed : 0.0);
        dirty = true;
    }
    void clear() {
        if (dirty) std::fprintf(stderr, "\r%60s\r", "");
        dirty = false;
    }
    double elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }

  private:
    bool shown, dirty = false;
    double rate;
    std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now(), last{};
};

int run(const Options& o) {
    const std::string pluginPath = o.plugin.empty() ? defaultPlugin() : o.plugin;
    HostSettings settings;
    settings.sampleRate = float(o.rate);
    settings.blockSize = o.block;
    settings.verbose = o.verbose;

    MidiSong song;
    if (!o.info) {
        std::string bytes, error;
        if (!readWholeFile(o.input, bytes, error)) return fail(o.input, error);
        const MidiParse parsed =
            parseMidiFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (!parsed.ok) return fail(o.input, parsed.error);
        song = parsed.song;
        if (sameFile(o.input, o.output) || sameFile(o.preset, o.output))
            return fail(o.output, "is an input file; choose another output", kUsageError);
        if (sameFile(o.input, o.savePreset))
            return fail(o.savePreset, "is the input file; choose another preset file", kUsageError);
    }

    std::string presetBytes;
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

    if (!o.preset.empty() && !loadPreset(*host, presetBytes, error)) return fail(o.preset, error);
    if (o.program >= 0) {
        if (o.program >= host->effect()->numPrograms)
            return fail("--program",
                        std::to_string(o.program) + " is out of range: the plug-in has " +
                            std::to_string(host->effect()->numPrograms) + " programs (0 to " +
                            std::to_string(host->effect()->numPrograms - 1) + ")",
                        kUsageError);
        host->dispatch(vst::effSetProgram, 0, o.program);
    }
    for (const std::string& text : o.params) {
        ParamSetting setting;
        if (!parseParam(*host, text, setting, error)) return fail("", error, kUsageError);
        host->effect()->setParameter(host->effect(), setting.index, setting.value);
    }
    if (!o.savePreset.empty()) {
        const std::vector<uint8_t> program = saveProgram(*host);
        if (!writeWholeFile(o.savePreset, program.data(), program.size(), error))
            return fail(o.savePreset, error);
    }

    PendingFile output(o.output);
    if (output.fd() < 0) return fail(o.output, output.error());
    SF_INFO info{};
    info.samplerate = int(o.rate);
    info.channels = host->effect()->numOutputs;
    info.format = formatCode(o.format);
    SNDFILE* file = sf_open_fd(output.release(), SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr) return fail(o.output, sf_strerror(nullptr));
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The PEAK chunk holds the time of writing; without it equal renders are equal files.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(file, sf_close);

    std::vector<float> interleaved;
    bool writeFailed = false;
    auto sink = [&](float* const* channels, int count, int32_t frames) {
        interleaved.resize(std::size_t(count) * std::size_t(frames));
        for (int32_t k = 0; k < frames; ++k)
            for (int c = 0; c < count; ++c)
                interleaved[std::size_t(k) * std::size_t(count) + std::size_t(c)] = channels[c][k];
        writeFailed = sf_writef_float(file, interleaved.data(), frames) != frames;
        return !writeFailed;
    };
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
        return fail(o.output, writeFailed ? std::string("write failed: ") + sf_strerror(file)
                                          : "render failed");
    host.reset();  // stop and close the plug-in before the file is final

    if (sf_close(closer.release()) != 0) return fail(o.output, "cannot finish writing the file");
    if (!output.commit(error)) return fail(o.output, error);

    if (!o.quiet) {
        const double seconds = double(result.frames) / double(o.rate);
        const double elapsed = progressLine.elapsed();
        std::printf("%s: %.3f s, %d channel%s at %u Hz (%s), peak %.1f dBFS, %.0fx real time\n",
                    o.output.c_str(), seconds, info.channels, info.channels == 1 ? "" : "s", o.rate,
                    o.format.c_str(), toDb(result.peak), elapsed > 0 ? seconds / elapsed : 0.0);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "batch")
        return render::batchMain(argc - 1, argv + 1, defaultPlugin());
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
    app.add_option("INPUT.mid", o.input, "Standard MIDI File to play (format 0 or 1)")
        ->type_name("FILE");
    app.add_option("OUTPUT.wav", o.output, "WAV file to write")->type_name("FILE");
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
    app.add_option("--format", o.format, "sample format of the WAV file")
        ->capture_default_str()
        ->check(CLI::IsMember({"float", "pcm24", "pcm16"}));
    app.add_option("--tail", o.tail,
                   "seconds to render after the last event at most; stops earlier once the output "
                   "has been below "
                   "-96 dBFS for half a second")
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
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "corvane-render: %s (see --help)\n", e.what());
        return kUsageError;
    }
    return run(o);
}
