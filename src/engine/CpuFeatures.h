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

// Whether the AVX2 paths are built and this processor runs them; asked once.
inline bool avx2Available() noexcept {
#if CORVANE_AVX2_PATHS
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

// Whether this processor also has fused multiply-add (asked once; false where the AVX2 paths
// are not built).
inline bool fmaAvailable() noexcept {
#if CORVANE_AVX2_PATHS
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("fma") != 0;
    }();
    return has;
#else
    return false;
#endif
}

}  // namespace corvane
