// Which vector instruction sets the engine's fast paths are built for, and what runs here.
#pragma once

// CORVANE_X86_KERNELS comes from the build: 1 where the kernel sources for x86-64 are built,
// 0 elsewhere, where every fast path falls back to the plain code and nothing is asked here.
#ifndef CORVANE_X86_KERNELS
#error "CORVANE_X86_KERNELS is set by src/engine/simd/CMakeLists.txt"
#endif

namespace corvane {

// What this processor offers of the instruction sets the fast paths use, asked once.
struct CpuFeatureSet {
    bool avx2 = false;
    bool fma = false;
    bool avx512 = false;  // AVX-512 F and VL, with the operating system saving their registers
};

inline const CpuFeatureSet& cpuFeatures() noexcept {
    static const CpuFeatureSet features = [] {
        CpuFeatureSet found;
#if CORVANE_X86_KERNELS
        __builtin_cpu_init();
        found.avx2 = __builtin_cpu_supports("avx2") != 0;
        found.fma = __builtin_cpu_supports("fma") != 0;
        found.avx512 =
            __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0;
#endif
        return found;
    }();
    return features;
}

// Whether the AVX2 kernels are built and this processor runs them.
inline bool avx2Available() noexcept {
    return cpuFeatures().avx2;
}

// Whether this processor also has fused multiply-add (false where the kernels are not built).
inline bool fmaAvailable() noexcept {
    return cpuFeatures().fma;
}

// Whether it also has AVX-512 F and VL (false where the kernels are not built).
inline bool avx512Available() noexcept {
    return cpuFeatures().avx512;
}

}  // namespace corvane
