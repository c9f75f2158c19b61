// The bank's group sums for each instruction set, and what they share. Only BankSumming.cpp
// and the kernel sources include this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Constants.h"

namespace corvane {

// Points summed together per pass over the harmonics: enough independent chains to hide the
// latency of convert, add and convert back.
constexpr int kPointsPerPass = 8;
static_assert(kTableSize % kPointsPerPass == 0, "passes cover the table exactly");

// Lane l of sums[i] is point m0 + i of table first + l.
inline void storeGroup(const float (&sums)[kPointsPerPass][4], int32_t first, int32_t tableCount,
                       int lanes, int m0, float* tables) noexcept {
    for (int l = 0; l < lanes && first + l < tableCount; ++l) {
        float* points = tables + std::size_t(first + l) * kBankTableStride + std::size_t(m0);
        for (int i = 0; i < kPointsPerPass; ++i) points[i] = sums[i][l];
    }
}

#if CORVANE_X86_KERNELS
// Each sums the tables first.. of a group (2 for SSE2, 4 for the others) from the group's
// harmonic-major weights (32-byte aligned, top harmonics) and the sine table widened to
// double (32-byte aligned), writing points 0..kTableSize - 1 of each.
// BankSummingSse2.cpp, for every x86-64:
void sumGroupSse2(const double* weights, int32_t top, const double* sine, int32_t first,
                  int32_t tableCount, float* tables) noexcept;
// BankSummingAvx2.cpp, built with -mavx2:
void sumGroupAvx2(const double* weights, int32_t top, const double* sine, int32_t first,
                  int32_t tableCount, float* tables) noexcept;
// BankSummingAvx2Fma.cpp, built with -mavx2 -mfma. Exact only when rounding to nearest and
// offsetRoundingExact holds for the group (see there).
void sumGroupAvx2Fma(const double* weights, int32_t top, const double* sine, int32_t first,
                     int32_t tableCount, float* tables) noexcept;
#endif

}  // namespace corvane
