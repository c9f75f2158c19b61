// Parameters and programs: the bounded copies and number texts on their
// own, then the eleven parameters, their texts and values, and the 128 programs, all through
// the record as a host reaches them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "TestHost.h"
#include "VstText.h"

namespace testhost {
namespace {

using namespace vst;

constexpr VstInt32 kInt32Max = std::numeric_limits<VstInt32>::max();
constexpr VstInt32 kInt32Min = std::numeric_limits<VstInt32>::min();
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kFloatMax = std::numeric_limits<float>::max();

float below(float x) {
    return std::nextafter(x, -kInf);
}

// ---- bounded copies ----

struct CopyCase {
    const char* source;
    // Counts characters without the terminating zero, so the destination needs maxLen + 1 bytes.
    VstInt32 maxLen;
    const char* text;
};

// The rows cover a source longer than the limit, one that fits it exactly ("Sawtooth" has 8
// characters), shorter ones, an empty one, and a limit of 0, which leaves only the terminator.
const CopyCase kCopies[] = {
    {"Resonance", 8, "Resonanc"},
    {"Sawtooth", 8, "Sawtooth"},
    {"abc", 8, "abc"},
    {"", 8, ""},
    {"abc", 0, ""},
    {"abcdef", 3, "abc"},
    {"Corv ", 63, "Corv "},
    {"Corvane", 32, "Corvane"},
    {"123456789012345678901234567890", 24, "123456789012345678901234"},
};

TEST(TextCopy, StrncpyWritesExactlyMaxLenPlusOneBytes) {
    for (const CopyCase& c : kCopies) {
        // Of the maxLen + 12 bytes, the text and its zero may take maxLen + 1. The other 11 are
        // there so that a write that goes too far lands inside the buffer and can be seen.
        std::vector<char> buffer = sentinelBuffer(std::size_t(c.maxLen) + 12);
        EXPECT_EQ(vst_strncpy(buffer.data(), c.source, c.maxLen), buffer.data());
        EXPECT_TRUE(boundedText(buffer, c.text, c.maxLen)) << c.source << " / " << c.maxLen;
    }
}

TEST(TextCopy, StrncpyWithoutADestinationWritesNothing) {
    // With no destination the result is null as well, since the function returns the pointer it
    // was given.
    EXPECT_EQ(vst_strncpy(nullptr, "abc", 8), nullptr);
    std::vector<char> buffer = sentinelBuffer(16);
    vst_strncpy(buffer.data(), nullptr, 8);  // a missing source copies as empty
    EXPECT_TRUE(boundedText(buffer, "", 8));
}

struct CatCase {
    const char* before;  // the text already in the destination
    const char* source;
    // Limits the joined text, not the part that is added.
    VstInt32 maxLen;
    const char* text;
};

// The limit is used up by what is already there: "0." holds 2 of 4 characters, so only "50" of
// "500000" fits. With a limit of 0 even the old text goes.
const CatCase kCats[] = {
    {"Corv ", "1", 63, "Corv 1"},
    {"abcdef", "ghij", 8, "abcdefgh"},
    {"abc", "", 8, "abc"},
    {"", "xyz", 8, "xyz"},
    {"", "", 8, ""},
    {"abcdefgh", "i", 8, "abcdefgh"},
    {"abcdefghij", "k", 8, "abcdefgh"},  // already over the limit: cut
    {"0.", "500000", 4, "0.50"},
    {"abc", "def", 0, ""},
};

TEST(TextCopy, StrncatAppendsAndCutsTheWholeToMaxLen) {
    for (const CatCase& c : kCats) {
        // The slack must also hold the old text whole, which may be longer than maxLen:
        // "abcdefghij" takes 11 bytes under a limit of 8.
        std::vector<char> buffer = sentinelBuffer(std::size_t(c.maxLen) + 24);
        std::memcpy(buffer.data(), c.before, std::strlen(c.before) + 1);
        // Taken after the old text is in place, because part of that text can lie beyond maxLen.
        // For "abcdefghij" cut to 8, byte 8 becomes the zero, while byte 9 must still be 'j' and
        // byte 10 the old terminator.
        const std::vector<char> was = buffer;
        EXPECT_EQ(vst_strncat(buffer.data(), c.source, c.maxLen), buffer.data());
        EXPECT_EQ(std::string(buffer.data()), c.text) << c.before << " + " << c.source;
        // Nothing beyond byte maxLen is written.
        for (std::size_t i = std::size_t(c.maxLen) + 1; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], was[i]) << c.before << " + " << c.source << ", byte " << i;
    }
}

TEST(TextCopy, StrncatOfAnUnterminatedTextStopsAtMaxLen) {
    // No zero anywhere in the 32 bytes, so a search for the end of the text that ignored the limit
    // would run out of the buffer. With a limit of 4, bytes 0 to 3 stay, byte 4 becomes the zero
    // and "y" finds no room.
    std::vector<char> buffer(32, 'x');
    vst_strncat(buffer.data(), "y", 4);
    EXPECT_EQ(std::string(buffer.data()), "xxxx");
    for (std::size_t i = 5; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 'x') << i;
    EXPECT_EQ(vst_strncat(nullptr, "y", 4), nullptr);
}

// ---- float2string and int2string ----

struct FloatCase {
    float value;
    VstInt32 maxLen;
    const char* text;
};

// Digits are cut, never rounded: 0.9f is really 0.89999998 and reads "0.899999". The "Huge!"
// limits follow from 8 places, a minus sign taking one of them, and do not move with maxLen:
// 1234.5 at a limit of 4 gives "1234", not "Huge!". The float just above -1000000 is -999999.9375,
// which must still read "-999999.". Negative zero has no sign, and a NaN reads as zero.
const FloatCase kFloats[] = {
    // The documented examples.
    {0.0f, 8, "0.000000"},
    {0.5f, 8, "0.500000"},
    {0.1f, 8, "0.100000"},
    {0.9f, 8, "0.899999"},
    {1.0f, 8, "1.000000"},
    {12.3f, 8, "12.30000"},
    {4410.0f, 8, "4410.000"},
    {11025.0f, 8, "11025.00"},
    {1234567.0f, 8, "1234567."},
    {-6.0f, 8, "-6.00000"},
    {-1234.5f, 8, "-1234.50"},
    {0.0000001f, 8, "0.000000"},
    {200000000.0f, 8, "Huge!"},
    // Its edge cases.
    {99999999.0f, 8, "Huge!"},
    {-10000000.0f, 8, "Huge!"},
    {0.5f, 4, "0.50"},
    // Signs, truncation and the eight places.
    {-0.0f, 8, "0.000000"},
    {-0.5f, 8, "-0.50000"},
    {-0.2f, 8, "-0.20000"},
    {1.5f, 8, "1.500000"},
    {100.0f, 8, "100.0000"},
    {1102.5f, 8, "1102.500"},
    {-1102.5f, 8, "-1102.50"},
    {std::numeric_limits<float>::denorm_min(), 8, "0.000000"},
    // The last values with room for their integer digits and the point.
    {9999999.0f, 8, "9999999."},
    {-999999.0f, 8, "-999999."},
    {below(-1000000.0f), 8, "Huge!"},
    {std::nextafter(-1000000.0f, 0.0f), 8, "-999999."},
    // Huge!: positive 10000000 and above, negative -1000000 and below, the infinities.
    {10000000.0f, 8, "Huge!"},
    {12345678.0f, 8, "Huge!"},
    {-1000000.0f, 8, "Huge!"},
    {-1234567.0f, 8, "Huge!"},
    {-9999999.0f, 8, "Huge!"},
    {kFloatMax, 8, "Huge!"},
    {-kFloatMax, 8, "Huge!"},
    {kInf, 8, "Huge!"},
    {-kInf, 8, "Huge!"},
    {kNaN, 8, "0.000000"},
    {-kNaN, 8, "0.000000"},
    // Shorter limits cut the text.
    {1234.5f, 4, "1234"},
    {-6.0f, 4, "-6.0"},
    {kInf, 4, "Huge"},
    {0.5f, 0, ""},
    {0.5f, 1, "0"},
    {12.3f, 2, "12"},
    {12.3f, 3, "12."},
};

TEST(NumberText, Float2stringTable) {
    for (const FloatCase& c : kFloats) {
        std::vector<char> buffer = sentinelBuffer(std::size_t(c.maxLen) + 12);
        float2string(c.value, buffer.data(), c.maxLen);
        // The failure message adds the bit pattern, as neighbouring floats and the two signs of
        // NaN can print alike.
        EXPECT_TRUE(boundedText(buffer, c.text, c.maxLen))
            << "float2string(" << c.value << " [0x" << std::hex << bitsOf(c.value) << std::dec
            << "], " << c.maxLen << ")";
    }
}

struct IntCase {
    VstInt32 value;
    VstInt32 maxLen;
    const char* text;
};

// The text is built from the front and cut at maxLen, so a long negative number loses its last
// digits: -12345678 reads "-1234567" at 8. The switch to "Huge!" depends on the value alone:
// -999999999 is whole at a limit of 10, while -1000000000 is "Huge!" even at 12.
const IntCase kInts[] = {
    // The documented examples and edge cases.
    {0, 8, "0"},
    {12, 8, "12"},
    {-3, 8, "-3"},
    {99999999, 8, "99999999"},
    {100000000, 8, "Huge!"},
    {-1, 8, "-1"},
    // Leading zeros skipped, inner zeros kept.
    {7, 8, "7"},
    {10, 8, "10"},
    {100, 8, "100"},
    {1000000, 8, "1000000"},
    {10000001, 8, "10000001"},
    {12345678, 8, "12345678"},
    {-12345678, 8, "-1234567"},
    {-99999999, 8, "-9999999"},
    {-100000000, 8, "-1000000"},
    {-999999999, 8, "-9999999"},
    {-999999999, 10, "-999999999"},
    // Huge!: 100000000 and above, -1000000000 and below.
    {123456789, 8, "Huge!"},
    {kInt32Max, 8, "Huge!"},
    {-1000000000, 8, "Huge!"},
    {-1000000000, 12, "Huge!"},
    {kInt32Min, 8, "Huge!"},
    // Other limits.
    {12345, 4, "1234"},
    {-123, 4, "-123"},
    {-1234, 4, "-123"},
    {2, 10, "2"},
    {5, 0, ""},
    {kInt32Max, 3, "Hug"},
};

TEST(NumberText, Int2stringTable) {
    for (const IntCase& c : kInts) {
        // Sized as for the float texts, with 11 bytes to spare behind the terminator.
        std::vector<char> buffer = sentinelBuffer(std::size_t(c.maxLen) + 12);
        int2string(c.value, buffer.data(), c.maxLen);
        EXPECT_TRUE(boundedText(buffer, c.text, c.maxLen))
            << "int2string(" << c.value << ", " << c.maxLen << ")";
    }
}

// ---- the parameter table ----

struct ParameterRow {
    const char* name;  // as the host receives it, cut to 8
    const char* label;
    float initial;
    // Tied to the initial value: a level of 0.5 is 20 * log10(0.5) = -6.0206 dB, and a cutoff of
    // 0.4 is 0.4 * 11025 = 4410 Hz. Changing one column means changing the other.
    const char* display;  // of the default value
};

// The position in this table is the parameter index, and later tests take the initial values of a
// fresh program from here.
const ParameterRow kParameters[11] = {
    {"Wave 1", "Shape", 0.0f, "Sawtooth"}, {"Detune", "Semi", 0.0f, "0"},
    {"Levl 1", "dB", 0.5f, "-6.02060"},    {"Levl 2", "dB", 0.5f, "-6.02060"},
    {"Volume", "dB", 0.9f, "-0.91515"},    {"Attack", "s", 0.5f, "0.500000"},
    {"Decay", "s", 0.5f, "0.500000"},      {"Sustain", "level", 0.0f, "0.000000"},
    {"Release", "s", 0.1f, "0.100000"},    {"Cutoff", "Hz", 0.4f, "4410.000"},
    {"Resonanc", "", 0.1f, "0.100000"},
};

// A display text takes at most 9 bytes, 8 characters and the zero. Asking with 24 leaves room
// behind it in which a longer write would show.
std::vector<char> display(Plugin& plugin, VstInt32 index) {
    return textQuery(plugin, effGetParamDisplay, index, 24);
}

TEST(Parameters, NamesLabelsDefaultsAndDefaultTexts) {
    Host host;
    Plugin plugin;
    for (VstInt32 i = 0; i < 11; ++i) {
        const ParameterRow& p = kParameters[i];
        // Starts at a value that the query must not return, so a result that was never filled in
        // cannot pass as 0.
        VstIntPtr result = -1;
        EXPECT_TRUE(boundedText(textQuery(plugin, effGetParamName, i, 24, &result), p.name, 8))
            << i;
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(boundedText(textQuery(plugin, effGetParamLabel, i, 24, &result), p.label, 8))
            << i;
        EXPECT_EQ(result, 0);
        // Compared as bits, since a plain float comparison would take -0.0 for 0.0.
        EXPECT_EQ(bitsOf(plugin.getParameter(i)), bitsOf(p.initial)) << i;
        EXPECT_TRUE(
            boundedText(textQuery(plugin, effGetParamDisplay, i, 24, &result), p.display, 8))
            << i;
        EXPECT_EQ(result, 0);
    }
}

struct DisplayCase {
    VstInt32 index;
    float value;
    const char* text;
};

// Values outside 0 to 1 are shown as they are, not clamped. For "Detune", 0.99 * 12 = 11.88 gives
// 11 and -0.08 * 12 = -0.96 gives 0, without a sign. Levels at or below zero read "-oo", but a NaN
// is not at or below zero and goes on to the number text. For "Cutoff", 1000 * 11025 = 11025000 is
// past the 10000000 limit of the number text.
const DisplayCase kDisplays[] = {
    // "Wave 1": the double thresholds 0.3 and 0.6; the nearest floats lie above them.
    {0, 0.0f, "Sawtooth"},
    {0, below(0.3f), "Sawtooth"},
    {0, 0.3f, "Pulse"},
    {0, 0.45f, "Pulse"},
    {0, below(0.6f), "Pulse"},
    {0, 0.6f, "Sine"},
    {0, 1.0f, "Sine"},
    {0, -1.0f, "Sawtooth"},
    {0, 2.0f, "Sine"},
    {0, kNaN, "Sine"},  // not below either threshold
    // "Detune": the value times 12, truncated toward zero.
    {1, 0.0f, "0"},
    {1, 0.5f, "6"},
    {1, 0.99f, "11"},
    {1, 1.0f, "12"},
    {1, 0.08f, "0"},
    {1, float(1.0 / 12.0), "1"},
    {1, below(float(1.0 / 12.0)), "0"},
    {1, 2.0f, "24"},
    {1, -0.5f, "-6"},
    {1, -0.08f, "0"},
    // "Levl 1", "Levl 2", "Volume": decibels.
    {2, 1.0f, "0.000000"},
    {2, 0.9f, "-0.91515"},
    {2, 0.5f, "-6.02060"},
    {2, 0.0f, "-oo"},
    {3, 0.25f, "-12.0412"},
    {3, 0.1f, "-20.0000"},
    {3, 2.0f, "6.020600"},
    {3, -0.5f, "-oo"},
    // dB2string through "Volume": its examples and the texts of float2string it reaches.
    {4, 1.0f, "0.000000"},
    {4, 0.9f, "-0.91515"},
    {4, 0.5f, "-6.02060"},
    {4, 0.25f, "-12.0412"},
    {4, 0.1f, "-20.0000"},
    {4, 2.0f, "6.020600"},
    {4, 0.0f, "-oo"},
    {4, -0.0f, "-oo"},
    {4, -0.2f, "-oo"},
    {4, -kInf, "-oo"},
    {4, 1e-38f, "-760.000"},
    {4, 10.0f, "20.00000"},
    {4, kInf, "Huge!"},
    {4, kNaN, "0.000000"},
    // The plain ones.
    {5, 0.5f, "0.500000"},
    {5, 0.0f, "0.000000"},
    {6, 0.1f, "0.100000"},
    {6, 0.9f, "0.899999"},
    {7, 1.0f, "1.000000"},
    {7, 1.5f, "1.500000"},
    {8, -0.2f, "-0.20000"},
    {8, 0.9f, "0.899999"},
    {10, 0.5f, "0.500000"},
    {10, 0.0f, "0.000000"},
    {10, 0.9f, "0.899999"},
    {10, 20000000.0f, "Huge!"},
    // "Cutoff": the value times 11025, rounded to a float.
    {9, 0.4f, "4410.000"},
    {9, 0.1f, "1102.500"},
    {9, 1.0f, "11025.00"},
    {9, 0.0f, "0.000000"},
    {9, 0.5f, "5512.500"},
    {9, 2.0f, "22050.00"},
    {9, -0.1f, "-1102.50"},
    {9, 1000.0f, "Huge!"},
};

TEST(Parameters, ValueToDisplayTextTable) {
    Host host;
    Plugin plugin;
    for (const DisplayCase& c : kDisplays) {
        // Each row sets its own value before it reads, so one instance serves the whole table and
        // the rows may stand in any order.
        plugin.setParameter(c.index, c.value);
        // The text is made empty first and then written whole: exactly 9 bytes.
        EXPECT_TRUE(boundedText(display(plugin, c.index), c.text, 8))
            << "parameter " << c.index << " at " << c.value << " [0x" << std::hex << bitsOf(c.value)
            << "]";
    }
}

TEST(Parameters, IndexesOutsideTheTableChangeNothing) {
    Host host;
    Plugin plugin;
    std::vector<uint32_t> before;
    for (VstInt32 i = 0; i < 11; ++i) before.push_back(bitsOf(plugin.getParameter(i)));
    // 11 is the first index past the end. The two extremes would catch a range check that does
    // arithmetic on the index and overflows.
    for (VstInt32 index : {11, -1, 12, 100, kInt32Max, kInt32Min}) {
        // 0.77 is no parameter's default, so a stray write cannot hide behind an equal value.
        plugin.setParameter(index, 0.77f);
        EXPECT_EQ(bitsOf(plugin.getParameter(index)), bitsOf(0.0f)) << index;
        // The display text is empty and nothing beyond its 9 bytes is written.
        const std::vector<char> text = display(plugin, index);
        // The display query differs from the other two here: for a bad index it still writes an
        // empty text, while the name and label queries leave the buffer alone.
        EXPECT_EQ(text[0], 0) << index;
        EXPECT_TRUE(untouched(text.data() + 9, text.size() - 9)) << index;
        EXPECT_TRUE(untouched(textQuery(plugin, effGetParamName, index, 24))) << index;
        EXPECT_TRUE(untouched(textQuery(plugin, effGetParamLabel, index, 24))) << index;
    }
    for (VstInt32 i = 0; i < 11; ++i) EXPECT_EQ(bitsOf(plugin.getParameter(i)), before[i]) << i;
    // Nor was the current program written.
    plugin.dispatch(effSetProgram, 0, 1);
    // Leaving program 0 and coming back loads its stored values again, so damage to the store
    // would show even if the live values had looked right above.
    plugin.dispatch(effSetProgram, 0, 0);
    for (VstInt32 i = 0; i < 11; ++i) EXPECT_EQ(bitsOf(plugin.getParameter(i)), before[i]) << i;
}

TEST(Parameters, TextQueriesWithoutABufferWriteNothing) {
    Host host;
    Plugin plugin;
    // Indexes 0, 4 and 10 are valid and 11 is not. Without a buffer the answer is 0 either way.
    for (VstInt32 op :
         {VstInt32(effGetParamName), VstInt32(effGetParamLabel), VstInt32(effGetParamDisplay)})
        for (VstInt32 index : {0, 4, 10, 11})
            EXPECT_EQ(plugin.dispatch(op, index, 0, nullptr), 0) << op << "/" << index;
}

// Values go through unclamped and with every bit kept, including infinities, a denormal and NaN
// payloads. The comparison has to be on bits: a NaN is not equal to itself, and -0.0 equals 0.0.
TEST(Parameters, GetReturnsExactlyWhatWasSet) {
    Host host;
    Plugin plugin;
    const uint32_t bits[] = {
        bitsOf(1.5f),  bitsOf(-0.2f), bitsOf(0.0f),        bitsOf(-0.0f),
        bitsOf(1e30f), bitsOf(-kInf), bitsOf(kInf),        0x00000001u,  // denormal
        0x7FC12345u,   0xFFC00001u,   bitsOf(below(0.3f)), bitsOf(0.9f),
    };
    for (uint32_t b : bits)
        for (VstInt32 i = 0; i < 11; ++i) {
            plugin.setParameter(i, floatOfBits(b));
            EXPECT_EQ(bitsOf(plugin.getParameter(i)), b)
                << "parameter " << i << ", 0x" << std::hex << b;
        }
    // Parameter changes are never reported to the host.
    EXPECT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.count(audioMasterAutomate), 0);
}

