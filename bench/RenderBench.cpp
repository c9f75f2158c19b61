// corvane-render's loop: a three-minute song through the Corvane plug-in at 44.1 kHz, timed
// against the song's own length, in this process (as a VST 2.4 library and as an LV2 bundle,
// side by side) and as the tool runs it, in a worker process; and sixteen voices through the
// binary interface, Corvane against a peer; and a rack of four parts against its slowest part.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Automation.h"
#include "Instrument.h"
#include "MidiFile.h"
#include "PluginHost.h"
#include "RackRender.h"
#include "RenderLoop.h"
#include "Worker.h"

namespace {

// A standard MIDI file, format 0 at 480 ticks per quarter and 120 beats per minute: 90 bars
// of four beats (three minutes) of a four-chord pad, a bass on beats 1, 3 and 4, and an
// eighth-note melody walking up and down the chord, on channels 1 to 3.
std::vector<uint8_t> threeMinuteSong() {
    constexpr int kPpq = 480;
    constexpr int kBars = 90;
    struct Event {
        uint32_t tick;
        uint8_t bytes[3];
    };
    std::vector<Event> events;
    auto note = [&](int channel, double startBeats, double beats, int key, int velocity) {
        const auto on = uint32_t(startBeats * kPpq);
        const auto off = uint32_t((startBeats + beats) * kPpq) - 10;
        events.push_back({on, {uint8_t(0x90 | channel), uint8_t(key), uint8_t(velocity)}});
        events.push_back({off, {uint8_t(0x80 | channel), uint8_t(key), 0}});
    };
    const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};
    for (int bar = 0; bar < kBars; ++bar) {
        const int* chord = chords[bar % 4];
        for (int k = 0; k < 3; ++k) note(0, bar * 4, 4, chord[k], 70);
        for (int beat : {0, 2, 3}) note(1, bar * 4 + beat, 1, chord[0] - 12, 90);
        for (int step = 0; step < 8; ++step) {
            const int k = step < 4 ? step % 3 : 2 - step % 3;
            note(2, bar * 4 + step * 0.5, 0.5, chord[k] + 12 + (step == 3 ? 12 : 0), 100);
        }
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.tick < b.tick; });

    std::vector<uint8_t> track;
    auto vlq = [&](uint32_t n) {
        uint8_t bytes[5];
        int count = 0;
        bytes[count++] = uint8_t(n & 0x7F);
        while (n >>= 7) bytes[count++] = uint8_t(0x80 | (n & 0x7F));
        while (count > 0) track.push_back(bytes[--count]);
    };
    vlq(0);
    track.insert(track.end(), {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});  // 500000 us per quarter
    uint32_t now = 0;
    for (const Event& e : events) {
        vlq(e.tick - now);
        now = e.tick;
        track.insert(track.end(), e.bytes, e.bytes + 3);
    }
    vlq(0);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0,         0,
                                 6,   0,   0,   0,   1, kPpq >> 8, kPpq & 0xFF};
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    const auto length = uint32_t(track.size());
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(uint8_t(length >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

// What the tool does with each block before writing it: the channels interleaved.
bool interleave(float* const* channels, int count, int32_t frames, std::vector<float>& out) {
    out.resize(std::size_t(count) * std::size_t(frames));
    for (int32_t k = 0; k < frames; ++k)
        for (int c = 0; c < count; ++c)
            out[std::size_t(k) * std::size_t(count) + std::size_t(c)] = channels[c][k];
    benchmark::DoNotOptimize(out.data());
    return true;
}

// Load, set up and render the whole song with its tail, as corvane-render does, into a sink
// that interleaves the channels as the tool does before writing (the file itself is left out).
void renderThreeMinuteSong(benchmark::State& state, const char* plugin, bool ramp) {
    const std::vector<uint8_t> bytes = threeMinuteSong();
    const render::MidiParse parsed = render::parseMidiFile(bytes.data(), bytes.size());
    if (!parsed.ok) {
        state.SkipWithError(parsed.error.c_str());
        return;
    }
    render::HostSettings settings;
    settings.sampleRate = 44100.0f;
    settings.blockSize = 512;
    std::vector<float> interleaved;
    render::RenderResult result;
    std::string error;
    const std::unique_ptr<render::InstrumentLibrary> library =
        render::openLibrary(plugin, settings, error);
    if (!library) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<render::Instrument> host = library->instantiate(settings, error);
        if (!host) {
            state.SkipWithError(error.c_str());
            return;
        }
        // With `ramp`, the cutoff moves over the whole song as a linear ramp: a change every 32
        // frames, each block processed as 16 sub-blocks.
        std::vector<render::ParameterChange> changes;
        render::ParameterSlot cutoff;
        if (ramp && host->findParameter("Cutoff", cutoff)) {
            std::vector<render::AutomationPoint> points(2);
            points[0].parameter = points[1].parameter = "Cutoff";
            points[0].value = 0.1;
            points[1].value = 0.9;
            points[1].linear = true;
            points[1].frame = render::Timeline(parsed.song, 44100).frameOf(parsed.song.endTick);
            changes = render::automationChanges(points, {cutoff.index, cutoff.index}, UINT64_MAX);
        }
        host->start();
        auto sink = [&](float* const* channels, int count, int32_t frames) {
            return interleave(channels, count, frames, interleaved);
        };
        result = {};
        if (!render::renderSong(
                *host, parsed.song, render::RenderSettings{}, sink, [](uint64_t, uint64_t) {},
                result, nullptr, {}, changes)) {
            state.SkipWithError("render failed");
            return;
        }
    }
    const double songSeconds = double(result.songFrames) / 44100.0;
    const double renderedSeconds = double(result.frames) / 44100.0;
    state.counters["song_s"] = songSeconds;
    state.counters["rendered_s"] = renderedSeconds;
    // Seconds of audio rendered (tail included) per second of wall time.
    state.counters["x_realtime"] = benchmark::Counter(renderedSeconds * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(renderThreeMinuteSong, vst, CORVANE_PLUGIN_PATH, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(renderThreeMinuteSong, lv2, CORVANE_LV2_BUNDLE, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(renderThreeMinuteSong, vst_ramp, CORVANE_PLUGIN_PATH, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(renderThreeMinuteSong, lv2_ramp, CORVANE_LV2_BUNDLE, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same, as corvane-render does it now: the plug-in in a worker process started for the
// render (process start and plug-in load included), the audio crossing in shared memory and
// checked for NaN, peak and clipping on this side before the same interleaving sink.
void BM_RenderThreeMinuteSongInWorker(benchmark::State& state) {
    const std::vector<uint8_t> bytes = threeMinuteSong();
    const render::MidiParse parsed = render::parseMidiFile(bytes.data(), bytes.size());
    if (!parsed.ok) {
        state.SkipWithError(parsed.error.c_str());
        return;
    }
    render::WorkerSettings settings;
    settings.executable = CORVANE_RENDER_PATH;
    settings.plugin = CORVANE_PLUGIN_PATH;
    settings.instances = render::WorkerSettings::Instances::OneJob;
    render::WorkerJob job;
    job.song = parsed.song;
    std::vector<float> interleaved;
    render::JobResult result;
    for (auto _ : state) {
        render::WorkerFailure failure;
        std::unique_ptr<render::Worker> worker = render::Worker::spawn(settings, failure);
        if (!worker) {
            state.SkipWithError(failure.message.c_str());
            return;
        }
        auto sink = [&](float* const* channels, int count, int32_t frames) {
            return interleave(channels, count, frames, interleaved);
        };
        if (!worker->render(job, sink, nullptr, nullptr, result, failure) ||
            !worker->close(failure)) {
            state.SkipWithError(failure.message.c_str());
            return;
        }
    }
    const double renderedSeconds = double(result.frames) / 44100.0;
    state.counters["song_s"] = double(result.songFrames) / 44100.0;
    state.counters["rendered_s"] = renderedSeconds;
    state.counters["x_realtime"] = benchmark::Counter(renderedSeconds * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderThreeMinuteSongInWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

// A rack of four parts of the same song, each in a worker of its own (the pad on channel 1 twice,
// with two cutoffs, the bass and the melody), against its slowest part, the pad, alone as a
// rack of one: on four free cores the four should cost little more than the one. The mix is
// written to a scratch file, as the tool writes it.
void rackOfParts(benchmark::State& state, int parts) {
    const std::vector<uint8_t> bytes = threeMinuteSong();
    const render::MidiParse parsed = render::parseMidiFile(bytes.data(), bytes.size());
    if (!parsed.ok) {
        state.SkipWithError(parsed.error.c_str());
        return;
    }
    render::JobSettings base;
    base.plugin = CORVANE_PLUGIN_PATH;
    render::Rack rack;
    const int channels[] = {1, 1, 2, 3};
    for (int p = 0; p < parts; ++p) {
        render::RackPart part;
        part.name = "part-" + std::to_string(p);
        part.selector.channels = {channels[p]};
        part.settings = base;
        part.settings.params = {{"Cutoff", p == 1 ? 0.8 : 0.4, "Cutoff", {}}};
        rack.parts.push_back(part);
    }
    render::RackOutputs outputs;
    outputs.mix = "/tmp/corvane-rack-bench.wav";
    outputs.format = "float";
    render::RackRun run;
    run.executable = CORVANE_RENDER_PATH;
    render::RackResult result;
    for (auto _ : state) {
        render::RackFailure failure;
        if (!render::renderRack(parsed.song, rack, base, outputs, run, result, failure)) {
            state.SkipWithError((failure.subject + ": " + failure.message).c_str());
            return;
        }
    }
    std::remove(outputs.mix.c_str());
    state.counters["rendered_s"] = double(result.frames) / 44100.0;
}
BENCHMARK_CAPTURE(rackOfParts, slowest_part_alone, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(rackOfParts, four_parts, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sixteen held notes through a plug-in's binary interface, 512-frame blocks at 44.1 kHz, its
// default program: Corvane beside third-party instruments from Debian in the same run (amsynth,
// and Kars, a plucked string from the DPF plug-ins; a peer that is not installed is skipped).
// Corvane's default program has a sustain level of 0, which ends its notes after about a
// second; it plays with "Sustain" at 1 here so that all sixteen voices keep sounding.
void sixteenVoices(benchmark::State& state, const char* path) {
    render::HostSettings settings;
    settings.sampleRate = 44100.0f;
    settings.blockSize = 512;
    std::string error;
    std::unique_ptr<render::PluginHost> host = render::PluginHost::load(path, settings, error);
    if (!host) {
        state.SkipWithError((std::string(path) + ": " + error).c_str());
        return;
    }
    host->open();
    if (host->effect()->uniqueID == vst::fourCharCode('C', 'R', 'V', 'N'))
        host->effect()->setParameter(host->effect(), host->findParameter("Sustain"), 1.0f);
    host->start();
    std::vector<render::BlockEvent> notes;
    for (int v = 0; v < 16; ++v) notes.push_back({0, {0x90, uint8_t(36 + 3 * v), 100}, 3});
    const int channels = host->effect()->numOutputs;
    std::vector<std::vector<float>> buffers(std::size_t(channels), std::vector<float>(512));
    std::vector<float*> outputs;
    for (auto& b : buffers) outputs.push_back(b.data());
    host->process(notes, outputs.data(), 512);
    const std::vector<render::BlockEvent> none;
    for (auto _ : state) {
        host->process(none, outputs.data(), 512);
        benchmark::DoNotOptimize(outputs[0]);
    }
    const double voiceFrames = double(state.iterations()) * 512.0 * 16.0;
    state.counters["per_voice_frame"] =
        benchmark::Counter(voiceFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(sixteenVoices, Corvane, CORVANE_PLUGIN_PATH);
BENCHMARK_CAPTURE(sixteenVoices, amsynth, "/usr/lib/vst/amsynth_vst.so");
BENCHMARK_CAPTURE(sixteenVoices, Kars, "/usr/lib/vst/Kars-vst.so");

}  // namespace

BENCHMARK_MAIN();
