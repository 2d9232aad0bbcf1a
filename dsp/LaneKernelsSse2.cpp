// The four paths in two 128-bit vectors (left/right and mid/side), in the
// instructions every x86-64 CPU has; and the mono kernel, one path in plain
// scalar code, which every target shares.

#include "LaneKernelsX86.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Two lane types, a plain double for mono and a pair of __m128d for stereo, plug into the same
// filter templates, so both run the same arithmetic. The mono kernel loads the path's memories
// once, filters and writes chunk by chunk in place, and stores the memories after the last chunk.
// It is compiled on every platform, while all the __m128d code depends on TALVO_X86_LANES; without
// that, sse2LaneKernels returns null.
#define TALVO_LANES_INLINE __attribute__ ((always_inline)) inline

namespace
{
// One lane: the left path of a mono block.
struct MonoLane
{
    using Quad = double;
    static constexpr int kLanes = 1;

    static TALVO_LANES_INLINE Quad load (const LaneVector& v) noexcept { return v.v[0]; }
    static TALVO_LANES_INLINE Quad coefficients (const LaneVector& v) noexcept { return v.v[0]; }
    // Writes v[0] alone; the other three elements keep what they held, and the mono kernel reads
    // none of them.
    static TALVO_LANES_INLINE void store (LaneVector& v, Quad q) noexcept { v.v[0] = q; }
    static TALVO_LANES_INLINE Quad splat (double x) noexcept { return x; }
    static TALVO_LANES_INLINE Quad add (Quad a, Quad b) noexcept { return a + b; }
    static TALVO_LANES_INLINE Quad sub (Quad a, Quad b) noexcept { return a - b; }
    static TALVO_LANES_INLINE Quad mul (Quad a, Quad b) noexcept { return a * b; }
    static TALVO_LANES_INLINE bool allFinite (Quad a) noexcept { return std::isfinite (a); }
};
} // namespace

#if TALVO_X86_LANES
    #include <emmintrin.h>

namespace
{
struct Sse2Lanes
{
    // lr holds v[0] and v[1], ms holds v[2] and v[3], which keeps the lane order left, right, mid,
    // side.
    struct Quad
    {
        __m128d lr, ms;
    };
    static constexpr int kLanes = 4;

    static TALVO_LANES_INLINE Quad load (const LaneVector& v) noexcept { return { _mm_loadu_pd (v.v), _mm_loadu_pd (v.v + 2) }; }

    // Left/right and mid/side use the same coefficients: one load serves both.
    static TALVO_LANES_INLINE Quad coefficients (const LaneVector& v) noexcept
    {
        // v[2] and v[3] are not read, so this suits only vectors of the form {a, b, a, b}, such as
        // shelf coefficients with L/M in lanes 0 and 2 and R/S in lanes 1 and 3.
        const __m128d c = _mm_loadu_pd (v.v);
        return { c, c };
    }

    static TALVO_LANES_INLINE void store (LaneVector& v, Quad q) noexcept
    {
        _mm_storeu_pd (v.v, q.lr);
        _mm_storeu_pd (v.v + 2, q.ms);
    }

    static TALVO_LANES_INLINE Quad splat (double x) noexcept
    {
        const __m128d s = _mm_set1_pd (x);
        return { s, s };
    }

    static TALVO_LANES_INLINE Quad add (Quad a, Quad b) noexcept { return { _mm_add_pd (a.lr, b.lr), _mm_add_pd (a.ms, b.ms) }; }
    static TALVO_LANES_INLINE Quad sub (Quad a, Quad b) noexcept { return { _mm_sub_pd (a.lr, b.lr), _mm_sub_pd (a.ms, b.ms) }; }
    static TALVO_LANES_INLINE Quad mul (Quad a, Quad b) noexcept { return { _mm_mul_pd (a.lr, b.lr), _mm_mul_pd (a.ms, b.ms) }; }

    // x − x is 0 for every finite x, NaN otherwise.
    static TALVO_LANES_INLINE bool allFinite (Quad a) noexcept
    {
        const __m128d zero = _mm_setzero_pd();
        // The AND folds mid onto left and side onto right. An infinite side value clears the upper
        // mask, movemask gives 1 instead of 3, and the result is false without telling which path
        // failed.
        const __m128d finite = _mm_and_pd (_mm_cmpeq_pd (_mm_sub_pd (a.lr, a.lr), zero), _mm_cmpeq_pd (_mm_sub_pd (a.ms, a.ms), zero));
        return _mm_movemask_pd (finite) == 3;
    }
};
} // namespace
#endif