TEST(Parameters, ValuesAreStoredInTheCurrentProgramBitForBit) {
    Host host;
    Plugin plugin;
    // All eleven patterns differ, so a value kept under the wrong index would be noticed. Some are
    // NaN, infinite or denormal, which a conversion on the way into or out of the program could
    // alter.
    const uint32_t stored[11] = {0x3F333333u, 0x7FC0BEEFu, 0xBE4CCCCDu, 0x3FC00000u,
                                 0x80000000u, 0x00000007u, 0x7F800000u, 0x3F7FFFFFu,
                                 0x40000000u, 0xC0000000u, 0x3DCCCCCDu};
    plugin.dispatch(effSetProgram, 0, 3);
    for (VstInt32 i = 0; i < 11; ++i) plugin.setParameter(i, floatOfBits(stored[i]));
    // Program 4 must still show the defaults: the edits belong to program 3 and do not follow the
    // switch.
    plugin.dispatch(effSetProgram, 0, 4);
    for (VstInt32 i = 0; i < 11; ++i)
        EXPECT_EQ(bitsOf(plugin.getParameter(i)), bitsOf(kParameters[i].initial)) << i;
    plugin.dispatch(effSetProgram, 0, 3);
    for (VstInt32 i = 0; i < 11; ++i) EXPECT_EQ(bitsOf(plugin.getParameter(i)), stored[i]) << i;
}

