// Summing the band-limited bank, and the process-wide cache of banks by sample rate.
#include "BandLimitedBank.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "Numeric.h"
#include "WaveTables.h"

namespace corvane {

namespace {

const float kSilentTable[kBankTableStride] = {};

struct NotePitch {
    float p;  // 2^((k - 69) / 12), single precision
    float f;  // the note's frequency in Hz
};

NotePitch notePitch(int k) noexcept {
    const float e = float(double(k - 69) / 12.0);
    const float p = float(std::pow(2.0, double(e)));
    const float f = float(double(p) * double(kReferencePitch));
    return {p, f};
}

}  // namespace

// Degenerate rates give 0; very high ones are held at kMaxHarmonicRate so that the counts,
// the products m * h of the build and its time stay bounded.
int32_t BandLimitedBank::harmonicCount(float sampleRate, int note) noexcept {
    if (!(sampleRate > 0.0f)) return 0;
    const double rate = std::min(double(sampleRate), double(kMaxHarmonicRate));
    return truncToInt((rate * 0.5) / double(notePitch(note).f));
}

BandLimitedBank::BandLimitedBank(float sampleRate, BankSumming summing)
    : sampleRate_(sampleRate), tableMap_(new int32_t[kTableMapSize]) {
    // A first pass counts the tables, so their storage is allocated once and exactly. Table j
    // is made by the j-th note whose harmonic count differs from the note below it.
    int32_t tableCounts[128];
    int32_t firstNote[128];
    {
        int32_t previous = -1;
        for (int k = 0; k < 128; ++k) {
            const int32_t count = harmonicCount(sampleRate, k);
            if (count != previous) {
                tableCounts[tableCount_] = count;
                firstNote[tableCount_] = k;
                ++tableCount_;
            }
            previous = count;
        }
    }
    tables_.reset(new float[std::size_t(tableCount_) * kBankTableStride]);
    sumBankTables(summing, tableCounts, tableCount_, WaveTables::get().sineTable, tables_.get());
    for (int32_t j = 0; j < tableCount_; ++j) {
        float* points = tables_.get() + std::size_t(j) * kBankTableStride;
        points[kTableSize] = points[0];
    }

    int32_t mapPosition = 0;
    for (int32_t j = 0; j < tableCount_; ++j) {
        const double p = double(notePitch(firstNote[j]).p);
        const int32_t bound =
            std::min(truncToInt(p * (double(kReferencePitch) * 2.0)), kTableMapSize - 1);
        for (int32_t i = mapPosition; i <= bound; ++i) tableMap_[i] = j;
        mapPosition = bound + 1;
    }
    for (int32_t i = mapPosition; i < kTableMapSize; ++i) tableMap_[i] = tableCount_ - 1;

    // One scale for all tables: table 0's peak becomes exactly 1. A silent bank has no peak.
    float peak = 0.0f;
    for (int m = 0; m < kTableSize; ++m) {
        const float magnitude = std::fabs(tables_[m]);
        if (magnitude > peak) peak = magnitude;
    }
    if (peak > 0.0f) {
        const std::size_t total = std::size_t(tableCount_) * kBankTableStride;
        for (std::size_t i = 0; i < total; ++i)
            tables_[i] = float(double(tables_[i]) / double(peak));
    }
}

BandLimitedBank::BandLimitedBank(EmptyTag)
    : sampleRate_(kDefaultSampleRate),
      tableCount_(1),
      tables_(new float[kBankTableStride]()),
      tableMap_(new int32_t[kTableMapSize]()) {}

const BandLimitedBank& BandLimitedBank::empty() noexcept {
    static const BandLimitedBank bank{EmptyTag{}};
    return bank;
}

const float* BandLimitedBank::table(int32_t j) const noexcept {
    if (j < 0 || j >= tableCount_) return kSilentTable;
    return tables_.get() + std::size_t(j) * kBankTableStride;
}

std::size_t BandLimitedBank::memoryBytes() const noexcept {
    return std::size_t(tableCount_) * kBankTableStride * sizeof(float) +
           kTableMapSize * sizeof(int32_t);
}

namespace {

// Keyed by the rate's bit pattern: equal rates share a bank; every NaN is a key of its own,
// which the size bound keeps harmless.
struct BankCache {
    std::mutex mutex;
    std::vector<std::pair<uint32_t, std::shared_ptr<const BandLimitedBank>>>
        recent;  // oldest first

    std::shared_ptr<const BandLimitedBank> find(uint32_t key) {
        for (std::size_t i = 0; i < recent.size(); ++i) {
            if (recent[i].first != key) continue;
            auto entry = std::move(recent[i]);
            recent.erase(recent.begin() + std::ptrdiff_t(i));
            recent.push_back(std::move(entry));
            return recent.back().second;
        }
        return nullptr;
    }
};

BankCache& bankCache() {
    static BankCache cache;
    return cache;
}

uint32_t rateKey(float sampleRate) noexcept {
    uint32_t key;
    std::memcpy(&key, &sampleRate, sizeof key);
    return key;
}

}  // namespace

std::shared_ptr<const BandLimitedBank> BandLimitedBank::shared(float sampleRate) {
    BankCache& cache = bankCache();
    const uint32_t key = rateKey(sampleRate);
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (auto bank = cache.find(key)) return bank;
    }
    // Summing takes a while; other rates may be looked up meanwhile.
    auto built = std::make_shared<const BandLimitedBank>(sampleRate);
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (auto bank = cache.find(key)) return bank;  // another thread got there first
    cache.recent.reserve(kCachedBanks + 1);
    cache.recent.emplace_back(key, built);
    if (int(cache.recent.size()) > kCachedBanks) cache.recent.erase(cache.recent.begin());
    return built;
}

}  // namespace corvane
