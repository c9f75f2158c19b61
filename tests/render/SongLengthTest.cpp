// Durations as the command line takes them, and the length guard's message.
#include <gtest/gtest.h>

#include <string>

#include "Duration.h"
#include "MidiBytes.h"
#include "MidiFile.h"
#include "SongLength.h"

namespace render {
namespace {

// The accepted texts fix how fields and units weigh: 1:30 is 1 * 60 + 30 = 90 seconds, 1:30:00 is
// 5400, and 1.5m and 1.5min both give 90.
TEST(Duration, TakesPlainDecimalsWithUnitsOrClockFieldsOnly) {
    const std::pair<const char*, double> good[] = {
        {"90", 90},        {"90s", 90},  {"1.5m", 90}, {"1.5min", 90}, {"24h", 86400},
        {"1:30:00", 5400}, {"1:30", 90}, {".5", 0.5},  {"0", 0},       {"2.", 2},
    };
    for (const auto& [text, seconds] : good) {
        double got = -1;
        EXPECT_TRUE(parseDuration(text, got)) << text;
        EXPECT_EQ(got, seconds) << text;
    }
    // strtod would take the first six: hexadecimal, exponents, infinity, signs, spaces.
    for (const char* bad : {"0x10", "1e1m", "inf", "+5", "-5", " 5", "nan", "", "s", "1:2:3:4",
                            "1:30s", "5 s", "1h30", ".", "1..2"}) {
        // A refused text must leave the caller's value alone, so got starts at -1, which no
        // accepted text above yields, and must still hold it afterwards.
        double got = -1;
        EXPECT_FALSE(parseDuration(bad, got)) << bad;
        EXPECT_EQ(got, -1) << bad;
    }
}

TEST(SongLength, TheGuardNamesTheLengthWithItsTailOnce) {
    const std::string bytes =
        midibytes::header(0, 1, 480) + midibytes::Track().at(0, {0x90, 60, 100}).end().chunk();
    const MidiParse parsed =
        parseMidiFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // A failed parse ends the test here, before checkLength() is given its song.
    ASSERT_TRUE(parsed.ok) << parsed.error;
    std::string error;
    // A length equal to the limit passes; a longer one, 25.0 against 24.0 below, is refused.
    EXPECT_TRUE(checkLength(parsed.song, 44100, 5.0, 5.0, error)) << error;
    EXPECT_FALSE(checkLength(parsed.song, 44100, 25.0, 24.0, error));
    EXPECT_EQ(error,
              "the render would last up to 25.0 s (25 s) with its tail, more than --max-length "
              "24.0 s; give a longer --max-length to render it");
}

}  // namespace
}  // namespace render