// ---- programs ----

std::vector<char> programName(Plugin& plugin, VstInt32 index, VstIntPtr* result = nullptr,
                              VstIntPtr category = 0) {
    // 40 bytes leave room behind the 25 that a program name can take, 24 characters and the zero.
    return textQuery(plugin, effGetProgramNameIndexed, index, 40, result, category);
}

TEST(Programs, NewInstanceHas128BasicProgramsAndProgramZero) {
    Host host;
    Plugin plugin;
    EXPECT_EQ(plugin.dispatch(effGetProgram), 0);
    EXPECT_TRUE(boundedText(textQuery(plugin, effGetProgramName, 0, 40), "Basic", 24));
    for (VstInt32 p = 0; p < 128; ++p) {
        // Unlike the other text queries, the indexed name reports success as 1, so both outcomes
        // are checked against a start value of -1.
        VstIntPtr result = -1;
        EXPECT_TRUE(boundedText(programName(plugin, p, &result), "Basic", 24)) << p;
        EXPECT_EQ(result, 1) << p;
    }
    // 128 is the first program past the end. A bad index gives 0 and leaves the buffer as it was,
    // without even an empty text.
    for (VstInt32 p : {128, -1, 129, 1000, kInt32Max, kInt32Min}) {
        VstIntPtr result = -1;
        EXPECT_TRUE(untouched(programName(plugin, p, &result))) << p;
        EXPECT_EQ(result, 0) << p;
    }
    // Program 0 exists, so the 0 here is due to the missing buffer alone.
    EXPECT_EQ(plugin.dispatch(effGetProgramNameIndexed, 0, 0, nullptr), 0);
    // Every program is made current in turn, because parameter values can be read only from the
    // current one.
    for (VstInt32 p = 0; p < 128; ++p) {
        plugin.dispatch(effSetProgram, 0, p);
        for (VstInt32 i = 0; i < 11; ++i)
            EXPECT_EQ(bitsOf(plugin.getParameter(i)), bitsOf(kParameters[i].initial))
                << "program " << p << ", parameter " << i;
    }
}

