// The voice: stage order, velocity, start delays across blocks, chunking and block-size changes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BandLimitedBank.h"
#include "SynthVoice.h"

namespace corvane {
namespace {

// A voice set up as the block rendering does before each render.
struct Player {
    // Declared before the voice, so it is still there for as long as the voice can read its
    // tables.
    std::shared_ptr<const BandLimitedBank> bank = BandLimitedBank::shared(44100.0f);
    SynthVoice voice;
    float wave = 0.0f, detune = 0.0f, level1 = 1.0f, level2 = 1.0f;
    float attack = 0.01f, decay = 0.5f, sustain = 0.5f, release = 0.1f;

    Player() { voice.setBank(*bank); }

    // Renders one block, giving the voice its settings first each time. An inactive voice is
    // skipped and the block stays all zeros, which is what the tests take as not heard.
    std::vector<float> block(int frames) {
        std::vector<float> out(std::size_t(frames), 0.0f);
        if (voice.isActive()) {
            voice.osc1.update(detune, wave, level1);
            voice.osc2.setLevel(level2);
            voice.envelope.setAdsr(attack, decay, sustain, release);
            voice.render(out.data(), frames);
        }
        return out;
    }
};

// Gives -1 for a block of zeros. It can find the exact start of a note because the sawtooth of
// oscillator 1 begins at -1, while oscillator 2 begins at 0 and would be missed.
int firstNonZero(const std::vector<float>& x) {
    for (std::size_t n = 0; n < x.size(); ++n)
        if (x[n] != 0.0f) return int(n);
    return -1;
}

TEST(SynthVoice, StagesRunOscillatorTwoThenOneThenEnvelope) {
    Player player;
    player.wave = 0.45f;
    player.voice.start(57, 127, 0);
    const auto out = player.block(512);

    // The same stages by hand; velocity 127 is a gain of exactly 1.
    const auto bank = BandLimitedBank::shared(44100.0f);
    BandLimitedOscillator osc2;
    osc2.setBank(*bank);
    TableOscillator osc1;
    AdsrEnvelope env;
    // Here the settings come before start, while Player applies them after the voice has started.
    // With no detune, both orders have to give the same samples.
    osc1.update(0.0f, 0.45f, 1.0f);
    osc2.setLevel(1.0f);
    env.setAdsr(0.01f, 0.5f, 0.5f, 0.1f);
    env.start();
    osc1.start(57);
    osc2.start(57);
    std::vector<float> expected(512);
    // Oscillator 2 overwrites the buffer and oscillator 1 adds to it, so the other order would
    // lose oscillator 1. The envelope comes last because it scales their sum.
    osc2.process(expected.data(), 512);
    osc1.process(expected.data(), 512);
    env.process(expected.data(), 512);
    // Compares bit patterns, so even the sign of a zero has to match.
    EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), 512 * sizeof(float)));
}

TEST(SynthVoice, VelocityScales) {
    Player loud, soft;
    loud.voice.start(60, 127, 0);
    soft.voice.start(60, 1, 0);
    const auto a = loud.block(256);
    const auto b = soft.block(256);
    // The factor is 1/127, the gain of velocity 1. Velocity 127 has a gain of 1, so the loud voice
    // serves as the unscaled signal.
    for (std::size_t n = 0; n < a.size(); ++n)
        ASSERT_EQ(b[n], float(double(a[n]) * double(float(0.007874015748031496)))) << n;
}

// The delay splits into whole blocks of 64 and a rest: 200 is 3 * 64 + 8, so three blocks are
// silent and the note begins at sample 8 of the fourth.
struct DelayCase {
    int delay;
    int blocksSilent;  // whole 64-frame blocks skipped
    int firstSample;   // where the note begins in the block after them
};

class StartDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(StartDelay, NoteBeginsOnTheExactSample) {
    Player player;
    player.voice.start(60, 100, GetParam().delay);
    for (int b = 0; b < GetParam().blocksSilent; ++b) {
        EXPECT_EQ(firstNonZero(player.block(64)), -1) << "block " << b;
        // The envelope must wait as well, or the note would begin partway through its attack.
        EXPECT_EQ(player.voice.envelope.value, 0.0f);
    }
    EXPECT_EQ(firstNonZero(player.block(64)), GetParam().firstSample);
    EXPECT_EQ(player.voice.startDelay, 0);
}

