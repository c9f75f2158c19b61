// The LV2 instrument as a host sees it: its description through lilv, and its output against
// the VST 2.4 plug-in's for the same events, values and block boundaries, byte for byte.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Lv2Host.h"
#include "Lv2Instrument.h"
#include "Parameters.h"
#include "SynthProgram.h"
#include "TestHost.h"

namespace {

using corvane::kParameterCount;
using corvane::kParameters;
using corvane::lv2::kFirstParameterPort;
using corvane::lv2::kPortCount;
using lv2host::Instance;
using lv2host::world;
using testhost::bitsOf;
using testhost::Midi;

// Checks the plug-in's lilv description, its rendered sound and its direct descriptor calls. The
// sound tests mostly go through Pair, which feeds a VST instance and an LV2 instance the same
// values and events and compares both channels bit by bit. Both keep their state from block to
// block, so a step that reaches only one side can show up much later; where a test feeds them
// differently, the difference is meant to have no effect. playSession drives a Pair with seeded
// random input, while the other tests write their blocks by hand.
std::string nodeText(const LilvNode* node) {
    return node != nullptr ? lilv_node_as_string(node) : std::string("(none)");
}

// What every new program of the VST 2.4 plug-in holds.
float programDefault(int parameter) {
    const corvane::SynthProgram program;
    return program.values.get(parameter);
}

TEST(Lv2Description, LilvFindsAnInstrumentWithItsPortsAndOnlyTheMapRequired) {
    const LilvPlugin* plugin = world().plugin();
    ASSERT_NE(plugin, nullptr) << "no " << corvane::lv2::kPluginUri << " in " CORVANE_LV2_BUNDLE;
    EXPECT_TRUE(lilv_plugin_verify(plugin));
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_EQ(nodeText(name), "Corvane");
    lilv_node_free(name);
    // The class and its URI belong to lilv and are not freed, unlike the name above, which is the
    // caller's.
    EXPECT_EQ(nodeText(lilv_plugin_class_get_uri(lilv_plugin_get_class(plugin))),
              LV2_CORE__InstrumentPlugin);

    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    // The options feature must not be listed as required, since Instance offers none when its
    // block length is 0.
    ASSERT_EQ(lilv_nodes_size(required), 1u);
    EXPECT_EQ(nodeText(lilv_nodes_get(required, lilv_nodes_begin(required))), LV2_URID__map);
    lilv_nodes_free(required);

    // This has to stop the test on a mismatch: lilv writes one range value per port into the
    // vectors below, which hold kPortCount elements.
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), uint32_t(kPortCount));
    LilvNode* input = world().uri(LV2_CORE__InputPort);
    LilvNode* output = world().uri(LV2_CORE__OutputPort);
    LilvNode* audio = world().uri(LV2_CORE__AudioPort);
    LilvNode* control = world().uri(LV2_CORE__ControlPort);
    LilvNode* atomPort = world().uri(LV2_ATOM__AtomPort);
    LilvNode* midiEvent = world().uri(LV2_MIDI__MidiEvent);
    const LilvPort* midi = lilv_plugin_get_port_by_index(plugin, corvane::lv2::kMidiInPort);
    EXPECT_TRUE(lilv_port_is_a(plugin, midi, input) && lilv_port_is_a(plugin, midi, atomPort));
    EXPECT_TRUE(lilv_port_supports_event(plugin, midi, midiEvent));
    for (uint32_t port : {corvane::lv2::kOutput1Port, corvane::lv2::kOutput2Port}) {
        const LilvPort* out = lilv_plugin_get_port_by_index(plugin, port);
        EXPECT_TRUE(lilv_port_is_a(plugin, out, output) && lilv_port_is_a(plugin, out, audio))
            << "port " << port;
    }
    std::vector<float> minimum(kPortCount), maximum(kPortCount), initial(kPortCount);
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), initial.data());
    for (int p = 0; p < kParameterCount; ++p) {
        SCOPED_TRACE(kParameters[p].name);
        const uint32_t index = kFirstParameterPort + uint32_t(p);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
        EXPECT_TRUE(lilv_port_is_a(plugin, port, input) && lilv_port_is_a(plugin, port, control));
        LilvNode* portName = lilv_port_get_name(plugin, port);
        EXPECT_EQ(nodeText(portName), kParameters[p].name);  // in full: "Resonance"
        lilv_node_free(portName);
        // The very float of the default program, as a host parses it.
        EXPECT_EQ(bitsOf(initial[index]), bitsOf(programDefault(p)));
        EXPECT_EQ(minimum[index], 0.0f);
        EXPECT_EQ(maximum[index], 1.0f);
    }
    for (LilvNode* node : {input, output, audio, control, atomPort, midiEvent})
        lilv_node_free(node);
}

