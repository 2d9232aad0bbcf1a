#pragma once

#include "LaneKernels.h"

// The AArch64 kernels, in Advanced SIMD (NEON), which every AArch64 CPU has.
#if defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
    #define TALVO_NEON_LANES 1
#else
    #define TALVO_NEON_LANES 0
#endif

// Null where the kernels are not compiled in.
const LaneKernels* neonLaneKernels() noexcept;
