// Every output sample is a finite number and never subnormal, for any parameter values from 0
// to 1, at the usual sample rates and block sizes, with notes coming and going, program
// changes, and blocks longer than the block size set.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Constants.h"
#include "Entry.h"
#include "Parameters.h"
#include "TestHost.h"

namespace testhost {
namespace {

// Fixed, so that a failing run can be repeated with the same draws.
constexpr uint32_t kSeed = 0x5A417E5u;
using Values = std::array<float, corvane::kParameterCount>;

VstIntPtr quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == vst::audioMasterVersion ? 2400 : 0;
}

// The callback that Plugin passes is ignored and quietHost given instead, so these tests need no
// Host and keep no record of the calls.
AEffect* quietEntry(vst::audioMasterCallback) {
    return VSTPluginMain(quietHost);
}

// Null means that the sample is normal or zero, so the result can be tested directly as a
// condition.
const char* fault(float x) {
    switch (std::fpclassify(x)) {
        case FP_NAN:
            return "NaN";
        case FP_INFINITE:
            return "infinite";
        case FP_SUBNORMAL:
            return "subnormal";
        default:
            return nullptr;
    }
}

std::string describe(const Values& values) {
    std::ostringstream out;
    // Nine significant digits are enough to tell any two floats apart, so values copied from a
    // message give back the same parameters.
    out.precision(9);
    for (int i = 0; i < corvane::kParameterCount; ++i)
        out << (i ? ", " : "") << corvane::kParameters[i].name << " " << values[std::size_t(i)];
    return out.str();
}

// Plays one instance through a scripted session and remembers the first bad sample.
class Session {
  public:
    Session(float rate, VstInt32 blockSize, uint32_t seed)
        : plugin(quietEntry), rng(seed), rate(rate), blockSize(blockSize) {
        plugin.prepare(rate, blockSize);
    }

    void set(const Values& values) {
        // Kept for the failure message, which therefore lists the values last given here, whatever
        // a program change did since.
        current = values;
        for (VstInt32 i = 0; i < corvane::kParameterCount; ++i)
            plugin.setParameter(i, values[std::size_t(i)]);
    }

    // A burst of notes on random channels at random frames; sometimes more than there are
    // voices, so that some are dropped.
    void notesOn(int count) {
        std::uniform_int_distribution<int> note(0, 127), velocity(1, 127), channel(0, 15);
        // play() begins with a block of blockSize frames, so offsets up to blockSize - 1 fall
        // inside the block that follows.
        std::uniform_int_distribution<int> delta(0, blockSize - 1);
        std::vector<Midi> events;
        // A braced list is evaluated left to right, which fixes the order of the four draws from
        // rng.
        for (int n = 0; n < count; ++n)
            events.push_back({uint8_t(0x90 | channel(rng)), uint8_t(note(rng)),
                              uint8_t(velocity(rng)), delta(rng)});
        plugin.send(events);
        held.insert(held.end(), events.begin(), events.end());
    }

    void notesOff() {
        std::vector<Midi> events;
        // Each note off goes out at frame 0 on the first channel, whatever channel its note on
        // used. A key held twice gets two.
        for (const Midi& m : held) events.push_back({0x80, m.data1, 0, 0});
        plugin.send(events);
        held.clear();
    }

    void allNotesOff() {
        // Controller 123 is MIDI's all notes off. held is emptied as well, so the next notesOff()
        // does not send note offs for these keys.
        plugin.send({{0xB0, 123, 0, 0}});
        held.clear();
    }

    void program(VstInt32 p) { plugin.dispatch(vst::effSetProgram, 0, p); }

    // Blocks of the size set, and now and then one up to three times longer.
    void play(const char* phase, int blocks) {
        // With a block size of 64 the long blocks have 65 to 192 frames. Every fifth block is one
        // (b = 4, 9 and so on), so a phase of fewer than five blocks has none. After the first
        // fault the loop ends, and later calls of play() render nothing.
        std::uniform_int_distribution<int> longer(blockSize + 1, 3 * blockSize);
        for (int b = 0; b < blocks && faults == 0; ++b)
            render(phase, b % 5 == 4 ? longer(rng) : blockSize);
    }

    void render(const char* phase, VstInt32 frames) {
        std::vector<float> right;
        const std::vector<float> left = plugin.render(frames, &right);
        ++blocks;
        for (std::size_t k = 0; k < left.size(); ++k)
            for (float x : {left[k], right[k]})
                if (const char* what = fault(x)) {
                    // Every bad sample of the block is counted, but only the first is described:
                    // the lowest frame, left before right.
                    if (faults++ == 0) {
                        std::ostringstream out;
                        out.precision(9);
                        out << rate << " Hz, block size " << blockSize << ", " << phase
                            << ", block " << blocks << " of " << frames << " frames: sample " << k
                            << " is " << what << " (" << x << "); parameters " << describe(current);
                        first = out.str();
                    }
                }
    }

