// The inner work of a bank build: summing the harmonics of every table, in one of several ways
// that all give the same bits.
#pragma once

#include <cstdint>

namespace corvane {

// How the harmonics are summed. Straightforward is the plain loop the others are checked
// against; Sse2 and Avx2 sum several tables per register; Avx2Fma does as Avx2 with fused
// multiply-add and keeps each running sum in double between harmonics. Best is the fastest the
// processor runs.
enum class BankSumming { Straightforward, Sse2, Avx2, Avx2Fma, Best };

// Whether this build and this processor can sum that way (Straightforward and Best always).
bool bankSummingAvailable(BankSumming summing) noexcept;

// Best resolved to the path it stands for on this processor.
BankSumming resolveBankSumming(BankSumming summing) noexcept;

// Weight of harmonic h (1..count) of a table of count harmonics, rounded as the build rounds:
// cos^2((h - 1) * (pi/2) / count) / h, each step in single precision.
float harmonicWeight(int32_t h, int32_t count) noexcept;

// Fills points 0..kTableSize - 1 of tableCount tables at tables (table t at
// t * kBankTableStride), table t
// summed from counts[t] harmonics of sine, unscaled. Each point is
//   p = 0; for h = 1..count: p = float(double(w_h) * double(sine[(m * h) & mask]) + double(p))
// whichever way is chosen; an unavailable one sums straightforwardly.
void sumBankTables(BankSumming summing, const int32_t* counts, int32_t tableCount,
                   const float* sine, float* tables);

}  // namespace corvane
