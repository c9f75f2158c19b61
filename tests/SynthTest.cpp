// The engine object: the block against the voices and filter it is made of, MIDI messages to
// voices, and the output buffers it is handed.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "BandLimitedBank.h"
#include "LiveValues.h"
#include "StateVariableFilter.h"
#include "Synth.h"
#include "SynthVoice.h"

namespace corvane {
namespace {

// The block written out from the engine's units: voices 15 down to 0 into one mix, each set
// from the parameters at its turn, then the filter and the volume.
struct HandBuiltBlock {
    // Declared before the voices, which are given a reference to it, so it is destroyed after
    // them.
    std::shared_ptr<const BandLimitedBank> bank = BandLimitedBank::shared(44100.0f);
    std::array<SynthVoice, 16> voices;
    StateVariableFilter filter;
    // All zeros until a test fills it in, and a volume of 0 would silence the block.
    std::array<float, kParameterCount> p{};

    HandBuiltBlock() {
        for (SynthVoice& v : voices) {
            v.setSampleRate(44100.0f);
            v.setBank(*bank);
        }
    }
    std::vector<float> block(int n) {
        // Voices add to the buffer, so it has to start at zero.
        std::vector<float> out(std::size_t(n), 0.0f);
        // Float addition gives different last bits in a different order, and the results are
        // compared exactly, so the order from 15 down to 0 matters.
        for (int v = 15; v >= 0; --v) {
            SynthVoice& voice = voices[std::size_t(v)];
            if (!voice.isActive()) continue;
            voice.osc1.update(p[kDetune], p[kWave1], p[kLevel1]);
            voice.osc2.setLevel(p[kLevel2]);
            voice.envelope.setAdsr(p[kAttack], p[kDecay], p[kSustain], p[kRelease]);
            voice.render(out.data(), n);
        }
        // This runs even with no active voice, so the filter's state moves on through silent
        // blocks too.
        filter.setCutoffResonance(p[kCutoff], p[kResonance]);
        filter.process(out.data(), n);
        for (float& x : out) x = float(double(p[kVolume]) * double(x));
        return out;
    }
};

// A Synth together with the values it plays from. The values are declared first because the
// Synth's constructor takes them. Changing one later only writes to values, and the engine picks
// it up at its next block.
struct Fixture {
    LiveValues values;
    Synth synth{values};
    // The default program's values.
    Fixture(float rate = 44100.0f, int blockSize = 64) {
        set({0.0f, 0.0f, 0.5f, 0.5f, 0.9f, 0.5f, 0.5f, 0.0f, 0.1f, 0.4f, 0.1f});
        synth.setSampleRate(rate);
        synth.setBlockSize(blockSize);
    }
    void set(const std::array<float, kParameterCount>& p) {
        for (int i = 0; i < kParameterCount; ++i) values.set(i, p[std::size_t(i)]);
    }
    std::vector<float> block(int n, std::vector<float>* right = nullptr) {
        // The two sides start with different fills, so a sample written to only one of them shows
        // up when they are compared.
        std::vector<float> left(std::size_t(n), 7.0f);
        if (right != nullptr) right->assign(std::size_t(n), -7.0f);
        synth.render(left.data(), right != nullptr ? right->data() : nullptr, n);
        return left;
    }
    // Lists from 15 down, the order in which notes take free voices, so the result reads in the
    // order the notes came.
    std::vector<int> busy() const {
        std::vector<int> result;
        for (int v = 15; v >= 0; --v)
            if (synth.voice(v).isActive()) result.push_back(v);
        return result;
    }
};

TEST(Synth, BlocksAreTheVoicesInTheirOrderThenFilterThenVolume) {
    // The reference path and the fastest one available must both match the hand-built block sample
    // for sample.
    for (auto path : {LaneRenderer::Path::Reference, LaneRenderer::bestPath()}) {
        HandBuiltBlock reference;
        reference.p = {0.45f, 0.2f, 0.8f, 0.3f, 0.8f, 0.01f, 0.2f, 0.6f, 0.05f, 0.7f, 0.3f};
        Fixture f;
        f.synth.setRenderPath(path);
        f.set(reference.p);
        f.synth.noteOn(48, 127, 3);
        f.synth.noteOn(55, 90, 20);
        // 70 frames is longer than one 64-frame block, so this note begins at frame 6 of the
        // second block.
        f.synth.noteOn(64, 60, 70);
        // The engine hands out voices from 15 down, so the three notes are placed in the same
        // voices here.
        reference.voices[15].start(48, 127, 3);
        reference.voices[14].start(55, 90, 20);
        reference.voices[13].start(64, 60, 70);
        for (int b = 0; b < 40; ++b) {
            std::vector<float> right;
            const auto left = f.block(64, &right);
            ASSERT_EQ(left, reference.block(64)) << "block " << b;
            ASSERT_EQ(left, right);
            // Done after block 20 has been compared, so both sides first show the release and the
            // new cutoff in block 21.
            if (b == 20) {
                f.synth.noteOff(55);
                reference.voices[14].release();
                f.values.set(kCutoff, 0.25f);  // takes effect from the next block
                reference.p[kCutoff] = 0.25f;
            }
        }
    }
}

// Each status byte with its data, what it leaves busy and in release.
TEST(Synth, MidiMessages) {
    struct Case {
        const char* what;
        std::array<uint8_t, 3> message;
        std::vector<int> busy;
        bool released;  // voice 15 in Release afterwards
    };
    // The low four bits of a note status are the channel, so 0x99 acts like 0x90. Data bytes count
    // by their low seven bits: 0x80 | 62 is 190 and stands for 62. A note on with velocity 0 is a
    // note off.
    const Case cases[] = {
        {"note off", {0x80, 60, 127}, {15}, true},
        {"note on, velocity 0", {0x90, 60, 0}, {15}, true},
        {"note off, other channel", {0x8F, 60, 0}, {15}, true},
        {"note on, channel 10", {0x99, 62, 90}, {15, 14}, false},
        {"note on, data bytes masked", {0x90, 0x80 | 62, 0x80 | 90}, {15, 14}, false},
        {"all notes off", {0xB0, 123, 0}, {15}, true},
        {"mono mode on", {0xB3, 126, 5}, {15}, true},
        {"all sound off", {0xB0, 120, 0}, {15}, false},
        {"reset controllers", {0xB0, 121, 0}, {15}, false},
        {"sustain pedal", {0xB0, 64, 127}, {15}, false},
        {"program change", {0xC0, 5, 0}, {15}, false},
        {"pitch bend", {0xE0, 0, 64}, {15}, false},
        {"key pressure", {0xA0, 60, 30}, {15}, false},
    };
    for (const Case& c : cases) {
        // A new engine for each case, so no message can affect the next one.
        Fixture f;
        f.synth.midi(0x90, 60, 100, 0);
        f.synth.midi(c.message[0], c.message[1], c.message[2], 0);
        // Nothing is rendered after the message, so a released voice is still busy. That is why
        // the note-off cases list 15 and need the released flag as well.
        EXPECT_EQ(f.busy(), c.busy) << c.what;
        EXPECT_EQ(f.synth.voice(15).envelope.state == Release, c.released) << c.what;
    }
}

TEST(Synth, MidiNoteOnCarriesItsDeltaFrames) {
    Fixture f;
    f.synth.midi(0x90, 60, 100, 37);
    EXPECT_EQ(f.synth.voice(15).startDelay, 37);
    EXPECT_EQ(f.synth.voice(15).velocity, 100);
}

TEST(Synth, AllocationTakesTheHighestFreeVoiceAndDropsTheSeventeenth) {
    Fixture f;
    // Notes 40 to 55 fill voices 15 down to 0. The last one, 56, finds no free voice and is
    // dropped.
    for (int n = 0; n < 17; ++n) f.synth.noteOn(40 + n, 100, 0);
    EXPECT_EQ(f.busy().size(), 16u);
    for (int v = 0; v < 16; ++v) EXPECT_EQ(f.synth.voice(v).note, 40 + 15 - v);
    // Note 45 sits in voice 10, since 40 + 15 - 10 is 45. The voice becomes free only once its
    // release has been rendered to the end.
    f.synth.noteOff(45);
    while (f.synth.voice(10).isActive()) f.block(64);
    // Voice 10 is the only free one now, so the new note has to land there.
    f.synth.noteOn(70, 100, 0);
    EXPECT_EQ(f.synth.voice(10).note, 70);
}

TEST(Synth, OutputBuffers) {
    Fixture f;
    f.synth.noteOn(60, 127, 0);
    Fixture g;
    g.synth.noteOn(60, 127, 0);
    // No right output, or the right output being the left one, changes nothing on the left.
    std::vector<float> right;
    const auto both = f.block(64, &right);
    std::vector<float> alone(64, 3.0f);
    g.synth.render(alone.data(), alone.data(), 64);
    EXPECT_EQ(alone, both);
    EXPECT_EQ(right, both);
    // The engines must also agree on a second block, which shows that the choice of outputs did
    // not change their state.
    EXPECT_EQ(f.block(64), g.block(64));

    // Nothing to render into, or no frames: nothing written, nothing advanced.
    f.synth.noteOn(62, 100, 30);
    std::vector<float> untouched(64, 5.0f);
    for (int frames : {0, -1}) f.synth.render(untouched.data(), untouched.data(), frames);
    // With no left output, the right one must not be written either, although it is there.
    f.synth.render(nullptr, untouched.data(), 64);
    EXPECT_EQ(untouched, std::vector<float>(64, 5.0f));
    // The delay would have counted down if any of the three calls had rendered frames.
    EXPECT_EQ(f.synth.voice(14).startDelay, 30);
}

TEST(Synth, AnyFrameCountRendersTheSameSamples) {
    // blockSize is what the engine is told to expect, frames what each render call asks for. The
    // parameters stay fixed during a session, because they are read once per block and a change
    // would land on different samples.
    auto session = [](int blockSize, int frames) {
        Fixture f(44100.0f, blockSize);
        f.values.set(kWave1, 0.5f);
        f.synth.noteOn(45, 100, 1500);
        f.synth.noteOn(57, 100, 10);
        std::vector<float> all;
        // 12000 is a multiple of both 3000 and 4000, so the sessions end up with the same length.
        for (int done = 0; done < 12000; done += frames) {
            const auto b = f.block(frames);
            all.insert(all.end(), b.begin(), b.end());
        }
        return all;
    };
    const auto expected = session(4096, 3000);
    // Each call asks for far more than the announced 64 frames, and the first note's delay of 1500
    // is longer than that as well.
    EXPECT_EQ(session(64, 3000), expected);
    EXPECT_EQ(session(4096, 4000), expected);
}

}  // namespace
}  // namespace corvane
