// Which vector instruction sets the engine's fast paths are built for, and what runs here.
#pragma once

// Off x86-64 only the SSE2 paths are built. (On Windows the build assembles aligned vector
// moves as unaligned ones, since GCC does not align the stack for the AVX2 spills there.)
#if defined(__GNUC__) && defined(__x86_64__)
#define CORVANE_AVX2_PATHS 1
#else
#define CORVANE_AVX2_PATHS 0
#endif

namespace corvane {

// What this processor offers of the instruction sets the fast paths use, asked once.
struct CpuFeatureSet {
    bool avx2 = false;
    bool fma = false;
};

inline const CpuFeatureSet& cpuFeatures() noexcept {
    static const CpuFeatureSet features = [] {
        CpuFeatureSet found;
#if CORVANE_AVX2_PATHS
        __builtin_cpu_init();
        found.avx2 = __builtin_cpu_supports("avx2") != 0;
        found.fma = __builtin_cpu_supports("fma") != 0;
#endif
        return found;
    }();
    return features;
}

// Whether the AVX2 paths are built and this processor runs them.
inline bool avx2Available() noexcept {
    return cpuFeatures().avx2;
}

// Whether this processor also has fused multiply-add (false where the AVX2 paths are not
// built).
inline bool fmaAvailable() noexcept {
    return cpuFeatures().fma;
}

}  // namespace corvane