TEST(Lv2Description, ThePresetBasicHoldsTheDefaultProgram) {
    const LilvPlugin* plugin = world().plugin();
    ASSERT_NE(plugin, nullptr);
    LilvNode* presetClass = world().uri(LV2_PRESETS__Preset);
    LilvNode* label = world().uri(LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    ASSERT_EQ(lilv_nodes_size(presets), 1u);
    const LilvNode* preset = lilv_nodes_get(presets, lilv_nodes_begin(presets));
    // The preset's own data must be in the world before its label is looked up and its state is
    // built.
    lilv_world_load_resource(world().world(), preset);
    LilvNodes* labels = lilv_world_find_nodes(world().world(), preset, label, nullptr);
    ASSERT_EQ(lilv_nodes_size(labels), 1u);
    EXPECT_EQ(nodeText(lilv_nodes_get(labels, lilv_nodes_begin(labels))), "Basic");

    // The state expresses its value types as numbers of this map, so floatType has to come from
    // the same map to be comparable.
    lv2host::UridMap map;
    LilvState* state = lilv_state_new_from_world(world().world(), map.feature(), preset);
    ASSERT_NE(state, nullptr);
    struct Seen {
        LV2_URID floatType;
        std::vector<std::string> symbols;
        std::vector<float> values;
    } seen{map.map(LV2_ATOM__Float), {}, {}};
    // lilv takes a plain function pointer, so the lambda captures nothing and reaches seen through
    // the data argument. A failed ASSERT leaves only the lambda; that value is then not recorded,
    // and the count below is short as well.
    lilv_state_emit_port_values(
        state,
        [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
            auto* s = static_cast<Seen*>(data);
            ASSERT_EQ(type, s->floatType);
            ASSERT_EQ(size, sizeof(float));
            s->symbols.push_back(symbol);
            s->values.push_back(*static_cast<const float*>(value));
        },
        &seen);
    EXPECT_EQ(seen.symbols.size(), std::size_t(kParameterCount));
    // Values are matched by symbol, not by position, so the order in which the state emits them
    // does not matter.
    for (std::size_t i = 0; i < seen.symbols.size(); ++i) {
        LilvNode* symbol = lilv_new_string(world().world(), seen.symbols[i].c_str());
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
        lilv_node_free(symbol);
        ASSERT_NE(port, nullptr) << seen.symbols[i];
        // Both sides are made int before subtracting, so a port ahead of the first parameter gives
        // a negative p that the next check catches, not a huge unsigned number.
        const int p = int(lilv_port_get_index(plugin, port)) - int(kFirstParameterPort);
        ASSERT_TRUE(p >= 0 && p < kParameterCount) << seen.symbols[i];
        EXPECT_EQ(bitsOf(seen.values[i]), bitsOf(programDefault(p))) << seen.symbols[i];
    }
    lilv_state_free(state);
    lilv_nodes_free(labels);
    lilv_nodes_free(presets);
    lilv_node_free(label);
    lilv_node_free(presetClass);
}

// The same block through both plug-ins: output bytes of each channel must agree.
::testing::AssertionResult sameBytes(const std::vector<float>& lv2, const std::vector<float>& vst,
                                     const char* what) {
    if (lv2.size() != vst.size())
        return ::testing::AssertionFailure()
               << what << ": " << lv2.size() << " frames, not " << vst.size();
    // Comparing bits is stricter than comparing floats for zeros, as 0.0 and -0.0 differ, and it
    // lets two NaNs with equal bits agree. The first differing frame is reported.
    for (std::size_t k = 0; k < lv2.size(); ++k)
        if (bitsOf(lv2[k]) != bitsOf(vst[k]))
            return ::testing::AssertionFailure()
                   << what << " frame " << k << ": LV2 " << lv2[k] << ", VST " << vst[k];
    return ::testing::AssertionSuccess();
}

// One VST 2.4 instance and one LV2 instance, fed alike block by block.
struct Pair {
    // An lv2BlockLength of 0 creates the LV2 instance without the options feature; the VST side is
    // told its block size in any case.
    Pair(float rate, int vstBlockSize, int lv2BlockLength) : lv2(rate, lv2BlockLength) {
        vst.prepare(rate, vstBlockSize);
    }

    // The VST side gets the value by a call, the LV2 side through the float its control port is
    // connected to, which counts from the next run.
    void set(int parameter, float value) {
        vst.setParameter(parameter, value);
        lv2.control(parameter) = value;
    }

    // midi goes to both; the LV2 instance also gets extra, whatever its events hold.
    ::testing::AssertionResult block(int frames, const std::vector<Midi>& midi) {
        // These are appended to whatever the sequence already holds, so a caller can put LV2-only
        // events in first. The run inside compare() empties it again.
        for (const Midi& m : midi) lv2.events().midi(m.deltaFrames, {m.status, m.data1, m.data2});
        return compare(frames, midi);
    }

    // Runs the LV2 instance with the events already in its sequence, the VST one with midi.
    ::testing::AssertionResult compare(int frames, const std::vector<Midi>& midi) {
        // The events must be sent before rendering, as they belong to this block. Output 2 is
        // compared only when output 1 agrees, so the message names the first channel that differs.
        vst.send(midi);
        std::vector<float> vstRight;
        const std::vector<float> vstLeft = vst.render(frames, &vstRight);
        lv2.run(uint32_t(frames));
        auto left = sameBytes(lv2.left, vstLeft, "output 1");
        if (!left) return left;
        return sameBytes(lv2.right, vstRight, "output 2");
    }

    testhost::Host host;
    testhost::Plugin vst;
    Instance lv2;
};

// Random sessions in the manner of a sequencer: values in steps of 1/1024 (often an end),
// chords whose notes start anywhere in their block, held across blocks of changing length,
// released inside blocks, now and then all notes off; messages the instrument ignores and
// events of other types in between.
void playSession(Pair& pair, uint32_t seed, const std::vector<int>& blockLengths, int rounds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The seed fixes the session, so the one shown in the trace is enough to replay a failure with
    // the same build.
    std::mt19937 rng(seed);
    const LV2_URID floatType = pair.lv2.urids().map(LV2_ATOM__Float);
    // r runs from 0 to 1099. Below 1024 it becomes an exact fraction, so 512 gives 0.5; the 76
    // values from 1024 up give an exact end, so 1024 gives 0 and 1025 gives 1.
    auto value = [&] {
        const uint32_t r = rng() % 1100u;
        return r >= 1024u ? float(r % 2u) : float(r) / 1024.0f;
    };
    auto length = [&] { return blockLengths[rng() % blockLengths.size()]; };
    // Frames from 0 to frames - 1; frames must be above 0. Nothing sorts the results, so events
    // may reach both plug-ins out of time order.
    auto at = [&](int frames) { return int32_t(rng() % uint32_t(frames)); };
    int blockNumber = 0;
    auto block = [&](int frames, const std::vector<Midi>& midi) {
        // In about a third of the blocks the LV2 side alone gets a float event, ahead of the
        // notes. The outputs agree only if it is passed over and the notes behind it are still
        // found.
        if (rng() % 3u == 0) {
            const float noise = 0.5f;
            pair.lv2.events().add(at(frames), floatType, &noise, sizeof noise);
        }
        // A failed ASSERT here returns from this lambda only, which is why each call to it is
        // wrapped in ASSERT_NO_FATAL_FAILURE to end the session too.
        ASSERT_TRUE(pair.block(frames, midi)) << "block " << blockNumber;
        ++blockNumber;
    };
    for (int round = 0; round < rounds; ++round) {
        for (int p = 0; p < kParameterCount; ++p)
            if (rng() % 3u == 0) pair.set(p, value());
        int frames = length();
        // At most 16 notes, the pitch bend and one float event share a block. Each takes 24 bytes,
        // so 18 of them after the 16-byte header make 448, far below the default capacity of 8192.
        std::vector<Midi> notes;
        std::vector<uint8_t> keys;
        const int chord = 1 + int(rng() % 16u);
        for (int n = 0; n < chord; ++n) {
            // Keys run from 24 to 107 and may repeat within a chord. Velocity starts at 1, because
            // a note on with velocity 0 means note off in MIDI.
            keys.push_back(uint8_t(24 + rng() % 84u));
            notes.push_back(
                {uint8_t(0x90 | rng() % 16u), keys.back(), uint8_t(1 + rng() % 127u), at(frames)});
        }
        notes.push_back({0xE0, 0x00, 0x50, at(frames)});  // pitch bend: ignored by both
        ASSERT_NO_FATAL_FAILURE(block(frames, notes));
        // Between 0 and 5 further blocks pass before the release, with a parameter change ahead of
        // about one in four.
        const int held = int(rng() % 6u);
        for (int b = 0; b < held; ++b) {
            if (rng() % 4u == 0) pair.set(int(rng() % uint32_t(kParameterCount)), value());
            ASSERT_NO_FATAL_FAILURE(block(length(), {}));
        }
        // The release block has its own length, so it must be drawn before at() picks frames
        // inside it.
        frames = length();
        std::vector<Midi> offs;
        if (rng() % 5u == 0)
            offs.push_back({0xB0, 123, 0, at(frames)});
        else
            for (const uint8_t key : keys) offs.push_back({0x80, key, 64, at(frames)});
        ASSERT_NO_FATAL_FAILURE(block(frames, offs));
        // One more block without notes compares what still sounds after the release.
        ASSERT_NO_FATAL_FAILURE(block(length(), {}));
    }
}

TEST(Lv2Render, EqualsTheVstPluginByteForByte) {
    struct Case {
        float rate;
        int vstBlockSize, lv2BlockLength;  // 0: the LV2 host names none
        std::vector<int> blocks;
    };
    // In each case the longest block equals vstBlockSize, so the VST side is not asked for more
    // than it was prepared for. With blocks of 1 frame, all events fall on frame 0.
    const Case cases[] = {
        {44100.0f, 512, 512, {512}},
        {48000.0f, 2048, 0, {1, 17, 64, 300, 1024, 2048}},  // longer than the default scratch
        {96000.0f, 256, 256, {256, 255, 3}},
    };
    uint32_t seed = 20261224u;
    for (const Case& c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.rate));
        // The rate is fixed at construction, so each case needs a new pair; seed++ also gives each
        // its own session.
        Pair pair(c.rate, c.vstBlockSize, c.lv2BlockLength);
        ASSERT_TRUE(pair.lv2.valid());
        ASSERT_NO_FATAL_FAILURE(playSession(pair, seed++, c.blocks, 30));
    }
}

