// The lane rendering against the plain voices: long random sessions played through instances
// that differ only in their render path must give the same output bits and voice state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CorvanePlugin.h"
#include "LaneRenderer.h"
#include "Parameters.h"
#include "TestHost.h"

namespace testhost {
namespace {

using corvane::CorvanePlugin;
using corvane::LaneRenderer;
using corvane::SynthVoice;
using Path = LaneRenderer::Path;

CorvanePlugin& instance(Plugin& plugin) {
    return *static_cast<CorvanePlugin*>(plugin.effect()->object);
}

template <class T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Output samples bit for bit, except that any NaN matches any NaN: an out-of-range
// "Resonance" can make the filter's output NaN, and which sign and payload an operation on a
// NaN gives depends on how the compiler ordered its operands, not on the arithmetic.
::testing::AssertionResult sameSamples(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "lengths differ";
    for (std::size_t k = 0; k < a.size(); ++k)
        if (!sameBits(a[k], b[k]) && !(std::isnan(a[k]) && std::isnan(b[k])))
            return ::testing::AssertionFailure()
                   << "sample " << k << ": " << a[k] << " vs " << b[k];
    return ::testing::AssertionSuccess();
}

// Every piece of voice state a render moves, compared bit for bit.
::testing::AssertionResult sameVoices(CorvanePlugin& a, CorvanePlugin& b) {
    for (int v = 0; v < 16; ++v) {
        const SynthVoice& x = a.voice(v);
        const SynthVoice& y = b.voice(v);
        const bool same = x.startDelay == y.startDelay && x.envelope.state == y.envelope.state &&
                          sameBits(x.envelope.value, y.envelope.value) &&
                          sameBits(x.osc1.phase, y.osc1.phase) &&
                          sameBits(x.osc2.phase, y.osc2.phase) &&
                          x.osc2.tableIndex == y.osc2.tableIndex && x.osc2.table == y.osc2.table;
        if (!same) return ::testing::AssertionFailure() << "voice " << v << " differs";
    }
    return ::testing::AssertionSuccess();
}

// A parameter value: mostly anywhere in 0..1, often exactly at an end.
float randomValue(std::mt19937& rng) {
    const int kind = int(rng() % 8);
    if (kind == 0) return 0.0f;
    if (kind == 1) return 1.0f;
    return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
}

struct Session {
    float rate;
    int blockSize;
    int blocks;
    bool outOfRange;  // also values outside 0..1, NaN and infinities now and then
};

// Plays one random session through a reference instance and one on path, block by block.
void playSession(const Session& session, Path path, uint32_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", rate " + std::to_string(session.rate) +
                 ", block size " + std::to_string(session.blockSize));
    std::printf("lane session: seed %u, rate %g, block size %d, path %d\n", seed,
                double(session.rate), session.blockSize, int(path));
    std::mt19937 rng(seed);
    Host host;
    Plugin reference;
    Plugin lanes;
    reference.prepare(session.rate, session.blockSize);
    lanes.prepare(session.rate, session.blockSize);
    instance(reference).setRenderPath(Path::Reference);
    instance(lanes).setRenderPath(path);
    ASSERT_EQ(instance(lanes).renderPath(), path);

