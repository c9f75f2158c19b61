// Which vector instruction sets the engine's fast paths are built for, and what runs here.
#pragma once

// The AVX2 paths need 32-byte stack alignment for their spills, which GCC does not give on
// Windows; there, and off x86-64, only the SSE2 paths are built.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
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
