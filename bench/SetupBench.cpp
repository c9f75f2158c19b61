// Set-up costs as a host sees them, entry to first block, and the memory an instance holds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "BandLimitedBank.h"
#include "Constants.h"
#include "CorvanePlugin.h"
#include "Entry.h"

namespace corvane {
namespace {

using vst::AEffect;
using vst::VstInt32;
using vst::VstIntPtr;

VstIntPtr trivialHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == vst::audioMasterVersion ? 2400 : 0;
}

constexpr VstInt32 kBlock = 512;

struct Buffers {
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    float* outputs[2] = {left.data(), right.data()};
};

// VSTPluginMain, effOpen, sample rate, block size, mains on, one block, effClose.
void entryToFirstBlock(float rate, Buffers& buffers) {
    AEffect* e = VSTPluginMain(trivialHost);
    e->dispatcher(e, vst::effOpen, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, vst::effSetSampleRate, 0, 0, nullptr, rate);
    e->dispatcher(e, vst::effSetBlockSize, 0, kBlock, nullptr, 0.0f);
    e->dispatcher(e, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
    e->processReplacing(e, nullptr, buffers.outputs, kBlock);
    benchmark::DoNotOptimize(buffers.left.data());
    e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
}

// Heap and object bytes of one instance set up for kBlock frames, the shared bank left out:
// the object itself, its programs and the voices' scratch buffers.
double instanceBytes() {
    AEffect* e = VSTPluginMain(trivialHost);
    e->dispatcher(e, vst::effSetBlockSize, 0, kBlock, nullptr, 0.0f);
    const auto& synth = *static_cast<const CorvanePlugin*>(e->object);
    double bytes = double(sizeof(CorvanePlugin)) + double(kProgramCount * sizeof(SynthProgram));
    for (int v = 0; v < kVoiceCount; ++v)
        bytes += double(synth.voice(v).scratchSize()) * double(sizeof(float));
    e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
    return bytes;
}

// The bank for the rate is already built (another instance holds it).
void BM_EntryToFirstBlock_BankBuilt(benchmark::State& state) {
    const float rate = float(state.range(0));
    const auto held = BandLimitedBank::shared(rate);
    Buffers buffers;
    for (auto _ : state) entryToFirstBlock(rate, buffers);
    state.counters["instance_bytes"] = instanceBytes();
    state.counters["bank_bytes"] = double(held->memoryBytes());
}
BENCHMARK(BM_EntryToFirstBlock_BankBuilt)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);

// Each iteration a rate no bank exists for yet (a hair above the named one, with the same
// harmonic counts), so set-up includes summing the bank.
void BM_EntryToFirstBlock_NewRate(benchmark::State& state) {
    float rate = float(state.range(0));
    Buffers buffers;
    for (auto _ : state) {
        rate = std::nextafter(rate, 1e9f);
        entryToFirstBlock(rate, buffers);
    }
}
BENCHMARK(BM_EntryToFirstBlock_NewRate)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);

// The baseline for the one above: the same set-up with the bank summed straightforwardly,
// as every build did before the summing went wide.
void BM_EntryToFirstBlock_NewRateStraightforward(benchmark::State& state) {
    float rate = float(state.range(0));
    const auto held = BandLimitedBank::shared(rate);
    Buffers buffers;
    for (auto _ : state) {
        const BandLimitedBank bank(rate, BankSumming::Straightforward);
        benchmark::DoNotOptimize(bank.table(0));
        entryToFirstBlock(rate, buffers);
    }
}
BENCHMARK(BM_EntryToFirstBlock_NewRateStraightforward)
    ->Arg(44100)
    ->Arg(48000)
    ->Unit(benchmark::kMillisecond);

// The parts: construction and close alone, and the bank lookup of a built rate.
void BM_ConstructAndClose(benchmark::State& state) {
    for (auto _ : state) {
        AEffect* e = VSTPluginMain(trivialHost);
        benchmark::DoNotOptimize(e);
        e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
    }
}
BENCHMARK(BM_ConstructAndClose)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
