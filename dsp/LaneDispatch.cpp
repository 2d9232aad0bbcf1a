#include "LaneKernelsX86.h"

#if TALVO_X86_LANES
    #include <cpuid.h>
#endif

namespace
{
#if TALVO_X86_LANES
// AVX2 needs the CPU's instructions and the operating system's saving of
// the 256-bit registers on a thread switch (XCR0 bits 1 and 2).
bool cpuRunsAvx2() noexcept
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid (1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
        return false;

    unsigned xcr0 = 0, xcr0High = 0;
    __asm__ volatile ("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if ((xcr0 & 0x6) != 0x6)
        return false;

    return __get_cpuid_count (7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
}
#endif

LaneTarget detectBestTarget() noexcept
{
#if TALVO_X86_LANES
    return cpuRunsAvx2() ? LaneTarget::Avx2 : LaneTarget::Sse2;
#else
    return LaneTarget::Reference;
#endif
}
} // namespace

const char* laneTargetName (LaneTarget target) noexcept
{
    switch (target)
    {
        case LaneTarget::Reference: return "scalar";
        case LaneTarget::Sse2: return "sse2";
        case LaneTarget::Avx2: return "avx2";
        case LaneTarget::NumTargets: break;
    }
    return "?";
}

bool isLaneTargetAvailable (LaneTarget target) noexcept
{
    switch (target)
    {
        case LaneTarget::Reference: return true;
        case LaneTarget::Sse2: return sse2LaneKernels() != nullptr;
        case LaneTarget::Avx2: return avx2LaneKernels() != nullptr && bestLaneTarget() == LaneTarget::Avx2;
        case LaneTarget::NumTargets: break;
    }
    return false;
}

LaneTarget bestLaneTarget() noexcept
{
    static const LaneTarget best = detectBestTarget();
    return best;
}

const LaneKernels* laneKernels (LaneTarget target) noexcept
{
    if (! isLaneTargetAvailable (target))
        return nullptr;

    switch (target)
    {
        case LaneTarget::Sse2: return sse2LaneKernels();
        case LaneTarget::Avx2: return avx2LaneKernels();
        case LaneTarget::Reference:
        case LaneTarget::NumTargets: break;
    }
    return nullptr;
}
