// The instrument through its record: voice allocation, release, the block's rendering order
// and timing, sample rates per instance, and blocks outside the host contract.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "BandLimitedBank.h"
#include "CorvanePlugin.h"
#include "LiveValues.h"
#include "Synth.h"
#include "SynthVoice.h"
#include "TestHost.h"

namespace testhost {
namespace {

using corvane::CorvanePlugin;
using corvane::SynthVoice;

// The cast is unchecked. It holds because the in-process entry built this record, so its object
// pointer leads to a CorvanePlugin and the tests can read voice state that the dispatcher doesn't
// expose.
CorvanePlugin& instance(Plugin& plugin) {
    return *static_cast<CorvanePlugin*>(plugin.effect()->object);
}

// Indexes of the busy voices, highest first.
std::vector<int> busy(Plugin& plugin) {
    std::vector<int> result;
    // Walking down from 15 lists the voices in the order free ones are handed out, so three notes
    // on an idle instance read {15, 14, 13}.
    for (int v = 15; v >= 0; --v)
        if (instance(plugin).voice(v).isActive()) result.push_back(v);
    return result;
}

Midi on(uint8_t note, uint8_t velocity = 100, int delta = 0, uint8_t channel = 0) {
    // The channel is or-ed into the status byte, so it must stay within 0 to 15: channel 9 gives
    // 0x99, while 16 would alter the message type.
    return {uint8_t(0x90 | channel), note, velocity, delta};
}
Midi off(uint8_t note, int delta = 0) {
    return {0x80, note, 64, delta};
}
Midi cc(uint8_t controller, uint8_t value = 0) {
    return {0xB0, controller, value, 0};
}

// The threshold is not zero because an idle instance still puts out the filter's offset, which
// stays below 1e-18. An exact test would call idle output sound.
bool silent(const std::vector<float>& x) {
    for (float v : x)
        if (std::fabs(v) > 1e-15f) return false;
    return true;
}

class Instrument : public ::testing::Test {
  protected:
    // Declared before the plug-in, so the host exists while the instance is created and is still
    // there when it is destroyed.
    Host host;
    Plugin plugin;
    void SetUp() override { plugin.prepare(44100.0f, 64); }
};

TEST_F(Instrument, NewInstanceIsIdleOnProgramZero) {
    CorvanePlugin& synth = instance(plugin);
    EXPECT_TRUE(busy(plugin).empty());
    EXPECT_EQ(plugin.dispatch(vst::effGetProgram), 0);
    // Each channel starts on the program of its own number, so channel 3 holds program 3 before
    // any message arrives.
    for (int c = 0; c < 16; ++c) EXPECT_EQ(synth.channelProgram(c), c);
    EXPECT_EQ(synth.outputFilter().low, 0.0f);
}

TEST_F(Instrument, HighestFreeVoiceTakesEachNote) {
    plugin.send({on(60), on(62), on(64)});
    EXPECT_EQ(busy(plugin), (std::vector<int>{15, 14, 13}));
    plugin.send({off(62)});
    // Release takes time, so blocks are rendered until the voice ends. The limit of 200 blocks
    // (12800 samples, about 0.29 s) makes a voice that never ends fail the next check instead of
    // hanging the test.
    for (int b = 0; b < 200 && instance(plugin).voice(14).isActive(); ++b) plugin.render(64);
    EXPECT_EQ(busy(plugin), (std::vector<int>{15, 13}));
    plugin.send({on(67)});
    EXPECT_EQ(instance(plugin).voice(14).note, 67);
}

TEST_F(Instrument, SeventeenthNoteIsDroppedAndStaysDropped) {
    std::vector<Midi> notes;
    // Notes 40 to 56 are seventeen for sixteen voices, so 56 is the one that finds no free voice.
    for (int n = 0; n < 17; ++n) notes.push_back(on(uint8_t(40 + n)));
    plugin.send(notes);
    EXPECT_EQ(busy(plugin).size(), 16u);
    for (int v = 0; v < 16; ++v) EXPECT_NE(instance(plugin).voice(v).note, 56);
    // Releasing a held note must not bring note 56 back: a dropped note is not queued for a later
    // voice.
    plugin.send({off(40)});
    for (int v = 0; v < 16; ++v) EXPECT_NE(instance(plugin).voice(v).note, 56);
}

TEST_F(Instrument, OneNoteOffReleasesEveryVoiceOfItsNote) {
    plugin.send({on(60), on(60)});
    EXPECT_EQ(busy(plugin), (std::vector<int>{15, 14}));
    plugin.send({off(60)});
    for (int v : {15, 14}) EXPECT_EQ(instance(plugin).voice(v).envelope.state, corvane::Release);
}

// Every way of ending a note: 0x8n with any velocity, 0x9n with velocity 0, on any channel.
TEST_F(Instrument, NoteOffFormsAndChannels) {
    struct Case {
        Midi start, stop;
    };
    const Case cases[] = {
        {on(60), {0x80, 60, 127, 0}},
        {on(60), {0x90, 60, 0, 0}},
        {on(61, 90, 0, 9), {0x89, 61, 0, 0}},
        {on(62, 90, 0, 15), {0x9F, 62, 0, 0}},
    };
    for (const Case& c : cases) {
        // A new instance for each case puts the note on voice 15 again, whatever the case before
        // it left sounding.
        Host h;
        Plugin p;
        p.prepare(44100.0f, 64);
        p.send({c.start});
        ASSERT_EQ(busy(p), std::vector<int>{15});
        p.send({c.stop});
        EXPECT_EQ(instance(p).voice(15).envelope.state, corvane::Release);
    }
}

TEST_F(Instrument, AllNotesOffControllers) {
    // Of the controllers tried here, none may release a note, not even 120 or the neighbours of
    // 123 and 126. The value 127 shows that a high value makes no difference either.
    for (int controller : {120, 121, 124, 125, 127, 64, 1}) {
        plugin.send({on(50), cc(uint8_t(controller), 127)});
        for (int v : busy(plugin))
            EXPECT_NE(instance(plugin).voice(v).envelope.state, corvane::Release) << controller;
        // Controller 123 ends the round's note. No block was rendered since its note-on, and the
        // two blocks that follow must finish it, because the next round fails on any busy voice
        // still in Release.
        plugin.send({cc(123)});
        plugin.render(64);
        plugin.render(64);
    }
    // Events act in list order, so both notes have already taken voices when 126 arrives. Its
    // value of 5 must not matter.
    plugin.send({on(50), on(52), cc(126, 5)});
    for (int v : busy(plugin))
        EXPECT_EQ(instance(plugin).voice(v).envelope.state, corvane::Release);
}

// The note would start at sample 5 and its note-off is stamped 40, yet samples 5 to 39 stay
// silent: the release applies at once, before the delayed start is reached, and one block frees
// the voice.
TEST_F(Instrument, OnAndOffInOneListMakeNoSound) {
    plugin.send({on(60, 127, 5), off(60, 40)});
    EXPECT_TRUE(silent(plugin.render(64)));
    EXPECT_TRUE(busy(plugin).empty());
}

// A note-off releases from the first sample of the block, whatever its deltaFrames.
TEST_F(Instrument, NoteOffActsFromTheBlockStart) {
    Host h;
    Plugin early, late;
    early.prepare(44100.0f, 64);
    late.prepare(44100.0f, 64);
    for (Plugin* p : {&early, &late}) {
        p->send({on(60, 127)});
        // Thirty blocks are 1920 samples, about 44 ms, so the note is well under way before it is
        // released and a difference in release time would show in the samples.
        for (int b = 0; b < 30; ++b) p->render(64);
    }
    early.send({off(60, 0)});
    late.send({off(60, 50)});
    for (int b = 0; b < 10; ++b) ASSERT_EQ(early.render(64), late.render(64));
}

TEST_F(Instrument, NoteOffForAnIdleVoicesLastNoteKeepsItBusyUntilTheNextBlock) {
    // A note-off matches voices by their note, idle ones included. It puts all sixteen into
    // Release, which counts as busy, so the note-on that follows in the same list finds no voice
    // and is dropped.
    plugin.send({off(0), on(60)});  // every voice last played note 0
    EXPECT_EQ(busy(plugin).size(), 16u);
    for (int v = 0; v < 16; ++v) EXPECT_NE(instance(plugin).voice(v).note, 60);
    EXPECT_TRUE(silent(plugin.render(64)));
    EXPECT_TRUE(busy(plugin).empty());
    plugin.send({on(60)});
    EXPECT_EQ(busy(plugin), std::vector<int>{15});
}

TEST_F(Instrument, NonMidiEventsAndOtherMessagesAreIgnored) {
    plugin.send(
        {{0xC0, 5, 0, 0}, {0xE0, 0, 64, 0}, {0xD0, 40, 0, 0}, {0xA0, 60, 30, 0}, {0xF8, 0, 0, 0}});
    EXPECT_TRUE(busy(plugin).empty());
    vst::VstEvent sysex{};
    sysex.type = vst::kVstSysExType;
    sysex.data[0] = char(0x90);
    // Laid out like the VST event list but with room for three pointers. The null entry between
    // two system exclusive events must be skipped without ending the call.
    struct {
        vst::VstInt32 numEvents;
        vst::VstIntPtr reserved;
        vst::VstEvent* events[3];
    } list{3, 0, {&sysex, nullptr, &sysex}};
    EXPECT_EQ(plugin.dispatch(vst::effProcessEvents, 0, 0, &list), 1);
    EXPECT_EQ(plugin.dispatch(vst::effProcessEvents, 0, 0, nullptr), 1);
    EXPECT_TRUE(busy(plugin).empty());
}

// The plug-in is its Synth behind the record: the same parameters by index and the same MIDI
// bytes give the same blocks on both outputs.
TEST_F(Instrument, BlocksAreTheSynthsForTheSameValuesAndEvents) {
    // The bare synth reads its parameters from this object, so the object must outlive it, and a
    // later set() reaches it just as setParameter reaches the plug-in.
    corvane::LiveValues values;
    corvane::Synth synth(values);
    synth.setSampleRate(44100.0f);
    synth.setBlockSize(64);
    const float p[11] = {0.45f, 0.2f, 0.8f, 0.3f, 0.8f, 0.01f, 0.2f, 0.6f, 0.05f, 0.7f, 0.3f};
    for (int i = 0; i < 11; ++i) {
        plugin.setParameter(i, p[i]);
        values.set(i, p[i]);
    }
    // The third note's delta of 70 lies past the 64-frame block, so its start delay has to carry
    // over into the second block. The second note comes in on channel 9 and is later released by a
    // note-off on channel 0.
    const std::vector<Midi> events = {on(48, 127, 3), on(55, 90, 20, 9), on(64, 60, 70),
                                      cc(7, 100)};
    plugin.send(events);
    for (const Midi& m : events) synth.midi(m.status, m.data1, m.data2, m.deltaFrames);
    for (int b = 0; b < 40; ++b) {
        std::vector<float> right, expected(64);
        const auto left = plugin.render(64, &right);
        synth.render(expected.data(), nullptr, 64);
        ASSERT_EQ(left, expected) << "block " << b;
        ASSERT_EQ(left, right);
        // Halfway through, both sides get the same release and the same parameter change between
        // two blocks, so changes during play are compared as well as the starting values.
        if (b == 20) {
            plugin.send({off(55)});
            synth.midi(0x80, 55, 64, 0);
            plugin.setParameter(9, 0.25f);
            values.set(9, 0.25f);
        }
    }
}

TEST_F(Instrument, SilenceFloorZeroCutoffAndZeroVolume) {
    // Idle voices: only the filter's tiny offset, times the volume.
    const auto idle = plugin.render(64);
    // Both bounds matter: the offset must be present, and it must stay far below the threshold
    // that silent() uses.
    for (float x : idle) {
        EXPECT_NE(x, 0.0f);
        EXPECT_LT(std::fabs(x), 1e-18f);
    }
    Host h;
    Plugin zeroCutoff;
    zeroCutoff.prepare(44100.0f, 64);
    zeroCutoff.setParameter(9, 0.0f);
    for (float x : zeroCutoff.render(64)) EXPECT_EQ(x, 0.0f);

    // Volume scales the whole output, the filter's offset included, so even a note at full
    // velocity must give exact zeros.
    plugin.setParameter(4, 0.0f);
    plugin.send({on(60, 127)});
    for (int b = 0; b < 5; ++b)
        for (float x : plugin.render(64)) ASSERT_EQ(x, 0.0f);
}

TEST_F(Instrument, SuspendAndResumeKeepNotesSounding) {
    plugin.send({on(60, 127)});
    plugin.render(64);
    const auto state = instance(plugin).voice(15).envelope.state;
    plugin.dispatch(vst::effMainsChanged, 0, 0);
    plugin.dispatch(vst::effMainsChanged, 0, 1);
    EXPECT_EQ(instance(plugin).voice(15).envelope.state, state);
    EXPECT_FALSE(silent(plugin.render(64)));
}

// Blocks beyond the block size, before any block size, or after a refused one render exactly
// what a large enough block size gives.
TEST(InstrumentBlocks, AnyBlockLengthRendersTheSameSamples) {
    Host host;
    auto session = [](Plugin& p, bool setBlockSize, vst::VstIntPtr blockSize) {
        p.dispatch(vst::effSetSampleRate, 0, 0, nullptr, 44100.0f);
        if (setBlockSize) p.dispatch(vst::effSetBlockSize, 0, blockSize);
        p.dispatch(vst::effMainsChanged, 0, 1);
        p.setParameter(0, 0.5f);
        // The later note is sent first. At a block size of 64, its delay of 1500 runs through 23
        // full pieces (1472 samples) and ends 28 samples into the next, so the delay must count
        // down correctly across pieces.
        p.send({on(45, 100, 1500), on(57, 100, 10)});
        std::vector<float> all;
        for (int b = 0; b < 6; ++b) {
            const auto block = p.render(3000);
            all.insert(all.end(), block.begin(), block.end());
        }
        return all;
    };
    // The reference's block size of 4096 exceeds the 3000 frames of each call. The others must
    // split the calls or manage without an accepted size.
    Plugin reference, small, unset, refusedZero, refusedNegative;
    const auto expected = session(reference, true, 4096);
    EXPECT_EQ(session(small, true, 64), expected);
    EXPECT_EQ(session(unset, false, 0), expected);
    EXPECT_EQ(session(refusedZero, true, 0), expected);
    EXPECT_EQ(session(refusedNegative, true, -5), expected);
}

TEST(InstrumentBlocks, EmptyOrBrokenCallsChangeNothing) {
    Host host;
    Plugin plugin;
    plugin.prepare(44100.0f, 64);
    plugin.send({on(60, 100, 30)});
    // Different fill values for the two channels show a write to either one, and a copy from one
    // to the other.
    std::vector<float> left(64, 5.0f), right(64, 6.0f);
    float* outputs[2] = {left.data(), right.data()};
    for (int frames : {0, -1, -64})
        plugin.effect()->processReplacing(plugin.effect(), nullptr, outputs, frames);
    plugin.effect()->processReplacing(plugin.effect(), nullptr, nullptr, 64);
    float* noLeft[2] = {nullptr, right.data()};
    plugin.effect()->processReplacing(plugin.effect(), nullptr, noLeft, 64);
    EXPECT_EQ(left, std::vector<float>(64, 5.0f));
    EXPECT_EQ(right, std::vector<float>(64, 6.0f));
    // The start delay is unchanged, so the refused calls let no time pass for a waiting note
    // either.
    EXPECT_EQ(instance(plugin).voice(15).startDelay, 30);
}

TEST(InstrumentRates, EachInstancePlaysAtItsOwnRate) {
    Host host;
    Plugin a, b, c;
    a.prepare(44100.0f, 64);
    b.prepare(48000.0f, 64);
    c.prepare(44100.0f, 64);
    // Instances at the same rate share one bank, compared here by pointer, while another rate gets
    // its own.
    EXPECT_EQ(instance(a).currentBank(), instance(c).currentBank());
    EXPECT_NE(instance(a).currentBank(), instance(b).currentBank());
    EXPECT_EQ(instance(a).currentBank()->sampleRate(), 44100.0f);
    a.send({on(69)});
    // Note 69 is 440 Hz, so the increment is about 40.87 at 44100 and 37.55 at 48000. The formula
    // is worked out in double and rounded once to float, because the comparison is exact.
    EXPECT_EQ(instance(a).voice(15).osc2.increment, float(440.0 * 4096.0 / 44100.0));
    b.send({on(69)});
    EXPECT_EQ(instance(b).voice(15).osc2.increment, float(440.0 * 4096.0 / 48000.0));
}

TEST(InstrumentRates, NewRateReachesOscillatorTwoAtTheNextNote) {
    Host host;
    Plugin plugin;
    plugin.prepare(44100.0f, 64);
    plugin.send({on(69)});
    plugin.render(64);
    plugin.dispatch(vst::effMainsChanged, 0, 0);
    plugin.dispatch(vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    plugin.dispatch(vst::effMainsChanged, 0, 1);
    const SynthVoice& sounding = instance(plugin).voice(15);
    // Oscillator 2 gets its increment when a note starts, so the sounding voice keeps the old one,
    // while oscillator 1 and the envelope take the new rate at once.
    EXPECT_EQ(sounding.osc2.increment, float(440.0 * 4096.0 / 44100.0));
    EXPECT_EQ(sounding.osc1.sampleRate, 48000.0f);
    EXPECT_EQ(sounding.envelope.sampleRate, 48000.0f);
    // Voice 15 is still busy, so this note lands on voice 14 and gets its increment from the new
    // rate.
    plugin.send({on(69)});
    EXPECT_EQ(instance(plugin).voice(14).osc2.increment, float(440.0 * 4096.0 / 48000.0));
}

TEST(InstrumentRates, BeforeAnyRateOscillatorTwoIsSilent) {
    Host host;
    Plugin plugin;
    plugin.dispatch(vst::effSetBlockSize, 0, 256);
    plugin.setParameter(2, 0.0f);  // oscillator 1 off: only oscillator 2 could sound
    plugin.send({on(60, 127)});
    for (int b = 0; b < 4; ++b) EXPECT_TRUE(silent(plugin.render(256)));
}

}  // namespace
}  // namespace testhost
