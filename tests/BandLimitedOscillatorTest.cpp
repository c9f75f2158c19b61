// Oscillator 2: first samples, level, pitch, table choice at start and at every wrap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "BandLimitedBank.h"
#include "BandLimitedOscillator.h"

namespace corvane {
namespace {

// Compares the band-limited oscillator's samples and fields with exact expected values. A test
// takes a bank for one sample rate, passes it to setBank, sets a level and calls start, and
// process then writes samples while the phase steps through a 4096-point period. The oscillator's
// table pointer leads into the bank itself, so the bank must outlive it, and each test declares it
// first. The fill of 7 makes a sample that was left unwritten, or added to, stand out.
std::vector<float> run(BandLimitedOscillator& osc, int frames, float fill = 7.0f) {
    std::vector<float> out(std::size_t(frames), fill);
    osc.process(out.data(), frames);
    return out;
}

TEST(BandLimitedOscillator, StartsAtZeroAndOverwrites) {
    const auto bank = BandLimitedBank::shared(44100.0f);
    BandLimitedOscillator osc;
    osc.setBank(*bank);
    osc.setLevel(1.0f);
    EXPECT_EQ(osc.level, 0.5f);
    osc.start(40);
    const auto loud = run(osc, 256);
    EXPECT_EQ(loud[0], 0.0f);
    EXPECT_NE(loud[100], 7.0f);

    osc.setLevel(0.0f);
    osc.start(40);
    // At level 0 the sevens must still turn into zeros, so process writes its output even when
    // there is nothing to hear.
    for (float v : run(osc, 256)) ASSERT_EQ(v, 0.0f);
}

TEST(BandLimitedOscillator, Note69PlaysAt440) {
    const auto bank = BandLimitedBank::shared(44100.0f);
    BandLimitedOscillator osc;
    osc.setBank(*bank);
    osc.start(69);
    // The increment is in table points per sample: 440 * 4096 / 44100 is about 40.87.
    EXPECT_EQ(osc.increment, float(440.0 * 4096.0 / 44100.0));
    // The scale is about 21.53, and times the increment it gives twice the frequency, here 880,
    // which is the index into the table map.
    EXPECT_EQ(osc.mapScale, float(44100.0 * 2.0 / 4096.0));
    EXPECT_EQ(osc.tableIndex, bank->tableMap()[880]);
    // The wrap looks up the entry a hair below 880, which names the same table.
    EXPECT_EQ(int(double(osc.mapScale) * double(osc.increment)), 879);
    osc.setLevel(2.0f);
    const int start = osc.tableIndex;
    int wraps = 0;
    float last = osc.phase;
    for (int n = 0; n < 44100; ++n) {
        run(osc, 1);
        // The phase only falls when it wraps, so rendering one frame at a time lets each wrap be
        // counted. One second of samples then has as many wraps as the pitch in hertz.
        wraps += osc.phase < last;
        last = osc.phase;
        ASSERT_EQ(osc.tableIndex, start);
    }
    EXPECT_EQ(wraps, 440);
}

TEST(BandLimitedOscillator, At22050TheTopNotesAreSilent) {
    const auto bank = BandLimitedBank::shared(22050.0f);
    BandLimitedOscillator osc;
    osc.setBank(*bank);
    osc.setLevel(1.0f);
    for (int note = 114; note <= 127; ++note) {
        osc.start(note);
        // The level is not zero here, so the silence has to come from the table chosen for the
        // note.
        for (float v : run(osc, 512)) ASSERT_EQ(v, 0.0f) << note;
    }
}

TEST(BandLimitedOscillator, SilentBeforeAnyBankAndZeroFramesTouchNothing) {
    BandLimitedOscillator osc;
    osc.setLevel(1.0f);
    osc.start(60);
    for (float v : run(osc, 512)) ASSERT_EQ(v, 0.0f);
    const float phase = osc.phase;
    osc.process(nullptr, 0);
    EXPECT_EQ(osc.phase, phase);
}

TEST(BandLimitedOscillator, PhaseOfExactly4096ReadsPointZero) {
    const auto bank = BandLimitedBank::shared(44100.0f);
    BandLimitedOscillator osc;
    osc.setBank(*bank);
    osc.setLevel(2.0f);
    osc.start(30);
    // 4096 is one whole period, the same place in the wave as 0, so the read must give the value
    // of point 0.
    osc.phase = 4096.0f;
    EXPECT_EQ(run(osc, 1)[0], 0.0f);
}

// A new bank reaches a sounding note's tables at once (same table number) and its map at
// the next wrap, while the pitch stays as the note started until the next start.
TEST(BandLimitedOscillator, NewBankTakesEffectAtWrapAndPitchAtNextStart) {
    const auto at44 = BandLimitedBank::shared(44100.0f);
    const auto at22 = BandLimitedBank::shared(22050.0f);
    BandLimitedOscillator osc;
    osc.setBank(*at44);
    osc.setLevel(1.0f);
    const int note = 100;
    osc.start(note);
    const float increment = osc.increment;
    const int before = osc.tableIndex;

    osc.setBank(*at22);
    EXPECT_EQ(osc.tableIndex, before);
    EXPECT_EQ(osc.table, at22->table(before));
    // mapScale still dates from the start at 44100, so with the old increment it gives the same
    // index as before, twice the note's frequency.
    const int32_t wrapIndex = int32_t(double(osc.mapScale) * double(increment));
    // If both banks named the same table at this index, the change at the wrap could not be seen.
    ASSERT_NE(at22->lookup(wrapIndex), before);
    float last = osc.phase;
    while (true) {
        run(osc, 1);
        if (osc.phase < last) break;
        ASSERT_EQ(osc.tableIndex, before);
        last = osc.phase;
    }
    EXPECT_EQ(osc.tableIndex, at22->lookup(wrapIndex));
    EXPECT_EQ(osc.increment, increment);

    osc.start(note);
    EXPECT_EQ(osc.increment, 2.0f * increment);  // half the rate: twice the points per sample
    // The scale halves while the increment doubles, so their product, the map index, stays the
    // same for the same note.
    EXPECT_EQ(osc.mapScale, float(22050.0 * 2.0 / 4096.0));
}

TEST(BandLimitedOscillator, OutOfRangeRatesStayBounded) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float rate :
         {100.0f, 20.0f, 1.0f, 0.0f, -44100.0f, nan, std::numeric_limits<float>::infinity()}) {
        const BandLimitedBank bank(rate);
        BandLimitedOscillator osc;
        osc.setBank(bank);
        osc.setLevel(2.0f);
        for (int note : {0, 69, 127}) {
            osc.start(note);
            // These two bounds also fail for a NaN increment. The upper one is a whole period per
            // sample.
            ASSERT_GE(osc.increment, 0.0f);
            ASSERT_LE(osc.increment, 4096.0f);
            // Putting the comparison inside ASSERT_TRUE makes a NaN sample fail as well.
            for (float v : run(osc, 3000)) ASSERT_TRUE(std::fabs(v) <= 1.0f) << rate << " " << note;
        }
    }
}

}  // namespace
}  // namespace corvane