namespace
{
#include "LaneKernelBody.h"
} // namespace

void monoLaneChunk (const ChunkJob& job, ChannelState& left) noexcept
{
    constexpr int kMax = ChunkJob::kMaxLength;
    LaneMemories<MonoLane> m;
    loadMemories<MonoLane> (m, &left);

    // A run of 40 samples goes through as 16, 16 and 8. Recovery happens between chunks, so twice
    // here, and not after the last one.
    for (int offset = 0;;)
    {
        const int length = std::min (kMax, job.length - offset);
        float* const samples = job.left + offset;
        LaneVector xs[kMax], ys[kMax];
        for (int i = 0; i < length; ++i)
            xs[i].v[0] = samples[i];

        filterChunk<MonoLane> (job, length, m, xs, ys);

        if (job.writeOutput)
        {
            for (int i = 0; i < length; ++i)
            {
                const double x = xs[i].v[0];
                // The index restarts at 0 in each chunk: sample 20 of a long run reads gain[4].
                // That holds because a job longer than kMaxLength is settled, with its gain and
                // weights held.
                const double wet = ys[i].v[0] * job.gain[i];
                const double engage = job.engageWeight[i];
                // Full engagement takes wet directly, because x + (wet - x) can round to a
                // different value. Otherwise x = 0.5, wet = 0.25 and engage = 0.5 give 0.375.
                samples[i] = (float) (engage == 1.0 ? wet : x + (wet - x) * engage);
            }
        }

        offset += length;
        if (offset >= job.length)
            break;
        recoverAtChunkEnd<MonoLane> (m, &left);
    }

    storeMemories<MonoLane> (m, &left);
}

#if TALVO_X86_LANES
namespace
{
struct Sse2Pairs
{
    using Pair = __m128d;
    using Mask = __m128d;

    static TALVO_LANES_INLINE Pair load (const double* x) noexcept { return _mm_loadu_pd (x); }
    static TALVO_LANES_INLINE void store (double* y, Pair p) noexcept { _mm_storeu_pd (y, p); }
    static TALVO_LANES_INLINE Pair splat (double x) noexcept { return _mm_set1_pd (x); }
    static TALVO_LANES_INLINE Pair zero() noexcept { return _mm_setzero_pd(); }
    static TALVO_LANES_INLINE Pair add (Pair a, Pair b) noexcept { return _mm_add_pd (a, b); }
    static TALVO_LANES_INLINE Pair sub (Pair a, Pair b) noexcept { return _mm_sub_pd (a, b); }
    static TALVO_LANES_INLINE Pair mul (Pair a, Pair b) noexcept { return _mm_mul_pd (a, b); }
    // With zipHigh this transposes 2 × 2: {a0, a1} and {b0, b1} become {a0, b0} and {a1, b1}.
    static TALVO_LANES_INLINE Pair zipLow (Pair a, Pair b) noexcept { return _mm_unpacklo_pd (a, b); }
    static TALVO_LANES_INLINE Pair zipHigh (Pair a, Pair b) noexcept { return _mm_unpackhi_pd (a, b); }
    static TALVO_LANES_INLINE Mask equal (Pair a, Pair b) noexcept { return _mm_cmpeq_pd (a, b); }
    static TALVO_LANES_INLINE Mask greater (Pair a, Pair b) noexcept { return _mm_cmpgt_pd (a, b); }

    // As a bit pattern.
    static TALVO_LANES_INLINE Pair select (Mask mask, Pair a, Pair b) noexcept
    {
        // Works because a comparison sets each lane's mask to all ones or all zeros; a NaN operand
        // compares false and so picks b.
        return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b));
    }

    static TALVO_LANES_INLINE Pair loadSamples (const float* x) noexcept
    {
        // Reads exactly two floats, with no alignment requirement, so a pair at the end of a
        // buffer stays inside it.
        return _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (x))));
    }

    static TALVO_LANES_INLINE void storeSamples (float* y, Pair x) noexcept
    {
        // The conversion leaves its two floats in the low half, and only those 8 bytes are
        // written; y[2] and y[3] stay untouched.
        _mm_storel_epi64 (reinterpret_cast<__m128i*> (y), _mm_castps_si128 (_mm_cvtpd_ps (x)));
    }
};

#include "LaneKernelPairs.h"
} // namespace

const LaneKernels* sse2LaneKernels() noexcept
{
    static constexpr LaneKernels kernels { &stereoRun<Sse2Lanes, Sse2Pairs>, &monoLaneChunk };
    return &kernels;
}

#else

const LaneKernels* sse2LaneKernels() noexcept
{
    return nullptr;
}

#endif
