// Engine costs: bank builds per rate, reuse of a built rate, and voices rendering blocks.
#include <benchmark/benchmark.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define CORVANE_CALLGRIND 1
#else
#define CORVANE_CALLGRIND 0
#endif

#include "BandLimitedBank.h"
#include "Constants.h"
#include "LaneRenderer.h"
#include "LiveValues.h"
#include "Synth.h"
#include "SynthVoice.h"

namespace corvane {
namespace {

// Summing a bank from scratch at a rate, each way: 0 the straightforward build (the baseline),
// 1 SSE2, 2 AVX2, 3 AVX2 with FMA (each skipped where the processor lacks it), 4 the default
// choice.
void BM_BankBuild(benchmark::State& state) {
    const float rate = float(state.range(0));
    const auto summing = BankSumming(state.range(1));
    if (!bankSummingAvailable(summing)) {
        state.SkipWithError("not available on this processor");
        return;
    }
    for (auto _ : state) {
        BandLimitedBank bank(rate, summing);
        benchmark::DoNotOptimize(bank.table(0));
    }
    const BandLimitedBank bank(rate, BankSumming::Best);
    state.counters["tables"] = double(bank.tableCount());
    state.counters["bank_bytes"] = double(bank.memoryBytes());
}
BENCHMARK(BM_BankBuild)
    ->ArgNames({"rate", "path"})
    ->ArgsProduct({{44100, 48000, 96000}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond);

// Asking for a rate that is already built: the cache answers without summing.
void BM_BankReuse(benchmark::State& state) {
    const auto held = BandLimitedBank::shared(44100.0f);
    for (auto _ : state) benchmark::DoNotOptimize(BandLimitedBank::shared(44100.0f));
}
BENCHMARK(BM_BankReuse);

// Under valgrind's call-graph tool (bench/cachesim.sh runs it with --collect-atstart=no), a
// timed loop is counted alone: collection is switched on for the loop's lifetime, and its counts
// are dumped with the benchmark's name and the voice-frames the loop rendered, so that the
// script can give instructions and cache misses per voice-frame. Elsewhere this does nothing.
// The name is the benchmark's run name, as its report gives it: the function, then each
// argument as "/name:value".
class SimulatedLoop {
  public:
    SimulatedLoop(const benchmark::State& state, const char* function,
                  std::initializer_list<const char*> argNames, int voices, int frames)
        : state_(state), name_(function), voices_(voices), frames_(frames) {
        int i = 0;
        for (const char* arg : argNames)
            name_ += std::string("/") + arg + ":" + std::to_string(state.range(i++));
#if CORVANE_CALLGRIND
        if (RUNNING_ON_VALGRIND) CALLGRIND_TOGGLE_COLLECT;
#endif
    }
    ~SimulatedLoop() {
#if CORVANE_CALLGRIND
        if (!RUNNING_ON_VALGRIND) return;
        CALLGRIND_TOGGLE_COLLECT;
        const std::string label =
            name_ + " voice_frames=" +
            std::to_string(uint64_t(state_.iterations()) * uint64_t(voices_) * uint64_t(frames_));
        CALLGRIND_DUMP_STATS_AT(label.c_str());
#endif
    }
    SimulatedLoop(const SimulatedLoop&) = delete;
    SimulatedLoop& operator=(const SimulatedLoop&) = delete;

  private:
    const benchmark::State& state_;
    std::string name_;
    const int voices_;
    const int frames_;
};

// The first count voices sounding notes a minor third apart at 44.1 kHz.
std::unique_ptr<std::array<SynthVoice, kVoiceCount>> startedVoices(const BandLimitedBank& bank,
                                                                   int count, int frames) {
    auto voices = std::make_unique<std::array<SynthVoice, kVoiceCount>>();
    for (int v = 0; v < count; ++v) {
        SynthVoice& voice = (*voices)[std::size_t(v)];
        voice.setSampleRate(44100.0f);
        voice.setBank(bank);
        voice.setBlockSize(frames);
        voice.start(36 + 3 * v, 100, 0);
    }
    return voices;
}

// The whole block as the instrument renders it (voices, filter, volume): 512-frame blocks at
// 44.1 kHz with the default program's settings, but sustain 1 to keep every note sounding.
// Arguments: voices, path (0 the plain voices one after the other, 1 the fastest lanes here),
// notes (0 a spread chord from note 36 up in minor thirds, up to 880 Hz, whose upper notes step
// past a cache line of their tables every sample; 1 low notes, from note 24 up in semitones, up
// to 78 Hz, which read their tables almost in order).
void BM_VoicesRender(benchmark::State& state) {
    const int voiceCount = int(state.range(0));
    const bool low = state.range(2) != 0;
    constexpr int kFrames = 512;
    LiveValues values;
    const float program[kParameterCount] = {0.0f, 0.0f, 0.5f, 0.5f, 0.9f, 0.5f,
                                            0.5f, 1.0f, 0.1f, 0.4f, 0.1f};
    for (int i = 0; i < kParameterCount; ++i) values.set(i, program[i]);
    auto synth = std::make_unique<Synth>(values);
    synth->setSampleRate(44100.0f);
    synth->setBlockSize(kFrames);
    synth->setRenderPath(state.range(1) == 0 ? LaneRenderer::Path::Reference
                                             : LaneRenderer::bestPath());
    for (int v = 0; v < voiceCount; ++v) synth->noteOn(low ? 24 + v : 36 + 3 * v, 100, 0);
    std::vector<float> out(kFrames);
    // Two seconds first, so that every run, however short, times notes held in their sustain.
    for (int b = 0; b < 2 * 44100 / kFrames; ++b) synth->render(out.data(), nullptr, kFrames);
    {
        const SimulatedLoop counted(state, "BM_VoicesRender", {"voices", "path", "low"}, voiceCount,
                                    kFrames);
        for (auto _ : state) {
            synth->render(out.data(), nullptr, kFrames);
            benchmark::DoNotOptimize(out.data());
        }
    }
    const double voiceFrames = double(state.iterations()) * kFrames * voiceCount;
    state.counters["voice_frames_per_s"] =
        benchmark::Counter(voiceFrames, benchmark::Counter::kIsRate);
    state.counters["per_voice_frame"] =
        benchmark::Counter(voiceFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VoicesRender)
    ->ArgNames({"voices", "path", "low"})
    ->ArgsProduct({{1, 16}, {0, 1}, {0}})
    ->Args({16, 0, 1})
    ->Args({16, 1, 1});

// The voices alone (no filter) through each rendering path the instrument can take, 512-frame
// blocks at 44.1 kHz with the default program's settings: the plain voices one after the other
// (the reference), the lanes in SSE2 and, where the processor has them, in AVX2 with FMA and in
// AVX-512.
// Arguments: voices, path (0 reference, 1 baseline, 2 wide, 3 widest), envelope (0: held notes,
// soon in their sustain; 1: an attack so long that every sample steps the envelope).
void BM_RenderPath(benchmark::State& state) {
    const int voiceCount = int(state.range(0));
    const auto path = LaneRenderer::Path(state.range(1));
    const float attack = state.range(2) == 0 ? 0.5f : 10000.0f;
    if (path == LaneRenderer::Path::Wide && !LaneRenderer::wideSupported()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    if (path == LaneRenderer::Path::Widest && !LaneRenderer::widestSupported()) {
        state.SkipWithError("no AVX-512 on this processor");
        return;
    }
    constexpr int kFrames = 512;
    const auto bank = BandLimitedBank::shared(44100.0f);
    auto voices = startedVoices(*bank, voiceCount, kFrames);
    auto lanes = std::make_unique<LaneRenderer>();
    lanes->setPath(path);
    std::array<SynthVoice*, kVoiceCount> order{};
    for (int v = 0; v < voiceCount; ++v)  // 15 down to 0, as the instrument adds them
        order[std::size_t(voiceCount - 1 - v)] = &(*voices)[std::size_t(v)];
    std::vector<float> out(kFrames);
    {
        const SimulatedLoop counted(state, "BM_RenderPath", {"voices", "path", "moving"},
                                    voiceCount, kFrames);
        for (auto _ : state) {
            std::fill(out.begin(), out.end(), 0.0f);
            for (int i = 0; i < voiceCount; ++i) {
                SynthVoice& voice = *order[std::size_t(i)];
                voice.osc1.update(0.0f, 0.0f, 0.5f);
                voice.osc2.setLevel(0.5f);
                voice.envelope.setAdsr(attack, 0.5f, 1.0f, 0.1f);
            }
            lanes->render(order.data(), voiceCount, out.data(), kFrames);
            benchmark::DoNotOptimize(out.data());
        }
    }
    const double voiceFrames = double(state.iterations()) * kFrames * voiceCount;
    state.counters["per_voice_frame"] =
        benchmark::Counter(voiceFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderPath)
    ->ArgNames({"voices", "path", "moving"})
    ->ArgsProduct({{1, 2, 3, 4, 8, 16}, {0, 1, 2, 3}, {0, 1}});

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