    Plugin plugin;
    std::mt19937 rng;
    long faults = 0;
    std::string first;

  private:
    float rate;
    VstInt32 blockSize;
    int blocks = 0;
    Values current{};
    std::vector<Midi> held;
};

// A set-up's worth of parameter sets: 0 and 1 throughout, 0 and 1 mixed, and uniform draws.
std::vector<Values> parameterSets(std::mt19937& rng) {
    // Ten sets in all. The caller passes the session's own generator, so the draws made here also
    // shift the notes and block lengths that come later.
    std::vector<Values> sets;
    Values zeros, ones;
    zeros.fill(0.0f);
    ones.fill(1.0f);
    sets.push_back(zeros);
    sets.push_back(ones);
    std::bernoulli_distribution coin;
    for (int s = 0; s < 3; ++s) {
        Values v;
        for (float& x : v) x = coin(rng) ? 1.0f : 0.0f;
        sets.push_back(v);
    }
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (int s = 0; s < 5; ++s) {
        Values v;
        for (float& x : v) x = uniform(rng);
        sets.push_back(v);
    }
    return sets;
}

class OutputSanity : public ::testing::TestWithParam<float> {};

TEST_P(OutputSanity, EverySampleFiniteAndNormalOrZero) {
    const float rate = GetParam();
    std::printf("seed %u\n", unsigned(kSeed));
    for (VstInt32 blockSize : {64, 128, 256, 512, 1024}) {
        // Each block size gets a new instance and a seed of its own, so a fault or a held note in
        // one does not carry over to the next.
        Session s(rate, blockSize, kSeed + uint32_t(blockSize));
        // At 44100 Hz and 1024 frames this is 43, and the smallest share taken below, 43 / 32, is
        // still one block. At 64 frames it is 689, which gives 21.
        const int perSecond = int(rate) / blockSize;  // blocks in about a second
        s.notesOn(4);
        s.play("default program", perSecond / 4);
        s.notesOff();
        s.play("default program released", perSecond / 8);
        std::uniform_int_distribution<int> program(0, 127), burst(1, 20);
        for (const Values& values : parameterSets(s.rng)) {
            s.set(values);
            s.notesOn(burst(s.rng));
            s.play("notes on", perSecond / 8);
            s.notesOn(burst(s.rng));
            s.play("more notes", perSecond / 16);
            s.notesOff();
            s.play("notes off", perSecond / 16);
            s.program(program(s.rng));
            s.play("after a program change", perSecond / 32);
            s.notesOn(3);
            s.play("notes on after a program change", perSecond / 16);
            s.allNotesOff();
            s.play("all notes off", perSecond / 16);
        }
        // Checked once for the whole session, since first still holds the earliest fault and the
        // phases after it were cut short.
        EXPECT_EQ(s.faults, 0) << s.first;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, OutputSanity, ::testing::Values(44100.0f, 48000.0f, 96000.0f),
                         [](const ::testing::TestParamInfo<float>& info) {
                             return std::to_string(int(info.param)) + "Hz";
                         });

// The smallest values a host can send within 0..1, where products and filter states come
// closest to the subnormal range.
TEST(OutputSanityTiny, TinyParameterValuesGiveNoSubnormalSamples) {
    const float tiny[] = {std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::min(), 1e-30f, 1e-20f, 1e-10f};
    // Five values times eight targets make 40 sessions. Target -1 puts t into every parameter but
    // two; any other target alone gets t, with the rest at 0.5.
    for (float t : tiny)
        for (int target : {-1, int(corvane::kVolume), int(corvane::kCutoff), int(corvane::kLevel1),
                           int(corvane::kLevel2), int(corvane::kSustain), int(corvane::kAttack),
                           int(corvane::kResonance)}) {
            Session s(44100.0f, 256, kSeed);
            Values values{};
            // kWave1 and kDetune are tested first, so they stay at 0 for every target.
            for (int i = 0; i < corvane::kParameterCount; ++i)
                values[std::size_t(i)] = i == corvane::kWave1 || i == corvane::kDetune ? 0.0f
                                         : target < 0 || i == target                   ? t
                                                                                       : 0.5f;
            s.set(values);
            s.notesOn(8);
            // 60 blocks, twelve of them longer than 256 frames, come to more than 15360 samples,
            // about 0.35 s.
            s.play("tiny values, notes on", 60);
            s.notesOff();
            s.play("tiny values, notes off", 60);
            EXPECT_EQ(s.faults, 0) << s.first;
        }
}

}  // namespace
}  // namespace testhost