TEST(Programs, NamesAreCutTo24AndBelongToTheCurrentProgram) {
    Host host;
    Plugin plugin;
    plugin.dispatch(effSetProgram, 0, 7);
    // Longer than the 24 characters a name may have; "X" is the 24th letter, so the stored name
    // ends there.
    char longName[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";  // 30 characters
    EXPECT_EQ(plugin.dispatch(effSetProgramName, 0, 0, longName), 0);
    EXPECT_STREQ(longName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234");  // the host's text is only read
    EXPECT_TRUE(
        boundedText(textQuery(plugin, effGetProgramName, 0, 40), "ABCDEFGHIJKLMNOPQRSTUVWX", 24));
    // All 128 names are read, so a long name that spilled into a neighbouring program would be
    // found.
    for (VstInt32 p = 0; p < 128; ++p)
        EXPECT_TRUE(
            boundedText(programName(plugin, p), p == 7 ? "ABCDEFGHIJKLMNOPQRSTUVWX" : "Basic", 24))
            << p;

    // Fits the limit exactly and must come back uncut.
    char exact[] = "123456789012345678901234";  // 24 characters
    plugin.dispatch(effSetProgramName, 0, 0, exact);
    EXPECT_TRUE(boundedText(programName(plugin, 7), exact, 24));
    // An empty name is a valid name and replaces the old one, whereas a null pointer, tried
    // further down, leaves it in place.
    char empty[] = "";
    plugin.dispatch(effSetProgramName, 0, 0, empty);
    EXPECT_TRUE(boundedText(programName(plugin, 7), "", 24));
    EXPECT_TRUE(boundedText(textQuery(plugin, effGetProgramName, 0, 40), "", 24));

    // A null name changes nothing; a null buffer receives nothing.
    char kept[] = "Kept";
    plugin.dispatch(effSetProgramName, 0, 0, kept);
    EXPECT_EQ(plugin.dispatch(effSetProgramName, 0, 0, nullptr), 0);
    EXPECT_EQ(plugin.dispatch(effGetProgramName, 0, 0, nullptr), 0);
    EXPECT_TRUE(boundedText(programName(plugin, 7), "Kept", 24));

    // Changing program does not carry the name along.
    plugin.dispatch(effSetProgram, 0, 8);
    EXPECT_TRUE(boundedText(textQuery(plugin, effGetProgramName, 0, 40), "Basic", 24));
    plugin.dispatch(effSetProgram, 0, 7);
    EXPECT_TRUE(boundedText(textQuery(plugin, effGetProgramName, 0, 40), "Kept", 24));
}

TEST(Programs, IndexedNameTakesTheProgramFromIndexAndIgnoresTheCategory) {
    Host host;
    Plugin plugin;
    plugin.dispatch(effSetProgram, 0, 5);
    char five[] = "Five";
    plugin.dispatch(effSetProgramName, 0, 0, five);
    // Program 0 is made current so that "Five" can only be found through the index, not through
    // the current program.
    plugin.dispatch(effSetProgram, 0, 0);
    VstIntPtr result = 0;
    EXPECT_TRUE(boundedText(programName(plugin, 5, &result, 0), "Five", 24));
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(boundedText(programName(plugin, 5, &result, 3), "Five", 24));
    EXPECT_EQ(result, 1);
    // Index and category change places: if the category picked the program, this would read
    // "Five".
    EXPECT_TRUE(boundedText(programName(plugin, 0, &result, 5), "Basic", 24));
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(boundedText(programName(plugin, 5, &result, -1), "Five", 24));
    EXPECT_EQ(result, 1);
}

TEST(Programs, EditsStayWithTheirProgram) {
    Host host;
    Plugin plugin;
    plugin.dispatch(effSetProgram, 0, 5);
    // 0.2 differs from the default of 0.9, so programs 5 and 6 can be told apart after each
    // switch.
    plugin.setParameter(4, 0.2f);
    plugin.dispatch(effSetProgram, 0, 6);
    EXPECT_EQ(plugin.getParameter(4), 0.9f);
    plugin.dispatch(effSetProgram, 0, 5);
    EXPECT_EQ(plugin.getParameter(4), 0.2f);
    plugin.dispatch(effSetProgram, 0, 6);
    EXPECT_EQ(plugin.getParameter(4), 0.9f);

    // Each program keeps its own values.
    plugin.dispatch(effSetProgram, 0, 0);
    plugin.setParameter(0, 0.7f);
    plugin.dispatch(effSetProgram, 0, 1);
    EXPECT_EQ(plugin.getParameter(0), 0.0f);
    plugin.dispatch(effSetProgram, 0, 0);
    EXPECT_EQ(plugin.getParameter(0), 0.7f);
    // The display follows the reloaded value as well: 0.7 is above the 0.6 threshold, hence
    // "Sine".
    EXPECT_TRUE(boundedText(display(plugin, 0), "Sine", 8));
}

TEST(Programs, SetProgramOutOfRangeIsIgnored) {
    Host host;
    Plugin plugin;
    plugin.dispatch(effSetProgram, 0, 9);
    // Program 9 with one edited value is a state that no reset would give, so a refused switch
    // that fell back to program 0 or reloaded defaults would show.
    plugin.setParameter(6, 0.33f);
    for (VstIntPtr p : {VstIntPtr(128), VstIntPtr(-1), VstIntPtr(200), VstIntPtr(kInt32Min),
                        VstIntPtr(kInt32Max)}) {
        // The return value is 0 for a refused program, so only effGetProgram and the values can
        // tell that nothing changed.
        EXPECT_EQ(plugin.dispatch(effSetProgram, 0, p), 0) << p;
        EXPECT_EQ(plugin.dispatch(effGetProgram), 9) << p;
        for (VstInt32 i = 0; i < 11; ++i)
            EXPECT_EQ(plugin.getParameter(i), i == 6 ? 0.33f : kParameters[i].initial)
                << p << " / " << i;
    }
}

TEST(Programs, NoChunks) {
    Host host;
    Plugin plugin;
    EXPECT_EQ(plugin.effect()->flags & effFlagsProgramChunks, 0);
    int somewhere = 0;
    // Points at a known local, so that a handler that stored any pointer of its own, even null,
    // would be noticed.
    void* data = &somewhere;
    EXPECT_EQ(plugin.dispatch(effGetChunk, 0, 0, &data), 0);
    EXPECT_EQ(data, &somewhere);
    // The index tells a single program from the whole bank in the VST interface; neither kind is
    // offered.
    EXPECT_EQ(plugin.dispatch(effGetChunk, 1, 0, &data), 0);
    EXPECT_EQ(data, &somewhere);
    EXPECT_EQ(plugin.dispatch(effGetChunk, 0, 0, nullptr), 0);

    // The bytes must be neither altered nor loaded: afterwards the parameters still have their
    // defaults and program 0 is current.
    std::vector<char> chunk = sentinelBuffer(64);
    EXPECT_EQ(plugin.dispatch(effSetChunk, 0, VstIntPtr(chunk.size()), chunk.data()), 0);
    EXPECT_TRUE(untouched(chunk));
    for (VstInt32 i = 0; i < 11; ++i)
        EXPECT_EQ(bitsOf(plugin.getParameter(i)), bitsOf(kParameters[i].initial)) << i;
    EXPECT_EQ(plugin.dispatch(effGetProgram), 0);
}

TEST(Programs, NoTextEntryOfValues) {
    Host host;
    Plugin plugin;
    // A number that parameter 0 could hold. It must not be taken over, so the value stays 0.0, and
    // the result 0 tells the host that the text was not used.
    char text[] = "0.75";
    EXPECT_EQ(plugin.dispatch(effString2Parameter, 0, 0, text), 0);
    EXPECT_EQ(plugin.getParameter(0), 0.0f);
    EXPECT_STREQ(text, "0.75");
    EXPECT_EQ(host.count(audioMasterAutomate), 0);
}

}  // namespace
}  // namespace testhost
