// Band-limited sawtooth tables, one per distinct harmonic count, and the map that picks one by
// pitch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "BankSumming.h"
#include "Constants.h"

namespace corvane {

// A bank for one sample rate. Table j is one period of a falling sawtooth summed from
// count_j sine harmonics, each weighted 1/h times a squared cosine taper
//   w_h = cos^2((h - 1) * (pi/2) / count) / h,
// where count is the number of harmonics of the note that fit below half the sample rate.
// tableMap[trunc(2 f)] names the table to play at frequency f (half-hertz steps up to 16 kHz).
//
// A bank is immutable once built. Instances at the same rate share one (see shared()), and
// each instance keeps its bank alive for as long as its oscillators read it, so no table is
// ever rewritten or freed under a reader.
class BandLimitedBank {
  public:
    // Above this rate the harmonic counts stop growing: every table stays band-limited to
    // 192 kHz, and a build never costs more than twice one at 192 kHz.
    static constexpr float kMaxHarmonicRate = 384000.0f;
    // How many recently used banks the process keeps beyond those that instances hold.
    static constexpr int kCachedBanks = 8;

    // Sums the bank for sampleRate. A rate that is zero, negative, NaN or below about
    // 16.4 Hz (half of it under the frequency of note 0) gives one silent table. Every way of
    // summing gives the same bits; all but the default are there for tests and benchmarks.
    explicit BandLimitedBank(float sampleRate, BankSumming summing = BankSumming::Best);

    BandLimitedBank(const BandLimitedBank&) = delete;
    BandLimitedBank& operator=(const BandLimitedBank&) = delete;

    // The bank for sampleRate, built once and shared while anyone holds it or it is among
    // the kCachedBanks most recently asked for. Thread-safe; builds outside the lock.
    static std::shared_ptr<const BandLimitedBank> shared(float sampleRate);

    // Harmonics of MIDI note k at or below half of sampleRate, as the build counts them.
    static int32_t harmonicCount(float sampleRate, int note) noexcept;

    // What plays before any sample rate is set: silence, at 44100 Hz.
    static const BandLimitedBank& empty() noexcept;

    float sampleRate() const noexcept { return sampleRate_; }
    int tableCount() const noexcept { return tableCount_; }

    // Table j of this bank, kTableSize points and a guard point equal to point 0; a silent
    // table for any j outside 0..tableCount() - 1.
    const float* table(int32_t j) const noexcept;

    // The table number for a twice-frequency index; indexes outside the map read its ends.
    int32_t lookup(int32_t mapIndex) const noexcept {
        if (mapIndex < 0) mapIndex = 0;
        if (mapIndex >= kTableMapSize) mapIndex = kTableMapSize - 1;
        return tableMap_[mapIndex];
    }

    const int32_t* tableMap() const noexcept { return tableMap_.get(); }

    // Heap bytes this bank holds (tables and map).
    std::size_t memoryBytes() const noexcept;

  private:
    struct EmptyTag {};
    explicit BandLimitedBank(EmptyTag);

    float sampleRate_;
    int tableCount_ = 0;
    std::unique_ptr<float[]> tables_;      // tableCount_ tables, kBankTableStride apart
    std::unique_ptr<int32_t[]> tableMap_;  // kTableMapSize entries
};

}  // namespace corvane