::testing::AssertionResult normalOrZero(const std::vector<float>& samples) {
    // Zeros of either sign pass the first test. NaN is unequal to 0 and so goes on to fpclassify,
    // which turns it away along with infinities and subnormals.
    for (std::size_t k = 0; k < samples.size(); ++k)
        if (samples[k] != 0.0f && std::fpclassify(samples[k]) != FP_NORMAL)
            return ::testing::AssertionFailure() << "frame " << k << ": " << samples[k];
    return ::testing::AssertionSuccess();
}

// The VST plug-in's recovery rules hold here too, since they live in the engine: nothing but
// normal floats and zeros leaves while a bad value is set, and once it is gone the instance
// plays as the VST one does.
TEST(Lv2Render, ValuesOutsideTheRangePlayAsInTheVstPlugin) {
    const float inf = std::numeric_limits<float>::infinity();
    // Values that are not finite, values far too large, and two just outside the range of 0 to 1.
    const float bad[] = {std::nanf(""), inf, -inf, 1e30f, -1e30f, 1.5f, -0.25f};
    for (int p = 0; p < kParameterCount; ++p) {
        SCOPED_TRACE(kParameters[p].name);
        // One pair per parameter takes all the bad values in turn, so each meets the state the one
        // before it left behind. The two notes make sure they act on sounding voices.
        Pair pair(44100.0f, 256, 256);
        ASSERT_TRUE(pair.block(256, {{0x90, 60, 100, 10}, {0x90, 67, 90, 200}}));
        for (const float value : bad) {
            pair.set(p, value);
            ASSERT_TRUE(pair.block(256, {})) << "value " << value;
            // Equality alone would also pass if both plug-ins put out the same NaN, so the samples
            // themselves are checked too.
            ASSERT_TRUE(normalOrZero(pair.lv2.left)) << "value " << value;
        }
        pair.set(p, programDefault(p));
        ASSERT_TRUE(pair.block(256, {{0x80, 60, 0, 0}, {0x80, 67, 0, 0}}));
        // 40 blocks of 256 are 10240 frames, about 0.23 seconds at this rate, before a new note
        // has to match again.
        for (int b = 0; b < 40; ++b) ASSERT_TRUE(pair.block(256, {}));
        ASSERT_TRUE(pair.block(256, {{0x90, 64, 127, 5}}));
    }
}

