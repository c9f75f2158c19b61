// The threading contract, exercised with real threads: automation and program changes
// against the audio thread, set-up changes of one instance against another's rendering, and
// instances built and closed while others render. Built with ThreadSanitizer
// (scripts/tsan.sh) these prove the absence of data races; in any build every output sample
// must stay finite.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "Entry.h"
#include "TestHost.h"

namespace testhost {
namespace {

// The tests' single seed; printed so that a failing run can be repeated.
constexpr uint32_t kSeed = 0xC0A7A11u;

// Unlike Host, records nothing, so any number of threads may call it at once.
VstIntPtr quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == vst::audioMasterVersion ? 2400 : 0;
}

AEffect* quietEntry(vst::audioMasterCallback) {
    return VSTPluginMain(quietHost);
}

void printSeed(uint32_t seed) {
    std::printf("seed %u\n", unsigned(seed));
}

int nonFinite(const std::vector<float>& samples) {
    int count = 0;
    for (float x : samples) count += !std::isfinite(x);
    return count;
}

// One block of both outputs; returns the number of samples that are not finite.
int renderChecked(Plugin& plugin, VstInt32 frames) {
    std::vector<float> right;
    const std::vector<float> left = plugin.render(frames, &right);
    return nonFinite(left) + nonFinite(right);
}

// Notes that keep a few voices sounding on every channel: a new note each block, the one
// from eight blocks ago released, now and then all notes off or more notes than voices.
std::vector<Midi> playing(int block, std::mt19937& rng, VstInt32 frames) {
    std::uniform_int_distribution<int> delta(0, frames - 1);
    const auto channel = uint8_t(block % 16);
    std::vector<Midi> events;
    events.push_back({uint8_t(0x90 | channel), uint8_t(36 + block % 60), 100, delta(rng)});
    events.push_back({uint8_t(0x80 | channel), uint8_t(36 + (block + 52) % 60), 0, 0});
    if (block % 97 == 96) events.push_back({0xB0, 123, 0, 0});
    if (block % 61 == 60)
        for (int n = 0; n < 18; ++n) events.push_back({0x91, uint8_t(40 + n), 90, 0});
    return events;
}

// Lets the threads of a scenario begin together, so that their work overlaps.
class StartLine {
  public:
    explicit StartLine(int threads) : waiting(threads) {}
    void arrive() {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
    }

