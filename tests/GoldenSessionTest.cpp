// A fixed session through the Synth, fingerprinted: a hash of every output byte. A change to
// the sound, made in the plain code and the fast paths alike, changes the hash. When a change
// to the sound is meant, the new hash goes here with the reason in the commit.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "LaneRenderer.h"
#include "LiveValues.h"
#include "Synth.h"

namespace corvane {
namespace {

// 64-bit FNV-1a.
struct Fingerprint {
    uint64_t hash = 14695981039346656037ull;
    void add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
};

// Two rates; blocks of 256 frames, with a short and a long one now and then; a chord whose
// notes start inside blocks and beyond them, released at different times; every shape,
// detune, levels, envelope times, sustain, cutoff and resonance moved between blocks; and the
// last notes left to ring out. Both outputs of every block are hashed.
uint64_t sessionFingerprint(LaneRenderer::Path path) {
    Fingerprint print;
    for (const float rate : {44100.0f, 48000.0f}) {
        LiveValues values;
        const std::array<float, kParameterCount> start = {0.0f, 0.0f, 0.5f, 0.5f, 0.9f, 0.02f,
                                                          0.3f, 0.4f, 0.2f, 0.6f, 0.2f};
        for (int i = 0; i < kParameterCount; ++i) values.set(i, start[std::size_t(i)]);
        Synth synth(values);
        synth.setSampleRate(rate);
        synth.setBlockSize(256);
        synth.setRenderPath(path);
        std::vector<float> left(1024), right(1024);
        for (int block = 0; block < 160; ++block) {
            switch (block) {
                case 0:
                    for (int k = 0; k < 6; ++k)
                        synth.midi(0x90, uint8_t(36 + 7 * k), uint8_t(40 + 15 * k), 37 * k);
                    break;
                case 10:
                    values.set(kWave1, 0.45f);
                    values.set(kDetune, 0.25f);
                    synth.midi(0x91, 84, 127, 300);  // starts in the block after this one
                    break;
                case 25:
                    values.set(kCutoff, 0.15f);
                    values.set(kResonance, 0.05f);
                    synth.midi(0x80, 43, 0, 0);
                    break;
                case 40:
                    values.set(kWave1, 0.8f);
                    values.set(kLevel2, 0.2f);
                    values.set(kSustain, 0.0f);  // the held notes end without a release
                    synth.midi(0x90, 60, 100, 5);
                    synth.midi(0x90, 60, 0, 0);  // the same list: never heard
                    synth.midi(0x99, 72, 90, 200);
                    break;
                case 70:
                    values.set(kAttack, 0.0f);
                    values.set(kDecay, 0.05f);
                    values.set(kSustain, 0.7f);
                    for (int k = 0; k < 10; ++k) synth.midi(0x90, uint8_t(50 + k), 100, 25 * k);
                    break;
                case 100:
                    values.set(kRelease, 0.5f);
                    values.set(kCutoff, 0.9f);
                    synth.midi(0xB0, 123, 0, 0);
                    break;
                default:
                    break;
            }
            const int frames = block % 17 == 5 ? 3 : block % 23 == 7 ? 1000 : 256;
            synth.render(left.data(), right.data(), frames);
            print.add(left.data(), std::size_t(frames) * sizeof(float));
            print.add(right.data(), std::size_t(frames) * sizeof(float));
        }
    }
    return print.hash;
}

constexpr uint64_t kGolden = 0xd33b38801fd163f1ull;

TEST(GoldenSession, EveryPathGivesTheRecordedFingerprint) {
    std::vector<LaneRenderer::Path> paths{LaneRenderer::Path::Reference};
    if (LaneRenderer::baselineSupported()) paths.push_back(LaneRenderer::Path::Baseline);
    if (LaneRenderer::wideSupported()) paths.push_back(LaneRenderer::Path::Wide);
    if (LaneRenderer::widestSupported()) paths.push_back(LaneRenderer::Path::Widest);
    for (const auto path : paths) {
        const uint64_t hash = sessionFingerprint(path);
        EXPECT_EQ(hash, kGolden) << "path " << int(path) << " gives 0x" << std::hex << hash;
    }
}

}  // namespace
}  // namespace corvane