INSTANTIATE_TEST_SUITE_P(AcrossBlocks, StartDelay,
                         ::testing::Values(DelayCase{0, 0, 0}, DelayCase{10, 0, 10},
                                           DelayCase{64, 1, 0}, DelayCase{100, 1, 36},
                                           DelayCase{200, 3, 8}),
                         [](const auto& info) {
                             // Test names may hold only letters and digits and must be unique,
                             // which works because every delay in the list is different.
                             return "Delay" + std::to_string(info.param.delay);
                         });

TEST(SynthVoice, DelayCountsDownOnlyWhileRendered) {
    Player player;
    player.voice.start(60, 100, 100);
    player.block(64);
    // 100 less the 64 frames rendered.
    EXPECT_EQ(player.voice.startDelay, 36);
    player.voice.render(nullptr, 0);
    EXPECT_EQ(player.voice.startDelay, 36);
}

TEST(SynthVoice, ReleasedDuringItsDelayIsNeverHeard) {
    Player player;
    player.voice.start(60, 127, 30);
    player.voice.release();
    EXPECT_TRUE(player.voice.isActive());
    // The delay of 30 ends inside this block, so a note that had not been released would begin at
    // sample 30.
    EXPECT_EQ(firstNonZero(player.block(64)), -1);
    // Rendering is what frees the voice; release alone left it active. The note number stays
    // behind.
    EXPECT_FALSE(player.voice.isActive());
    EXPECT_EQ(player.voice.note, 60);
}

TEST(SynthVoice, LongBlocksRenderInChunksWithTheSameSamples) {
    Player whole, chunked;
    // A scratch of 64 makes the 1000-frame blocks go through in pieces, while the other voice
    // keeps its 1024 and can take each block whole.
    ASSERT_TRUE(chunked.voice.setBlockSize(64));
    EXPECT_EQ(chunked.voice.scratchSize(), 64);
    whole.voice.start(45, 90, 7);
    chunked.voice.start(45, 90, 7);
    // Several blocks in a row, so that phases and envelope are also carried correctly from one
    // long block to the next.
    for (int b = 0; b < 4; ++b) {
        const auto a = whole.block(1000);
        const auto c = chunked.block(1000);
        ASSERT_EQ(0, std::memcmp(a.data(), c.data(), 1000 * sizeof(float))) << b;
    }
}

TEST(SynthVoice, BlockSizeChangeKeepsTheNoteGoing) {
    Player steady, changed;
    steady.voice.start(64, 100, 0);
    changed.voice.start(64, 100, 0);
    steady.block(512);
    changed.block(512);
    // The note is in the middle of its sound here. Only the scratch may change; the envelope and
    // both phases must go on where they were.
    ASSERT_TRUE(changed.voice.setBlockSize(64));
    EXPECT_EQ(changed.voice.envelope.state, steady.voice.envelope.state);
    const auto a = steady.block(64);
    const auto b = changed.block(64);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), 64 * sizeof(float)));
}

TEST(SynthVoice, BadBlockSizesKeepTheOldScratch) {
    SynthVoice voice;
    EXPECT_EQ(voice.scratchSize(), 1024);
    EXPECT_TRUE(voice.setBlockSize(512));
    for (int size : {0, -1, -1024}) {
        // A refused size returns false, and the voice stays usable with the 512 it had.
        EXPECT_FALSE(voice.setBlockSize(size));
        EXPECT_EQ(voice.scratchSize(), 512);
    }
}

TEST(SynthVoice, TwoVoicesOnOneNoteAddUp) {
    Player one, two;
    one.voice.start(60, 100, 0);
    const auto single = one.block(256);
    SynthVoice second;
    second.setBank(*two.bank);
    two.voice.start(60, 100, 0);
    second.start(60, 100, 0);
    std::vector<float> mix(256, 0.0f);
    for (SynthVoice* v : {&two.voice, &second}) {
        // These settings must equal the defaults in Player, because the sum is compared with a
        // block that Player rendered.
        v->osc1.update(0.0f, 0.0f, 1.0f);
        v->osc2.setLevel(1.0f);
        v->envelope.setAdsr(0.01f, 0.5f, 0.5f, 0.1f);
        v->render(mix.data(), 256);
    }
    // Both voices start the same note at the same phase, so the mix is exactly twice the single
    // voice, added in double and rounded to float.
    for (std::size_t n = 0; n < mix.size(); ++n)
        ASSERT_EQ(mix[n], float(double(single[n]) + double(single[n]))) << n;
}

}  // namespace
}  // namespace corvane
