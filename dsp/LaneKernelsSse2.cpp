// The four paths in two 128-bit vectors (left/right and mid/side), in the
// instructions every x86-64 CPU has; and the mono kernel, one path in plain
// scalar code, which every target shares.

#include "LaneKernelsX86.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
    struct Quad
    {
        __m128d lr, ms;
    };
    static constexpr int kLanes = 4;

    static TALVO_LANES_INLINE Quad load (const LaneVector& v) noexcept { return { _mm_loadu_pd (v.v), _mm_loadu_pd (v.v + 2) }; }

    // Left/right and mid/side use the same coefficients: one load serves both.
    static TALVO_LANES_INLINE Quad coefficients (const LaneVector& v) noexcept
    {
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
                const double wet = ys[i].v[0] * job.gain[i];
                const double engage = job.engageWeight[i];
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
TALVO_LANES_INLINE __m128d loadSamples (const float* x) noexcept
{
    return _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (x))));
}

TALVO_LANES_INLINE void storeSamples (float* y, __m128d x) noexcept
{
    _mm_storel_epi64 (reinterpret_cast<__m128i*> (y), _mm_castps_si128 (_mm_cvtpd_ps (x)));
}

// mask ? a : b, lane by lane, as a bit pattern.
TALVO_LANES_INLINE __m128d select (__m128d mask, __m128d a, __m128d b) noexcept
{
    return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b));
}

// After the filters, two samples at a time: M/S decoding and crossfade,
// output gain, engage crossfade, rounding to float. Each step selects what the
// reference's branches select, lane by lane.
TALVO_LANES_INLINE void writeTwo (const ChunkJob& job, int j, const LaneVector* ys, const float* inL, const float* inR,
                                  float* outL, float* outR) noexcept
{
    const __m128d lr0 = _mm_loadu_pd (ys[j].v), ms0 = _mm_loadu_pd (ys[j].v + 2);
    const __m128d lr1 = _mm_loadu_pd (ys[j + 1].v), ms1 = _mm_loadu_pd (ys[j + 1].v + 2);
    __m128d yL = _mm_unpacklo_pd (lr0, lr1);
    __m128d yR = _mm_unpackhi_pd (lr0, lr1);
    const __m128d yM = _mm_unpacklo_pd (ms0, ms1);
    const __m128d yS = _mm_unpackhi_pd (ms0, ms1);

    const __m128d one = _mm_set1_pd (1.0);
    const __m128d midSide = _mm_loadu_pd (job.midSideWeight + j);
    const __m128d fullMidSide = _mm_cmpeq_pd (midSide, one);
    const __m128d someMidSide = _mm_cmpgt_pd (midSide, _mm_setzero_pd());
    const __m128d decodedL = _mm_add_pd (yM, yS);
    const __m128d decodedR = _mm_sub_pd (yM, yS);
    const __m128d fadedL = _mm_add_pd (yL, _mm_mul_pd (_mm_sub_pd (decodedL, yL), midSide));
    const __m128d fadedR = _mm_add_pd (yR, _mm_mul_pd (_mm_sub_pd (decodedR, yR), midSide));
    yL = select (fullMidSide, decodedL, select (someMidSide, fadedL, yL));
    yR = select (fullMidSide, decodedR, select (someMidSide, fadedR, yR));

    const __m128d gain = _mm_loadu_pd (job.gain + j);
    const __m128d engage = _mm_loadu_pd (job.engageWeight + j);
    const __m128d fullyEngaged = _mm_cmpeq_pd (engage, one);
    const __m128d xL = loadSamples (inL + j);
    const __m128d xR = loadSamples (inR + j);
    const __m128d wetL = _mm_mul_pd (yL, gain);
    const __m128d wetR = _mm_mul_pd (yR, gain);
    const __m128d mixedL = _mm_add_pd (xL, _mm_mul_pd (_mm_sub_pd (wetL, xL), engage));
    const __m128d mixedR = _mm_add_pd (xR, _mm_mul_pd (_mm_sub_pd (wetR, xR), engage));
    storeSamples (outL + j, select (fullyEngaged, wetL, mixedL));
    storeSamples (outR + j, select (fullyEngaged, wetR, mixedR));
}

void stereoChunk (const ChunkJob& job, int offset, int length, LaneMemories<Sse2Lanes>& m) noexcept
{
    constexpr int kMax = ChunkJob::kMaxLength;
    const int whole = (length + 1) & ~1;
    float* const left = job.left + offset;
    float* const right = job.right + offset;

    // A short chunk of odd length works on zero-padded copies, so that every pair is whole.
    float padL[kMax], padR[kMax];
    const float* inL = left;
    const float* inR = right;
    if (length != whole)
    {
        std::memset (padL, 0, sizeof padL);
        std::memset (padR, 0, sizeof padR);
        std::memcpy (padL, left, sizeof (float) * (size_t) length);
        std::memcpy (padR, right, sizeof (float) * (size_t) length);
        inL = padL;
        inR = padR;
    }

    // Stereo to lanes: left, right, mid = (l + r)·0.5, side = (l − r)·0.5.
    LaneVector xs[kMax], ys[kMax];
    const __m128d half = _mm_set1_pd (0.5);
    for (int j = 0; j < whole; j += 2)
    {
        const __m128d l = loadSamples (inL + j);
        const __m128d r = loadSamples (inR + j);
        const __m128d m2 = _mm_mul_pd (_mm_add_pd (l, r), half);
        const __m128d s2 = _mm_mul_pd (_mm_sub_pd (l, r), half);
        _mm_storeu_pd (xs[j].v, _mm_unpacklo_pd (l, r));
        _mm_storeu_pd (xs[j].v + 2, _mm_unpacklo_pd (m2, s2));
        _mm_storeu_pd (xs[j + 1].v, _mm_unpackhi_pd (l, r));
        _mm_storeu_pd (xs[j + 1].v + 2, _mm_unpackhi_pd (m2, s2));
    }

    filterChunk<Sse2Lanes> (job, length, m, xs, ys);

    if (! job.writeOutput)
        return;

    if (length == whole)
    {
        for (int j = 0; j < whole; j += 2)
            writeTwo (job, j, ys, inL, inR, left, right);
        return;
    }

    _mm_storeu_pd (ys[length].v, _mm_setzero_pd());
    _mm_storeu_pd (ys[length].v + 2, _mm_setzero_pd());
    float outL[kMax], outR[kMax];
    for (int j = 0; j < whole; j += 2)
        writeTwo (job, j, ys, inL, inR, outL, outR);
    std::memcpy (left, outL, sizeof (float) * (size_t) length);
    std::memcpy (right, outR, sizeof (float) * (size_t) length);
}

// The job's samples chunk by chunk, the memories kept in the lanes between chunks.
void stereoRun (const ChunkJob& job, ChannelState* states) noexcept
{
    LaneMemories<Sse2Lanes> m;
    loadMemories<Sse2Lanes> (m, states);

    for (int offset = 0;;)
    {
        const int length = std::min (ChunkJob::kMaxLength, job.length - offset);
        stereoChunk (job, offset, length, m);
        offset += length;
        if (offset >= job.length)
            break;
        recoverAtChunkEnd<Sse2Lanes> (m, states);
    }

    storeMemories<Sse2Lanes> (m, states);
}
} // namespace

const LaneKernels* sse2LaneKernels() noexcept
{
    static constexpr LaneKernels kernels { &stereoRun, &monoLaneChunk };
    return &kernels;
}

#else

const LaneKernels* sse2LaneKernels() noexcept
{
    return nullptr;
}

#endif
