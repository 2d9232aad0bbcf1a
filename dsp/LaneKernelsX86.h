#pragma once

#include "LaneKernels.h"

// The x86-64 kernels are written with GCC/clang intrinsics and per-function
// target attributes; elsewhere only the reference loop exists.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    #define TALVO_X86_LANES 1
#else
    #define TALVO_X86_LANES 0
#endif

// Null where the kernels are not compiled in.
const LaneKernels* sse2LaneKernels() noexcept;
const LaneKernels* avx2LaneKernels() noexcept;