  private:
    std::atomic<int> waiting;
};

TEST(ThreadContract, AutomationAndProgramsWhileTheAudioThreadPlays) {
    printSeed(kSeed);
    constexpr int kBlocks = 500;
    constexpr VstInt32 kFrames = 128;
    Plugin plugin(quietEntry);
    plugin.prepare(8000.0f, kFrames);

    StartLine start(2);
    std::atomic<bool> done{false};
    int badSamples = 0;
    long automationRounds = 0;
    std::thread audio([&] {
        std::mt19937 rng(kSeed);
        start.arrive();
        for (int b = 0; b < kBlocks; ++b) {
            plugin.send(playing(b, rng, kFrames));
            badSamples += renderChecked(plugin, kFrames);
        }
        done.store(true);
    });
    std::thread automation([&] {
        std::mt19937 rng(kSeed + 1);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        std::uniform_int_distribution<int> program(0, 127);
        char display[64];
        start.arrive();
        while (!done.load()) {
            for (VstInt32 i = 0; i < 11; ++i) {
                plugin.setParameter(i, value(rng));
                (void)plugin.getParameter(i);
                plugin.dispatch(vst::effGetParamDisplay, i, 0, display);
            }
            if (++automationRounds % 8 == 0) {
                plugin.dispatch(vst::effSetProgram, 0, program(rng));
                (void)plugin.dispatch(vst::effGetProgram);
                plugin.dispatch(vst::effGetProgramName, 0, 0, display);
            }
        }
    });
    audio.join();
    automation.join();
    std::printf("%d blocks against %ld automation rounds\n", kBlocks, automationRounds);
    EXPECT_EQ(badSamples, 0);
    EXPECT_GT(automationRounds, 0);
}

// Hosts play automation on the audio thread while their interface changes programs: both
// write and read the current program number and the stored programs.
TEST(ThreadContract, AutomationOnTheAudioThreadWhileProgramsChangeElsewhere) {
    printSeed(kSeed + 2);
    constexpr int kBlocks = 300;
    constexpr VstInt32 kFrames = 64;
    Plugin plugin(quietEntry);
    plugin.prepare(8000.0f, kFrames);

    StartLine start(2);
    std::atomic<bool> done{false};
    int badSamples = 0;
    std::thread audio([&] {
        std::mt19937 rng(kSeed + 2);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        start.arrive();
        for (int b = 0; b < kBlocks; ++b) {
            for (VstInt32 i = 0; i < 11; ++i) plugin.setParameter(i, value(rng));
            plugin.send(playing(b, rng, kFrames));
            badSamples += renderChecked(plugin, kFrames);
        }
        done.store(true);
    });
    std::thread programs([&] {
        std::mt19937 rng(kSeed + 3);
        std::uniform_int_distribution<int> program(0, 127);
        start.arrive();
        while (!done.load()) {
            plugin.dispatch(vst::effSetProgram, 0, program(rng));
            (void)plugin.dispatch(vst::effGetProgram);
        }
    });
    audio.join();
    programs.join();
    EXPECT_EQ(badSamples, 0);
}

TEST(ThreadContract, SetUpChangesOfOneInstanceWhileAnotherRenders) {
    printSeed(kSeed);
    // Cheap rates to build, more of them than the bank cache keeps, so that the renderer's
    // bank leaves the cache and its rate is built anew while the renderer still plays the old
    // one. 0 and 10 Hz give silent band-limited tables.
    const float rates[] = {4000.0f, 100.0f, 200.0f, 300.0f, 400.0f, 500.0f,
                           600.0f,  700.0f, 0.0f,   10.0f,  800.0f, 4000.0f};
    const VstInt32 sizes[] = {64, 1, 1024, 33, 512, 4096, 128};
    constexpr int kRounds = 2;
    Plugin renderer(quietEntry), changer(quietEntry);
    renderer.prepare(4000.0f, 256);
    changer.prepare(4000.0f, 256);

    StartLine start(2);
    std::atomic<bool> done{false};
    int rendererBad = 0, changerBad = 0, rendererBlocks = 0, setUps = 0;
    std::thread rendering([&] {
        std::mt19937 rng(kSeed);
        start.arrive();
        for (int b = 0; !done.load() || b < 200; ++b, ++rendererBlocks) {
            renderer.send(playing(b, rng, 256));
            rendererBad += renderChecked(renderer, 256);
        }
    });
    std::thread changing([&] {
        std::mt19937 rng(kSeed + 2);
        start.arrive();
        for (int round = 0; round < kRounds; ++round) {
            for (std::size_t i = 0; i < std::size(rates); ++i, ++setUps) {
                const VstInt32 size = sizes[(std::size_t(round) + i) % std::size(sizes)];
                changer.dispatch(vst::effMainsChanged, 0, 0);
                changer.dispatch(vst::effSetSampleRate, 0, 0, nullptr, rates[i]);
                changer.dispatch(vst::effSetBlockSize, 0, size);
                changer.dispatch(vst::effMainsChanged, 0, 1);
                for (int b = 0; b < 3; ++b) {
                    changer.send(playing(b, rng, size));
                    changerBad += renderChecked(changer, size);
                }
                changerBad += renderChecked(changer, 2 * size + 1);  // longer than promised
            }
        }
        done.store(true);
    });
    rendering.join();
    changing.join();
    std::printf("%d set-ups against %d rendered blocks\n", setUps, rendererBlocks);
    EXPECT_EQ(rendererBad, 0);
    EXPECT_EQ(changerBad, 0);
}

TEST(ThreadContract, InstancesBuiltAndClosedWhileOthersRender) {
    printSeed(kSeed);
    constexpr int kRenderers = 2;
    constexpr int kBuilders = 3;
    constexpr int kInstancesPerBuilder = 8;
    // No instance has asked for these rates before the builders start, so the first ones
    // build the same bank at the same time.
    const float rates[] = {3000.0f, 3500.0f};

    StartLine start(kRenderers + kBuilders);
    std::atomic<int> buildersLeft{kBuilders};
    std::atomic<int> badSamples{0};
    std::atomic<int> renderedBlocks{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < kRenderers; ++r)
        threads.emplace_back([&, r] {
            std::mt19937 rng(kSeed + 10 + uint32_t(r));
            Plugin plugin(quietEntry);
            plugin.prepare(2000.0f + 500.0f * float(r), 128);
            start.arrive();
            int bad = 0, b = 0;
            for (; buildersLeft.load() > 0 || b < 100; ++b) {
                plugin.send(playing(b, rng, 128));
                bad += renderChecked(plugin, 128);
            }
            badSamples += bad;
            renderedBlocks += b;
        });
    for (int t = 0; t < kBuilders; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng(kSeed + 20 + uint32_t(t));
            start.arrive();
            int bad = 0;
            for (int i = 0; i < kInstancesPerBuilder; ++i) {
                Plugin plugin(quietEntry);
                if (i % 4 == 3) continue;  // closed without ever being set up
                plugin.prepare(rates[std::size_t(i + t) % std::size(rates)], 64);
                plugin.setParameter(4, 0.8f);
                for (int b = 0; b < 8; ++b) {
                    plugin.send(playing(b, rng, 64));
                    bad += renderChecked(plugin, 64);
                }
                plugin.dispatch(vst::effMainsChanged, 0, 0);
            }
            badSamples += bad;
            buildersLeft.fetch_sub(1);
        });
    for (std::thread& th : threads) th.join();
    std::printf("%d instances built and closed against %d rendered blocks\n",
                kBuilders * kInstancesPerBuilder, renderedBlocks.load());
    EXPECT_EQ(badSamples.load(), 0);
}

}  // namespace
}  // namespace testhost
