// General MIDI program names: every query through the dispatcher, with the host's
// records filled with sentinel bytes so that every field written, and every field left as
// the host passed it, shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "TestHost.h"

namespace testhost {
namespace {

using namespace vst;

// The two ends of the 32-bit range show whether an index or channel is range-tested before it is
// used to look anything up.
constexpr VstInt32 kInt32Max = std::numeric_limits<VstInt32>::max();
constexpr VstInt32 kInt32Min = std::numeric_limits<VstInt32>::min();
// Channels are counted from zero here, so this is the one musicians call channel 10, the General
// MIDI percussion channel.
constexpr VstInt32 kDrums = 9;

// The General MIDI Level 1 program names, written out here independently of the plug-in's table.
const char* const kGmNames[128] = {
    // 0 to 7
    "Acoustic Grand Piano",
    "Bright Acoustic Piano",
    "Electric Grand Piano",
    "Honky-tonk Piano",
    "Electric Piano 1",
    "Electric Piano 2",
    "Harpsichord",
    "Clavi",
    // 8 to 15
    "Celesta",
    "Glockenspiel",
    "Music Box",
    "Vibraphone",
    "Marimba",
    "Xylophone",
    "Tubular Bells",
    "Dulcimer",
    // 16 to 23
    "Drawbar Organ",
    "Percussive Organ",
    "Rock Organ",
    "Church Organ",
    "Reed Organ",
    "Accordion",
    "Harmonica",
    "Tango Accordion",
    // 24 to 31
    "Acoustic Guitar (nylon)",
    "Acoustic Guitar (steel)",
    "Electric Guitar (jazz)",
    "Electric Guitar (clean)",
    "Electric Guitar (muted)",
    "Overdriven Guitar",
    "Distortion Guitar",
    "Guitar harmonics",
    // 32 to 39
    "Acoustic Bass",
    "Electric Bass (finger)",
    "Electric Bass (pick)",
    "Fretless Bass",
    "Slap Bass 1",
    "Slap Bass 2",
    "Synth Bass 1",
    "Synth Bass 2",
    // 40 to 47
    "Violin",
    "Viola",
    "Cello",
    "Contrabass",
    "Tremolo Strings",
    "Pizzicato Strings",
    "Orchestral Harp",
    "Timpani",
    // 48 to 55
    "String Ensemble 1",
    "String Ensemble 2",
    "SynthStrings 1",
    "SynthStrings 2",
    "Choir Aahs",
    "Voice Oohs",
    "Synth Voice",
    "Orchestra Hit",
    // 56 to 63
    "Trumpet",
    "Trombone",
    "Tuba",
    "Muted Trumpet",
    "French Horn",
    "Brass Section",
    "SynthBrass 1",
    "SynthBrass 2",
    // 64 to 71
    "Soprano Sax",
    "Alto Sax",
    "Tenor Sax",
    "Baritone Sax",
    "Oboe",
    "English Horn",
    "Bassoon",
    "Clarinet",
    // 72 to 79
    "Piccolo",
    "Flute",
    "Recorder",
    "Pan Flute",
    "Blown Bottle",
    "Shakuhachi",
    "Whistle",
    "Ocarina",
    // 80 to 87
    "Lead 1 (square)",
    "Lead 2 (sawtooth)",
    "Lead 3 (calliope)",
    "Lead 4 (chiff)",
    "Lead 5 (charang)",
    "Lead 6 (voice)",
    "Lead 7 (fifths)",
    "Lead 8 (bass + lead)",
    // 88 to 95
    "Pad 1 (new age)",
    "Pad 2 (warm)",
    "Pad 3 (polysynth)",
    "Pad 4 (choir)",
    "Pad 5 (bowed)",
    "Pad 6 (metallic)",
    "Pad 7 (halo)",
    "Pad 8 (sweep)",
    // 96 to 103
    "FX 1 (rain)",
    "FX 2 (soundtrack)",
    "FX 3 (crystal)",
    "FX 4 (atmosphere)",
    "FX 5 (brightness)",
    "FX 6 (goblins)",
    "FX 7 (echoes)",
    "FX 8 (sci-fi)",
    // 104 to 111
    "Sitar",
    "Banjo",
    "Shamisen",
    "Koto",
    "Kalimba",
    "Bag pipe",
    "Fiddle",
    "Shanai",
    // 112 to 119
    "Tinkle Bell",
    "Agogo",
    "Steel Drums",
    "Woodblock",
    "Taiko Drum",
    "Melodic Tom",
    "Synth Drum",
    "Reverse Cymbal",
    // 120 to 127
    "Guitar Fret Noise",
    "Breath Noise",
    "Seashore",
    "Bird Tweet",
    "Telephone Ring",
    "Helicopter",
    "Applause",
    "Gunshot",
};

// The category table: name and programs first to last (none for "DrumSets").
struct Category {
    const char* name;
    // Both ends are inclusive. An entry whose first lies above its last holds no program, so the
    // search in categoryOf can't land on it.
    int first, last;
};

// A row's position is the category index the plug-in reports. The groups are not all of eight:
// Piano stops at 6, so program 7, "Clavi", falls under Percussion.
const Category kCategories[17] = {
    {"Piano", 0, 6},
    {"Percussion", 7, 15},
    {"Organ", 16, 23},
    {"Guitar", 24, 31},
    {"Bass", 32, 39},
    {"Strings", 40, 47},
    {"Ensemble", 48, 55},
    {"Brass", 56, 63},
    {"Reed", 64, 71},
    {"Pipe", 72, 79},
    {"Synth Lead", 80, 87},
    {"SynthPad", 88, 95},
    {"Synth Effects", 96, 103},
    {"Ethnic", 104, 111},
    {"Percussive", 112, 119},
    {"Effects", 120, 127},
    {"DrumSets", 1, 0},
};

// Returns the first row whose range holds the program, or -1 if none does. Program 7 fails 0 to 6,
// then matches 7 to 15 and gives 1.
VstInt32 categoryOf(int program) {
    for (VstInt32 c = 0; c < 17; ++c)
        if (kCategories[c].first <= program && program <= kCategories[c].last) return c;
    return -1;
}

// The record as the host passed it, with every byte kSentinel but the fields it sets.
MidiProgramName programQuery(VstInt32 program) {
    // Sentinel bytes in the other fields let a comparison tell a field the plug-in wrote from one
    // it left alone. Building the expected record from the same query keeps the two alike where
    // nothing is written.
    auto record = sentinelRecord<MidiProgramName>();
    record.thisProgramIndex = program;
    return record;
}

// What fillMidiProgramName leaves in a record that came in as `record`.
MidiProgramName filled(MidiProgramName record, const std::string& name, int midiProgram,
                       VstInt32 category) {
    // The whole field is cleared before the text goes in, so a comparison also demands zeros after
    // the name, not merely a terminator. The copy is unchecked: the name must be shorter than the
    // field.
    std::memset(record.name, 0, sizeof record.name);
    std::memcpy(record.name, name.data(), name.size());
    record.midiProgram = char(midiProgram);
    // Minus one in both bank bytes means no bank is given. The cast to char makes the byte 0xFF
    // whether plain char is signed or not.
    record.midiBankMsb = char(-1);
    record.midiBankLsb = char(-1);
    record.reserved = 0;
    record.parentCategoryIndex = category;
    record.flags = 0;
    return record;
}

std::string describe(const MidiProgramName& r) {
    // The search for the terminator stops at the end of the field, so a record still full of
    // sentinels can be printed without reading past the name. The byte fields go through int to
    // print as numbers, not characters.
    return "{" + std::to_string(r.thisProgramIndex) + ", \"" +
           std::string(r.name, std::find(r.name, r.name + sizeof r.name, 0)) + "\", " +
           std::to_string(int(r.midiProgram)) + ", " + std::to_string(int(r.midiBankMsb)) + ", " +
           std::to_string(int(r.midiBankLsb)) + ", " + std::to_string(int(r.reserved)) + ", " +
           std::to_string(r.parentCategoryIndex) + ", " + std::to_string(r.flags) + "}";
}

class MidiNames : public ::testing::Test {
  protected:
    // The host comes first so that it outlives the instance. The fixture sets no sample rate or
    // block size, so the name queries must be answered without them.
    Host host;
    Plugin plugin;
};

// ---- The tables themselves ----

TEST(GmTables, CategoriesCoverEveryProgramOnce) {
    // A gap between two ranges would make categoryOf return -1, and the expected records built
    // from it would then be wrong, so the table is checked before it is relied on.
    for (int p = 0; p < 128; ++p) EXPECT_NE(categoryOf(p), -1) << p;
    EXPECT_EQ(categoryOf(7), 1);
    EXPECT_EQ(categoryOf(127), 15);
}

// ---- getMidiProgramName ----

TEST_F(MidiNames, ProgramNameTheSpecCases) {
    auto record = programQuery(0);
    // The result is the number of programs on the channel, not the program asked for, so programs
    // 0, 7 and 127 all give 128.
    EXPECT_EQ(plugin.dispatch(effGetMidiProgramName, 0, 0, &record), 128);
    EXPECT_TRUE(boundedText(record.name, sizeof record.name, "Acoustic Grand Piano", 63));
    EXPECT_EQ(record.midiProgram, 0);
    EXPECT_EQ(record.parentCategoryIndex, 0);
    // The record's bytes are plain char, unsigned on some processors: the byte is 0xFF.
    EXPECT_EQ(int8_t(record.midiBankMsb), -1);
    EXPECT_EQ(int8_t(record.midiBankLsb), -1);
    EXPECT_EQ(record.reserved, 0);
    EXPECT_EQ(record.flags, 0);
    // The index is the host's input to this query and comes back unchanged, unlike in the query
    // for the current program, which writes it.
    EXPECT_EQ(record.thisProgramIndex, 0);

    // Program 7 is the first past the Piano group, where dividing by eight would still give
    // category 0.
    record = programQuery(7);
    EXPECT_EQ(plugin.dispatch(effGetMidiProgramName, 0, 0, &record), 128);
    EXPECT_TRUE(boundedText(record.name, sizeof record.name, "Clavi", 63));
    EXPECT_EQ(record.parentCategoryIndex, 1);

    record = programQuery(127);
    EXPECT_EQ(plugin.dispatch(effGetMidiProgramName, 0, 0, &record), 128);
    EXPECT_TRUE(boundedText(record.name, sizeof record.name, "Gunshot", 63));
    EXPECT_EQ(record.midiProgram, 127);
    EXPECT_EQ(record.parentCategoryIndex, 15);
}

TEST_F(MidiNames, ProgramNameOnEveryChannelAndProgram) {
    for (VstInt32 channel = 0; channel < 16; ++channel)
        for (VstInt32 program = 0; program < 128; ++program) {
            auto record = programQuery(program);
            const VstIntPtr result = plugin.dispatch(effGetMidiProgramName, channel, 0, &record);
            // The drum channel has a single program, so any index from 0 to 127 gets "Standard"
            // with MIDI program 0 and category 0, while thisProgramIndex keeps the number asked
            // for. Program 40 there gives 40 in the index and 0 in midiProgram.
            const MidiProgramName expected = channel == kDrums
                                                 ? filled(programQuery(program), "Standard", 0, 0)
                                                 : filled(programQuery(program), kGmNames[program],
                                                          program, categoryOf(program));
            EXPECT_EQ(result, channel == kDrums ? 1 : 128) << channel << "/" << program;
            EXPECT_TRUE(sameBytes(record, expected))
                << "channel " << channel << ", program " << program << ": " << describe(record)
                << ", expected " << describe(expected);
        }
}

TEST_F(MidiNames, ProgramNameHasNoChannelRangeTest) {
    // Just channel 9 is treated specially. Any other number, even a negative one, is answered like
    // a melodic channel, so a range test added here would change what hosts see.
    for (VstInt32 channel : {16, 17, -1, 100, kInt32Max, kInt32Min})
        for (VstInt32 program : {0, 7, 64, 127}) {
            auto record = programQuery(program);
            EXPECT_EQ(plugin.dispatch(effGetMidiProgramName, channel, 0, &record), 128)
                << channel << "/" << program;
            EXPECT_TRUE(sameBytes(record, filled(programQuery(program), kGmNames[program], program,
                                                 categoryOf(program))))
                << "channel " << channel << ", program " << program << ": " << describe(record);
        }
}

TEST_F(MidiNames, ProgramNameOutsideZeroTo127LeavesTheRecord) {
    // The program's range test applies on the drum channel too: 127 is answered there but 128 is
    // refused, although the channel reports one program in total.
    for (VstInt32 channel : {0, 1, kDrums, 15, 16, -1})
        for (VstInt32 program : {128, -1, 129, 255, 1000, kInt32Max, kInt32Min}) {
            auto record = programQuery(program);
            EXPECT_EQ(plugin.dispatch(effGetMidiProgramName, channel, 0, &record), 0)
                << channel << "/" << program;
            // Comparing with a fresh query proves that a refused call wrote nothing, not even a
            // cleared name.
            EXPECT_TRUE(sameBytes(record, programQuery(program))) << channel << "/" << program;
        }
}

TEST_F(MidiNames, ProgramNameWithoutARecordIsZero) {
    // A null record gives 0 on the melodic, drum and out-of-range channels alike, so the pointer
    // has to be tested ahead of any write.
    for (VstInt32 channel : {0, kDrums, 16})
        EXPECT_EQ(plugin.dispatch(effGetMidiProgramName, channel, 0, nullptr), 0) << channel;
}

// ---- getCurrentMidiProgram ----

TEST_F(MidiNames, CurrentProgramOfEveryChannelIsItsNumber) {
    for (VstInt32 channel = 0; channel < 16; ++channel) {
        auto record = programQuery(77);  // the host's value is overwritten
        EXPECT_EQ(plugin.dispatch(effGetCurrentMidiProgram, channel, 0, &record), channel);
        // The expected record starts from the channel number because this query writes
        // thisProgramIndex itself. On the drum channel the index becomes 9 while midiProgram stays
        // 0, so the two fields differ there.
        const MidiProgramName expected =
            channel == kDrums
                ? filled(programQuery(kDrums), "Standard", 0, 0)
                : filled(programQuery(channel), kGmNames[channel], channel, categoryOf(channel));
        EXPECT_TRUE(sameBytes(record, expected))
            << "channel " << channel << ": " << describe(record) << ", expected "
            << describe(expected);
    }
}

TEST_F(MidiNames, CurrentProgramTheSpecCases) {
    auto record = programQuery(0);
    EXPECT_EQ(plugin.dispatch(effGetCurrentMidiProgram, 3, 0, &record), 3);
    EXPECT_EQ(record.thisProgramIndex, 3);
    EXPECT_TRUE(boundedText(record.name, sizeof record.name, "Honky-tonk Piano", 63));
    EXPECT_EQ(record.parentCategoryIndex, 0);

    record = programQuery(0);
    // The returned value is the channel's program number, 9, even though the name and MIDI program
    // describe the single drum program.
    EXPECT_EQ(plugin.dispatch(effGetCurrentMidiProgram, kDrums, 0, &record), 9);
    EXPECT_EQ(record.thisProgramIndex, 9);
    EXPECT_TRUE(boundedText(record.name, sizeof record.name, "Standard", 63));
    EXPECT_EQ(record.midiProgram, 0);
    EXPECT_EQ(record.parentCategoryIndex, 0);
}

TEST_F(MidiNames, CurrentProgramOutsideTheSixteenChannelsIsMinusOne) {
    // This query does test the channel's range, unlike the program name query. Failure is -1
    // because 0 is a real answer, the program of channel 0.
    for (VstInt32 channel : {16, -1, 17, 100, kInt32Max, kInt32Min}) {
        auto record = programQuery(5);
        EXPECT_EQ(plugin.dispatch(effGetCurrentMidiProgram, channel, 0, &record), -1) << channel;
        EXPECT_TRUE(sameBytes(record, programQuery(5))) << channel;
    }
    // Without a record even a valid channel gives -1: channel 3 would otherwise return 3.
    for (VstInt32 channel : {0, 3, kDrums, 15, 16, -1})
        EXPECT_EQ(plugin.dispatch(effGetCurrentMidiProgram, channel, 0, nullptr), -1) << channel;
}

TEST_F(MidiNames, ProgramChangesChangeNoAnswer) {
    plugin.prepare(44100.0f, 64);
    // Program changes on channels 3, 9 and 0, followed by a change of the plug-in's own program,
    // must leave the reported programs alone. Channel 3 still answers 3, not 40.
    plugin.send({{0xC3, 40, 0, 0}, {0xC9, 5, 0, 0}, {0xC0, 127, 0, 0}});
    plugin.dispatch(effSetProgram, 0, 12);
    for (VstInt32 channel = 0; channel < 16; ++channel) {
        auto record = programQuery(0);
        EXPECT_EQ(plugin.dispatch(effGetCurrentMidiProgram, channel, 0, &record), channel);
    }
}

// ---- getMidiProgramCategory ----

MidiProgramCategory categoryQuery(VstInt32 index) {
    // Works like programQuery: the index is the one field the host sets, and the sentinels
    // elsewhere show what the call writes.
    auto record = sentinelRecord<MidiProgramCategory>();
    record.thisCategoryIndex = index;
    return record;
}

TEST_F(MidiNames, CategoryNamesOnEveryChannel) {
    for (VstInt32 channel = 0; channel < 16; ++channel)
        for (VstInt32 index = -1; index <= 17; ++index) {
            auto record = categoryQuery(index);
            const VstIntPtr result =
                plugin.dispatch(effGetMidiProgramCategory, channel, 0, &record);
            // The count is returned even for an index that names no category, where a program name
            // query would return 0. A host has to look at the name to tell that the index was out
            // of range.
            EXPECT_EQ(result, channel == kDrums ? 1 : 17) << channel << "/" << index;
            EXPECT_EQ(record.thisCategoryIndex, index);
            // Minus one marks a category without a parent. It is written for indexes out of range
            // too, so such a call still fills the record, with an empty name.
            EXPECT_EQ(record.parentCategoryIndex, -1) << channel << "/" << index;
            EXPECT_EQ(record.flags, 0) << channel << "/" << index;
            // The drum channel has one category and gives its name for any index, with no range
            // test.
            if (channel == kDrums)
                EXPECT_TRUE(boundedText(record.name, sizeof record.name, "Drums", 63)) << index;
            else if (index >= 0 && index <= 16)
                EXPECT_TRUE(
                    boundedText(record.name, sizeof record.name, kCategories[index].name, 63))
                    << channel << "/" << index;
            else
                EXPECT_EQ(record.name[0], 0) << channel << "/" << index;
        }
}

TEST_F(MidiNames, CategoryTheSpecCasesAndFarIndexes) {
    auto record = categoryQuery(16);
    EXPECT_EQ(plugin.dispatch(effGetMidiProgramCategory, 0, 0, &record), 17);
    EXPECT_TRUE(boundedText(record.name, sizeof record.name, "DrumSets", 63));
    for (VstInt32 index : {17, 100, kInt32Max, kInt32Min, -1}) {
        record = categoryQuery(index);
        EXPECT_EQ(plugin.dispatch(effGetMidiProgramCategory, 0, 0, &record), 17) << index;
        EXPECT_EQ(record.name[0], 0) << index;
        EXPECT_EQ(record.parentCategoryIndex, -1);
        EXPECT_EQ(record.flags, 0);
        // The call before this wrote into the record, so it is built anew. Otherwise leftovers
        // could pass for fields written by the drum channel's answer.
        record = categoryQuery(index);
        EXPECT_EQ(plugin.dispatch(effGetMidiProgramCategory, kDrums, 0, &record), 1) << index;
        EXPECT_TRUE(boundedText(record.name, sizeof record.name, "Drums", 63)) << index;
    }
    // No channel range test: every channel but 9 has the 17 categories.
    for (VstInt32 channel : {16, -1, 100}) {
        record = categoryQuery(2);
        EXPECT_EQ(plugin.dispatch(effGetMidiProgramCategory, channel, 0, &record), 17) << channel;
        EXPECT_TRUE(boundedText(record.name, sizeof record.name, "Organ", 63)) << channel;
    }
    // A null record gives 0 here rather than the count, so a host can't learn the number of
    // categories without passing a record.
    for (VstInt32 channel : {0, kDrums})
        EXPECT_EQ(plugin.dispatch(effGetMidiProgramCategory, channel, 0, nullptr), 0) << channel;
}

// ---- hasMidiProgramsChanged and getMidiKeyName ----

TEST_F(MidiNames, ProgramsNeverChange) {
    for (VstInt32 channel = -1; channel <= 16; ++channel) {
        // The call is given a real buffer so that a stray write would show. The channels run from
        // -1 to 16, one past each end of the valid range.
        std::vector<char> buffer = sentinelBuffer(64);
        EXPECT_EQ(plugin.dispatch(effHasMidiProgramsChanged, channel, 0, buffer.data()), 0)
            << channel;
        EXPECT_TRUE(untouched(buffer)) << channel;
    }
}

TEST_F(MidiNames, NoKeyHasAName) {
    for (VstInt32 channel = -1; channel <= 16; ++channel)
        for (VstInt32 key : {0, 36, 60, 127}) {
            auto record = sentinelRecord<MidiKeyName>();
            record.thisProgramIndex = channel == kDrums ? 0 : 5;
            record.thisKeyNumber = key;
            // Copied from the query before the call, then changed in the three places the call is
            // expected to write: the first byte of the name, reserved and flags.
            auto expected = record;
            expected.keyName[0] = 0;
            expected.reserved = 0;
            expected.flags = 0;
            // Zero says the key has no name, yet the record is still written: the name is made
            // empty, so a host that ignores the result finds no stale text.
            EXPECT_EQ(plugin.dispatch(effGetMidiKeyName, channel, 0, &record), 0)
                << channel << "/" << key;
            // Only the first byte of keyName is fixed; every other field is as it was passed.
            std::memcpy(expected.keyName + 1, record.keyName + 1, sizeof record.keyName - 1);
            EXPECT_TRUE(sameBytes(record, expected)) << channel << "/" << key;
            EXPECT_EQ(record.thisKeyNumber, key);
        }
    for (VstInt32 channel : {0, kDrums})
        EXPECT_EQ(plugin.dispatch(effGetMidiKeyName, channel, 0, nullptr), 0) << channel;
}

TEST_F(MidiNames, AnnouncedThroughCanDo) {
    // A writable array because the dispatcher's pointer argument is not const, so a string literal
    // could not be passed directly.
    char text[] = "midiProgramNames";
    EXPECT_EQ(plugin.dispatch(effCanDo, 0, 0, text), 1);
}

}  // namespace
}  // namespace testhost