    const auto both = [&](const auto& action) {
        action(reference);
        action(lanes);
    };
    for (int block = 0; block < session.blocks; ++block) {
        // Mostly the block size; sometimes short ones, sometimes longer than it.
        int frames = session.blockSize;
        const int shape = int(rng() % 6);
        if (shape == 0) frames = 1 + int(rng() % 7);
        if (shape == 1) frames = 1 + int(rng() % uint32_t(3 * session.blockSize));

        if (rng() % 4 == 0) {
            const int program = int(rng() % 128);
            both([&](Plugin& p) { p.dispatch(vst::effSetProgram, 0, program); });
        }
        const int changes = int(rng() % 3);
        for (int c = 0; c < changes; ++c) {
            const int index = int(rng() % 11);
            float value = randomValue(rng);
            // Short envelopes end notes inside blocks; long ones keep them in one segment.
            if (index == corvane::kAttack || index == corvane::kDecay || index == corvane::kRelease)
                value = value * value * value;
            if (session.outOfRange && rng() % 16 == 0) {
                const float odd[] = {-0.5f,
                                     1.5f,
                                     40.0f,
                                     -1e30f,
                                     std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity()};
                value = odd[rng() % 6];
            }
            both([&](Plugin& p) { p.setParameter(index, value); });
        }

        std::vector<Midi> events;
        const int count = int(rng() % 4);
        for (int m = 0; m < count; ++m) {
            const uint8_t note = uint8_t(rng() % 128);
            const int delta = int(rng() % uint32_t(frames));
            if (rng() % 3 == 0)
                events.push_back({0x80, note, 64, 0});
            else
                events.push_back({0x90, note, uint8_t(1 + rng() % 127), delta});
        }
        if (rng() % 64 == 0) events.push_back({0xB0, 123, 0, 0});
        both([&](Plugin& p) { p.send(events); });

        std::vector<float> refRight, laneRight;
        const std::vector<float> refLeft = reference.render(frames, &refRight);
        const std::vector<float> laneLeft = lanes.render(frames, &laneRight);
        ASSERT_TRUE(sameSamples(refLeft, laneLeft)) << "block " << block;
        ASSERT_TRUE(sameSamples(refRight, laneRight)) << "block " << block;
        ASSERT_TRUE(sameVoices(instance(reference), instance(lanes))) << "block " << block;
    }
}

// The lane paths this build and processor run (none off x86-64, where all is plain).
std::vector<Path> lanePaths() {
    std::vector<Path> paths;
    if (LaneRenderer::baselineSupported()) paths.push_back(Path::Baseline);
    if (LaneRenderer::wideSupported()) paths.push_back(Path::Wide);
    if (LaneRenderer::widestSupported()) paths.push_back(Path::Widest);
    return paths;
}

TEST(LaneRendering, RandomSessionsMatchThePlainVoicesBitForBit) {
    const Session sessions[] = {
        {44100.0f, 512, 1500, false}, {48000.0f, 64, 4000, false}, {22050.0f, 300, 1500, false},
        {96000.0f, 1024, 800, false}, {44100.0f, 128, 3000, true}, {48000.0f, 37, 3000, true},
    };
    // CORVANE_LANE_SEED replays a printed seed: the session it names comes first.
    const char* const given = std::getenv("CORVANE_LANE_SEED");
    const uint32_t base =
        given != nullptr ? uint32_t(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    if (lanePaths().empty()) GTEST_SKIP() << "no lane kernels in this build";
    for (const Path path : lanePaths()) {
        for (std::size_t s = 0; s < std::size(sessions); ++s) {
            playSession(sessions[s], path, base + uint32_t(s));
            if (HasFatalFailure()) return;
        }
    }
}

TEST(LaneRendering, FullChordsWithMidBlockStartsMatchThePlainVoices) {
    // Sixteen notes every few blocks at scattered offsets, in every shape.
    if (lanePaths().empty()) GTEST_SKIP() << "no lane kernels in this build";
    for (const Path path : lanePaths()) {
        Host host;
        Plugin reference;
        Plugin lanes;
        reference.prepare(44100.0f, 256);
        lanes.prepare(44100.0f, 256);
        instance(reference).setRenderPath(Path::Reference);
        instance(lanes).setRenderPath(path);
        for (int round = 0; round < 24; ++round) {
            for (Plugin* p : {&reference, &lanes}) {
                p->setParameter(corvane::kWave1, float(round % 3) * 0.4f);
                p->setParameter(corvane::kDetune, float(round % 5) * 0.25f);
                p->setParameter(corvane::kSustain, round % 4 == 0 ? 0.0f : 0.6f);
                p->setParameter(corvane::kAttack, round % 2 == 0 ? 0.0f : 0.01f);
                p->setParameter(corvane::kRelease, 0.002f);
            }
            std::vector<Midi> chord;
            for (int n = 0; n < 16; ++n)
                chord.push_back({0x90, uint8_t(20 + 5 * n + round), 100, (n * 37 + round) % 256});
            reference.send(chord);
            lanes.send(chord);
            for (int b = 0; b < 6; ++b) {
                const std::vector<float> x = reference.render(256);
                const std::vector<float> y = lanes.render(256);
                ASSERT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(float)), 0)
                    << "path " << int(path) << ", round " << round << ", block " << b;
            }
            std::vector<Midi> offs;
            for (int n = 0; n < 16; ++n) offs.push_back({0x80, uint8_t(20 + 5 * n + round), 0, 0});
            reference.send(offs);
            lanes.send(offs);
            ASSERT_TRUE(sameVoices(instance(reference), instance(lanes)));
        }
    }
}

TEST(LaneRendering, TheFilterRunsAlongsideVoicesThatStartLate) {
    // The filter steps while the lanes render: here from silence, with every voice starting
    // inside the block, so the first piece renders no lane, and with a ringing filter that
    // shows any sample filtered twice, out of turn or not at all.
    if (lanePaths().empty()) GTEST_SKIP() << "no lane kernels in this build";
    for (const Path path : lanePaths()) {
        Host host;
        Plugin reference;
        Plugin lanes;
        for (Plugin* p : {&reference, &lanes}) {
            p->prepare(44100.0f, 300);
            p->setParameter(corvane::kCutoff, 0.7f);
            p->setParameter(corvane::kResonance, 0.05f);
            p->setParameter(corvane::kSustain, 0.8f);
        }
        instance(reference).setRenderPath(Path::Reference);
        instance(lanes).setRenderPath(path);
        for (const int frames : {300, 7, 129, 300, 1, 256}) {
            std::vector<Midi> chord;
            for (int n = 0; n < 12; ++n)
                chord.push_back(
                    {0x90, uint8_t(30 + 7 * n), 90, frames / 2 + (n * 13) % (frames / 2 + 1)});
            reference.send(chord);
            lanes.send(chord);
            ASSERT_TRUE(sameSamples(reference.render(frames), lanes.render(frames)))
                << "path " << int(path) << ", " << frames << " frames";
        }
        ASSERT_TRUE(sameVoices(instance(reference), instance(lanes)));
    }
}

TEST(LaneRendering, PathsFallBackWhereTheProcessorLacksThem) {
    LaneRenderer lanes;
    EXPECT_EQ(lanes.path(), LaneRenderer::bestPath());
    const Path baseline = LaneRenderer::baselineSupported() ? Path::Baseline : Path::Reference;
    const Path wide = LaneRenderer::wideSupported() ? Path::Wide : baseline;
    lanes.setPath(Path::Widest);
    EXPECT_EQ(lanes.path(), LaneRenderer::widestSupported() ? Path::Widest : wide);
    lanes.setPath(Path::Wide);
    EXPECT_EQ(lanes.path(), wide);
    lanes.setPath(Path::Baseline);
    EXPECT_EQ(lanes.path(), baseline);
    lanes.setPath(Path::Reference);
    EXPECT_EQ(lanes.path(), Path::Reference);
}

}  // namespace
}  // namespace testhost
