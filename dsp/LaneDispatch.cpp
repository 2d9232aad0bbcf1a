/*
 * Decides which instruction set's lane kernels run on this machine. A target counts as available
 * when its kernel getter returns a table and, for AVX2, when the CPU and operating system support
 * it too. The automatic choice can be overridden by name through the environment variable
 * TALVO_LANES, and the decision is made once and kept for the life of the process.
 */
#include "LaneKernelsNeon.h"
#include "LaneKernelsX86.h"

#include <cstdlib>
#include <cstring>

#if TALVO_X86_LANES
    #include <cpuid.h>
#endif

namespace
{
#if TALVO_X86_LANES
// AVX2 needs the CPU's instructions and the operating system's saving of
// the 256-bit registers on a thread switch (XCR0 bits 1 and 2).
bool detectAvx2() noexcept
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // OSXSAVE has to be confirmed before the xgetbv below, which is an illegal instruction without
    // it.
    if (__get_cpuid (1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
        return false;

    unsigned xcr0 = 0, xcr0High = 0;
    __asm__ volatile ("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if ((xcr0 & 0x6) != 0x6)
        return false;

    // The AVX2 flag is in leaf 7, subleaf 0; the call returns 0 when the CPU has no such leaf.
    return __get_cpuid_count (7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
}
#endif

bool cpuRunsAvx2() noexcept
{
#if TALVO_X86_LANES
    // Detected on the first call only; the initialization of a local static is thread-safe.
    static const bool runs = detectAvx2();
    return runs;
#else
    return false;
#endif
}

// The fastest target of this CPU. NEON is part of every AArch64 CPU.
LaneTarget fastestTarget() noexcept
{
    if (cpuRunsAvx2())
        return LaneTarget::Avx2;
    if (sse2LaneKernels() != nullptr)
        return LaneTarget::Sse2;
    if (neonLaneKernels() != nullptr)
        return LaneTarget::Neon;
    return LaneTarget::Reference;
}

LaneTarget decideTarget() noexcept
{
    LaneTarget forced;
    const char* name = std::getenv ("TALVO_LANES");
    // The order of the tests matters: forced is set only once the name has matched. An unknown or
    // unavailable name falls back silently to the automatic choice.
    if (name != nullptr && laneTargetNamed (name, forced) && isLaneTargetAvailable (forced))
        return forced;
    return fastestTarget();
}
} // namespace

const char* laneTargetName (LaneTarget target) noexcept
{
    switch (target)
    {
        case LaneTarget::Reference: return "scalar";
        case LaneTarget::Sse2: return "sse2";
        case LaneTarget::Avx2: return "avx2";
        case LaneTarget::Neon: return "neon";
        case LaneTarget::NumTargets: break;
    }
    return "?";
}

bool laneTargetNamed (const char* name, LaneTarget& target) noexcept
{
    // Exact, case-sensitive comparison with the names above; target is left untouched when none
    // matches.
    for (int t = 0; t < (int) LaneTarget::NumTargets; ++t)
        if (std::strcmp (name, laneTargetName ((LaneTarget) t)) == 0)
        {
            target = (LaneTarget) t;
            return true;
        }
    return false;
}

bool isLaneTargetAvailable (LaneTarget target) noexcept
{
    switch (target)
    {
        case LaneTarget::Reference: return true;
        case LaneTarget::Sse2: return sse2LaneKernels() != nullptr;
        case LaneTarget::Avx2: return avx2LaneKernels() != nullptr && cpuRunsAvx2();
        case LaneTarget::Neon: return neonLaneKernels() != nullptr;
        case LaneTarget::NumTargets: break;
    }
    return false;
}

LaneTarget bestLaneTarget() noexcept
{
    // Later changes of the environment variable have no effect.
    static const LaneTarget best = decideTarget();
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
        case LaneTarget::Neon: return neonLaneKernels();
        case LaneTarget::Reference:
        case LaneTarget::NumTargets: break;
    }
    // The scalar reference has no kernel table, so null is returned for it as well as for an
    // unavailable target.
    return nullptr;
}