// Input a host should never send: each case is run against the VST events it must play as.
TEST(Lv2Render, BrokenEventsPlayAsTheirNearestSoundMeaningOrNotAtAll) {
    // Being constexpr, it can be used inside the lambdas below without a capture; they must stay
    // without captures to convert to the function pointer in Case.
    constexpr int kFrames = 256;
    struct Case {
        const char* what;
        void (*write)(lv2host::Sequence&, lv2host::UridMap&);
        std::vector<Midi> expected;
    };
    const Case cases[] = {
        {"a note past the block starts on its last frame",
         [](lv2host::Sequence& s, lv2host::UridMap&) {
             // Frame 296 of a block of 256 is expected on frame 255.
             s.midi(kFrames + 40, {0x90, 60, 100});
         },
         {{0x90, 60, 100, kFrames - 1}}},
        {"times far past the block or before it",
         [](lv2host::Sequence& s, lv2host::UridMap&) {
             // Cutting this time to 32 bits would make it -1 and move the note to the first frame;
             // it is expected on the last. Both negative times are expected on frame 0.
             s.midi(std::numeric_limits<int64_t>::max(), {0x90, 60, 100});
             s.midi(-5, {0x90, 64, 100});
             s.midi(std::numeric_limits<int64_t>::min(), {0x90, 67, 100});
         },
         {{0x90, 60, 100, kFrames - 1}, {0x90, 64, 100, 0}, {0x90, 67, 100, 0}}},
        {"unknown atom types and short messages are skipped",
         [](lv2host::Sequence& s, lv2host::UridMap& map) {
             const double d = 1.0;
             s.add(3, map.map(LV2_ATOM__Double), &d, sizeof d);
             // An event without a body is just its 16-byte header; add() copies nothing when the
             // size is 0, so the null body is fine.
             s.add(4, map.map("urn:example:unknown"), nullptr, 0);
             s.midi(5, {0x90, 61});  // no velocity
             s.midi(6, {});          // nothing
             // The events before this note are skipped one by one without ending the sequence, or
             // it would not be heard.
             s.midi(7, {0x90, 62, 80});
             s.midi(8, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});  // system exclusive
         },
         {{0x90, 62, 80, 7}}},
        {"an event whose size runs past the sequence ends it",
         [](lv2host::Sequence& s, lv2host::UridMap&) {
             s.midi(1, {0x90, 60, 100});
             // The size is changed after the event was added, so the third note is still written
             // in its proper place. It is not expected to play, since the way to it leads through
             // the broken size.
             s.midi(2, {0x90, 64, 100})->body.size = 1u << 30;
             s.midi(3, {0x90, 67, 100});
         },
         {{0x90, 60, 100, 1}}},
        {"a sequence too short for its own header holds nothing",
         [](lv2host::Sequence& s, lv2host::UridMap&) {
             s.midi(1, {0x90, 60, 100});
             // 4 bytes cannot hold the 8 bytes of unit and pad that come before the first event.
             s.atom()->atom.size = 4;
         },
         {}},
        {"a sequence cut inside an event header reads no further",
         [](lv2host::Sequence& s, lv2host::UridMap&) {
             s.midi(1, {0x90, 60, 100});
             s.midi(2, {0x90, 64, 100});
             // Two notes make 8 + 24 + 24 = 56 bytes. At 36, the body header and first event use
             // 32 and leave 4, too few for a 16-byte event header.
             s.atom()->atom.size -= 20;  // cuts the second event's header short
         },
         {{0x90, 60, 100, 1}}},
        {"the padding of the last event may be missing",
         [](lv2host::Sequence& s, lv2host::UridMap&) {
             s.midi(9, {0x90, 60, 100});
             // 32 - 5 leaves 27 bytes: 8 of body header, 16 of event header and the 3 of the
             // message, so the note is complete and must play.
             s.atom()->atom.size -= 5;  // 3 bytes of message, no padding
         },
         {{0x90, 60, 100, 9}}},
        {"something that is not a sequence plays nothing",
         [](lv2host::Sequence& s, lv2host::UridMap& map) {
             s.midi(1, {0x90, 60, 100});
             // The events stay intact; the type alone must keep them from being read.
             s.atom()->atom.type = map.map(LV2_ATOM__Chunk);
         },
         {}},
        {"times in beats start with the block",
         [](lv2host::Sequence& s, lv2host::UridMap& map) {
             s.midi(0, {0x90, 60, 100});
             s.atom()->body.unit = map.map(LV2_ATOM__beatTime);
             // Beats share their 8 bytes with frames. Read as a frame count, the bits of 0.75
             // would be a huge number and put the note on the last frame; frame 0 is expected.
             reinterpret_cast<LV2_Atom_Event*>(s.atom() + 1)->time.beats = 0.75;
         },
         {{0x90, 60, 100, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair pair(44100.0f, kFrames, kFrames);
        pair.set(corvane::kWave1, 0.7f);  // a sine beside the sawtooth: the notes sound
        c.write(pair.lv2.events(), pair.lv2.urids());
        // The sequence is already written, so compare() is used and the VST side gets only the
        // expected events.
        ASSERT_TRUE(pair.compare(kFrames, c.expected));
        // The run has cleared the sequence, which restores its type, size and unit, so these
        // blocks start from a sound one. They show whether a broken event left anything behind,
        // such as an extra note.
        for (int b = 0; b < 3; ++b) ASSERT_TRUE(pair.block(kFrames, {}));
    }
}

TEST(Lv2Render, UnconnectedPortsLeaveTheRestWorking) {
    Pair pair(44100.0f, 128, 128);
    pair.set(corvane::kWave1, 0.7f);
    ASSERT_TRUE(pair.block(128, {{0x90, 60, 100, 3}}));

    // No MIDI port: no events, the note plays on.
    pair.lv2.connect(corvane::lv2::kMidiInPort, nullptr);
    ASSERT_TRUE(pair.compare(128, {}));
    pair.lv2.connect(corvane::lv2::kMidiInPort, pair.lv2.events().atom());

    // A control port taken away keeps the value it had.
    pair.lv2.connect(kFirstParameterPort + corvane::kCutoff, nullptr);
    // Written to the LV2 side alone: the VST side keeps its old cutoff, so the outputs agree only
    // if this value is not read.
    pair.lv2.control(corvane::kCutoff) = 0.9f;  // unseen
    ASSERT_TRUE(pair.compare(128, {}));
    pair.lv2.connect(kFirstParameterPort + corvane::kCutoff, &pair.lv2.control(corvane::kCutoff));
    // Now that the port is connected again, both sides get the new cutoff and are level for the
    // blocks that follow.
    pair.set(corvane::kCutoff, 0.9f);

    // Output 1 missing: output 2 still carries the block.
    std::vector<float> vstRight;
    // Done by hand because compare() goes through run(), which would connect both outputs again.
    pair.vst.send({});
    pair.vst.render(128, &vstRight);
    // The filling of 7 would show up in the comparison if the plug-in left this buffer unwritten.
    std::vector<float> right(128, 7.0f);
    pair.lv2.connect(corvane::lv2::kOutput1Port, nullptr);
    pair.lv2.connect(corvane::lv2::kOutput2Port, right.data());
    pair.lv2.runAsConnected(128);
    EXPECT_TRUE(sameBytes(right, vstRight, "output 2"));

    // Neither output: the block is skipped, as a VST 2.4 host skips one it does not ask for.
    pair.lv2.connect(corvane::lv2::kOutput2Port, nullptr);
    // The VST side renders nothing to match this block, so the next comparison holds only if the
    // LV2 instance did not move on. run() then connects both outputs again.
    pair.lv2.runAsConnected(128);
    ASSERT_TRUE(pair.block(128, {{0x80, 60, 0, 0}}));
}

TEST(Lv2Instance, RefusesRatesWithoutAFloatAndHostsWithoutAMap) {
    // 1e300 is a finite double but beyond the range of float, so it must be refused like the zero,
    // negative and non-finite rates.
    const double rates[] = {0.0, -44100.0, std::nan(""), std::numeric_limits<double>::infinity(),
                            1e300};
    for (const double rate : rates) EXPECT_FALSE(Instance(rate).valid()) << rate;

    Instance good(44100.0);
    ASSERT_TRUE(good.valid());
    const LV2_Descriptor* descriptor = good.descriptor();
    const LV2_Feature* none[] = {nullptr};
    // The descriptor is called directly because Instance always offers a map. An empty feature
    // list and no list at all must both give no instance.
    EXPECT_EQ(descriptor->instantiate(descriptor, 44100.0, CORVANE_LV2_BUNDLE "/", none), nullptr);
    EXPECT_EQ(descriptor->instantiate(descriptor, 44100.0, CORVANE_LV2_BUNDLE "/", nullptr),
              nullptr);
    // Calls on no instance at all are ignored.
    descriptor->connect_port(nullptr, 0, nullptr);
    // Nothing is checked afterwards; the test passes if these calls return.
    descriptor->activate(nullptr);
    descriptor->run(nullptr, 64);
    descriptor->cleanup(nullptr);
}

TEST(Lv2Instance, ActivateStartsOverAsANewInstance) {
    // Plays 20 blocks of 300 frames, 0.125 seconds at 48000, and collects output 1. Key 60 is
    // released in block 12 and key 72 is not, so the instance is left in the middle of a sound.
    auto play = [](Instance& instance, std::vector<float>& out) {
        instance.control(corvane::kWave1) = 0.7f;
        instance.events().midi(5, {0x90, 60, 100});
        instance.events().midi(9, {0x90, 72, 60});
        for (int b = 0; b < 20; ++b) {
            if (b == 12) instance.events().midi(0, {0x80, 60, 0});
            instance.run(300);
            out.insert(out.end(), instance.left.begin(), instance.left.end());
        }
    };
    Instance used(48000.0, 300), fresh(48000.0, 300);
    std::vector<float> first, again, expected;
    used.activate();
    play(used, first);  // leaves a note sounding and the filter moving
    used.activate();
    play(used, again);
    fresh.activate();
    play(fresh, expected);
    // The second pass must match a new instance exactly, with no trace of the held note. Comparing
    // the first pass as well shows that two new instances agree, so a difference above comes from
    // the reuse.
    EXPECT_TRUE(sameBytes(again, expected, "after activate"));
    EXPECT_TRUE(sameBytes(first, expected, "the first run"));
}

}  // namespace
