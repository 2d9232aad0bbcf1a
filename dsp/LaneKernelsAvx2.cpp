// The four paths in one 256-bit vector. Only this file's functions carry the
// AVX2 target, and EqEngine calls them only when the CPU has it. On Windows
// the library is assembled with unaligned vector moves throughout, because
// MinGW GCC can spill 256-bit values to stack slots that the Win64 ABI only
// aligns to 16 bytes.

#include "LaneKernelsX86.h"

#if TALVO_X86_LANES

    #include <immintrin.h>

    #include <algorithm>
    #include <cstring>

    #define TALVO_LANES_TARGET __attribute__ ((target ("avx2")))
    #define TALVO_LANES_INLINE TALVO_LANES_TARGET __attribute__ ((always_inline)) inline

namespace
{
struct Avx2Lanes
{
    using Quad = __m256d;
    static constexpr int kLanes = 4;

    static TALVO_LANES_INLINE Quad load (const LaneVector& v) noexcept { return _mm256_loadu_pd (v.v); }
    static TALVO_LANES_INLINE Quad coefficients (const LaneVector& v) noexcept { return load (v); }
    static TALVO_LANES_INLINE void store (LaneVector& v, Quad q) noexcept { _mm256_storeu_pd (v.v, q); }
    static TALVO_LANES_INLINE Quad splat (double x) noexcept { return _mm256_set1_pd (x); }
    static TALVO_LANES_INLINE Quad add (Quad a, Quad b) noexcept { return _mm256_add_pd (a, b); }
    static TALVO_LANES_INLINE Quad sub (Quad a, Quad b) noexcept { return _mm256_sub_pd (a, b); }
    static TALVO_LANES_INLINE Quad mul (Quad a, Quad b) noexcept { return _mm256_mul_pd (a, b); }

    // x − x is 0 for every finite x, NaN otherwise.
    static TALVO_LANES_INLINE bool allFinite (Quad a) noexcept
    {
        return _mm256_movemask_pd (_mm256_cmp_pd (_mm256_sub_pd (a, a), _mm256_setzero_pd(), _CMP_EQ_OQ)) == 0xf;
    }
};

    #include "LaneKernelBody.h"

// Four vectors of four samples each become four vectors of four lanes each,
// and back: the same 4 × 4 transposition.
TALVO_LANES_INLINE void transpose (__m256d& a, __m256d& b, __m256d& c, __m256d& d) noexcept
{
    const __m256d ab0 = _mm256_unpacklo_pd (a, b); // a0 b0 a2 b2
    const __m256d ab1 = _mm256_unpackhi_pd (a, b); // a1 b1 a3 b3
    const __m256d cd0 = _mm256_unpacklo_pd (c, d);
    const __m256d cd1 = _mm256_unpackhi_pd (c, d);
    a = _mm256_permute2f128_pd (ab0, cd0, 0x20); // a0 b0 c0 d0
    b = _mm256_permute2f128_pd (ab1, cd1, 0x20);
    c = _mm256_permute2f128_pd (ab0, cd0, 0x31);
    d = _mm256_permute2f128_pd (ab1, cd1, 0x31);
}

// The four ChannelStates are four rows of twelve doubles, in the order of the
// lanes' memories: three 4 × 4 transpositions move them into the lanes and back.
static_assert (sizeof (ChannelState) == 12 * sizeof (double));

TALVO_LANES_INLINE const double* row (const ChannelState* states, int p, int group) noexcept
{
    return &states[p].lowCutX1 + 4 * group;
}

TALVO_LANES_INLINE double* row (ChannelState* states, int p, int group) noexcept
{
    return &states[p].lowCutX1 + 4 * group;
}

TALVO_LANES_INLINE void loadRows (LaneMemories<Avx2Lanes>& m, const ChannelState* states) noexcept
{
    __m256d* const fields[3][4] = { { &m.lowCutX1, &m.lowCutX2, &m.lowCutY1, &m.lowCutY2 },
                                    { &m.lowShelfX1, &m.lowShelfY1, &m.highShelfX1, &m.highShelfY1 },
                                    { &m.highCutX1, &m.highCutX2, &m.highCutY1, &m.highCutY2 } };
    for (int g = 0; g < 3; ++g)
    {
        __m256d a = _mm256_loadu_pd (row (states, 0, g));
        __m256d b = _mm256_loadu_pd (row (states, 1, g));
        __m256d c = _mm256_loadu_pd (row (states, 2, g));
        __m256d d = _mm256_loadu_pd (row (states, 3, g));
        transpose (a, b, c, d);
        *fields[g][0] = a;
        *fields[g][1] = b;
        *fields[g][2] = c;
        *fields[g][3] = d;
    }
}

TALVO_LANES_INLINE void storeRows (const LaneMemories<Avx2Lanes>& m, ChannelState* states) noexcept
{
    const __m256d* const fields[3][4] = { { &m.lowCutX1, &m.lowCutX2, &m.lowCutY1, &m.lowCutY2 },
                                          { &m.lowShelfX1, &m.lowShelfY1, &m.highShelfX1, &m.highShelfY1 },
                                          { &m.highCutX1, &m.highCutX2, &m.highCutY1, &m.highCutY2 } };
    for (int g = 0; g < 3; ++g)
    {
        __m256d a = *fields[g][0], b = *fields[g][1], c = *fields[g][2], d = *fields[g][3];
        transpose (a, b, c, d);
        _mm256_storeu_pd (row (states, 0, g), a);
        _mm256_storeu_pd (row (states, 1, g), b);
        _mm256_storeu_pd (row (states, 2, g), c);
        _mm256_storeu_pd (row (states, 3, g), d);
    }
}

// mask ? a : b, lane by lane, as a bit pattern.
TALVO_LANES_INLINE __m256d select (__m256d mask, __m256d a, __m256d b) noexcept
{
    return _mm256_blendv_pd (b, a, mask);
}

TALVO_LANES_INLINE __m256d loadSamples (const float* x) noexcept
{
    return _mm256_cvtps_pd (_mm_loadu_ps (x));
}

// After the filters, four samples at a time: M/S decoding and crossfade,
// output gain, engage crossfade, rounding to float. Each step selects what the
// reference's branches select, lane by lane.
TALVO_LANES_INLINE void writeFour (const ChunkJob& job, int j, const LaneVector* ys, const float* inL, const float* inR,
                                   float* outL, float* outR) noexcept
{
    __m256d yL = _mm256_loadu_pd (ys[j].v);
    __m256d yR = _mm256_loadu_pd (ys[j + 1].v);
    __m256d yM = _mm256_loadu_pd (ys[j + 2].v);
    __m256d yS = _mm256_loadu_pd (ys[j + 3].v);
    transpose (yL, yR, yM, yS);

    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d midSide = _mm256_loadu_pd (job.midSideWeight + j);
    const __m256d fullMidSide = _mm256_cmp_pd (midSide, one, _CMP_EQ_OQ);
    const __m256d someMidSide = _mm256_cmp_pd (midSide, _mm256_setzero_pd(), _CMP_GT_OQ);
    const __m256d decodedL = _mm256_add_pd (yM, yS);
    const __m256d decodedR = _mm256_sub_pd (yM, yS);
    const __m256d fadedL = _mm256_add_pd (yL, _mm256_mul_pd (_mm256_sub_pd (decodedL, yL), midSide));
    const __m256d fadedR = _mm256_add_pd (yR, _mm256_mul_pd (_mm256_sub_pd (decodedR, yR), midSide));
    yL = select (fullMidSide, decodedL, select (someMidSide, fadedL, yL));
    yR = select (fullMidSide, decodedR, select (someMidSide, fadedR, yR));

    const __m256d gain = _mm256_loadu_pd (job.gain + j);
    const __m256d engage = _mm256_loadu_pd (job.engageWeight + j);
    const __m256d fullyEngaged = _mm256_cmp_pd (engage, one, _CMP_EQ_OQ);
    const __m256d xL = loadSamples (inL + j);
    const __m256d xR = loadSamples (inR + j);
    const __m256d wetL = _mm256_mul_pd (yL, gain);
    const __m256d wetR = _mm256_mul_pd (yR, gain);
    const __m256d mixedL = _mm256_add_pd (xL, _mm256_mul_pd (_mm256_sub_pd (wetL, xL), engage));
    const __m256d mixedR = _mm256_add_pd (xR, _mm256_mul_pd (_mm256_sub_pd (wetR, xR), engage));
    _mm_storeu_ps (outL + j, _mm256_cvtpd_ps (select (fullyEngaged, wetL, mixedL)));
    _mm_storeu_ps (outR + j, _mm256_cvtpd_ps (select (fullyEngaged, wetR, mixedR)));
}

// writeFour for what a held output stage selects in the common case: no M/S
// crossfade in progress (weight 0 or 1), fully engaged, one gain.
template <bool MidSide>
TALVO_LANES_INLINE void writeFourPlain (__m256d gain, int j, const LaneVector* ys, float* outL, float* outR) noexcept
{
    __m256d yL = _mm256_loadu_pd (ys[j].v);
    __m256d yR = _mm256_loadu_pd (ys[j + 1].v);
    __m256d yM = _mm256_loadu_pd (ys[j + 2].v);
    __m256d yS = _mm256_loadu_pd (ys[j + 3].v);
    transpose (yL, yR, yM, yS);
    if (MidSide)
    {
        yL = _mm256_add_pd (yM, yS);
        yR = _mm256_sub_pd (yM, yS);
    }
    _mm_storeu_ps (outL + j, _mm256_cvtpd_ps (_mm256_mul_pd (yL, gain)));
    _mm_storeu_ps (outR + j, _mm256_cvtpd_ps (_mm256_mul_pd (yR, gain)));
}

// The chunk's output, groups of four from ys: the plain forms where they select the same.
TALVO_LANES_INLINE void writeOutput (const ChunkJob& job, int whole, const LaneVector* ys, const float* inL,
                                     const float* inR, float* outL, float* outR) noexcept
{
    const double midSide = job.midSideWeight[0];
    if (job.outputMixesHeld && job.engageWeight[0] == 1.0 && (midSide == 0.0 || midSide == 1.0))
    {
        const __m256d gain = _mm256_set1_pd (job.gain[0]);
        if (midSide == 1.0)
            for (int j = 0; j < whole; j += 4)
                writeFourPlain<true> (gain, j, ys, outL, outR);
        else
            for (int j = 0; j < whole; j += 4)
                writeFourPlain<false> (gain, j, ys, outL, outR);
        return;
    }

    for (int j = 0; j < whole; j += 4)
        writeFour (job, j, ys, inL, inR, outL, outR);
}

TALVO_LANES_INLINE void stereoChunk (const ChunkJob& job, int offset, int length, LaneMemories<Avx2Lanes>& m) noexcept
{
    constexpr int kMax = ChunkJob::kMaxLength;
    const int whole = (length + 3) & ~3;
    float* const left = job.left + offset;
    float* const right = job.right + offset;

    // A short chunk works on zero-padded copies, so that every group of four is whole.
    float padL[kMax], padR[kMax];
    const float* inL = left;
    const float* inR = right;
    if (length < kMax)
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
    const __m256d half = _mm256_set1_pd (0.5);
    for (int j = 0; j < whole; j += 4)
    {
        __m256d l = loadSamples (inL + j);
        __m256d r = loadSamples (inR + j);
        __m256d m4 = _mm256_mul_pd (_mm256_add_pd (l, r), half);
        __m256d s4 = _mm256_mul_pd (_mm256_sub_pd (l, r), half);
        transpose (l, r, m4, s4);
        _mm256_storeu_pd (xs[j].v, l);
        _mm256_storeu_pd (xs[j + 1].v, r);
        _mm256_storeu_pd (xs[j + 2].v, m4);
        _mm256_storeu_pd (xs[j + 3].v, s4);
    }

    filterChunk<Avx2Lanes> (job, length, m, xs, ys);

    if (! job.writeOutput)
        return;

    for (int i = length; i < whole; ++i)
        _mm256_storeu_pd (ys[i].v, _mm256_setzero_pd());

    if (length == kMax)
        return writeOutput (job, kMax, ys, inL, inR, left, right);

    float outL[kMax], outR[kMax];
    writeOutput (job, whole, ys, inL, inR, outL, outR);
    std::memcpy (left, outL, sizeof (float) * (size_t) length);
    std::memcpy (right, outR, sizeof (float) * (size_t) length);
}

// The job's samples chunk by chunk, the memories kept in the lanes between chunks.
TALVO_LANES_TARGET void stereoRun (const ChunkJob& job, ChannelState* states) noexcept
{
    LaneMemories<Avx2Lanes> m;
    loadRows (m, states);

    for (int offset = 0;;)
    {
        const int length = std::min (ChunkJob::kMaxLength, job.length - offset);
        stereoChunk (job, offset, length, m);
        offset += length;
        if (offset >= job.length)
            break;
        recoverAtChunkEnd<Avx2Lanes> (m, states);
    }

    storeRows (m, states);
}
} // namespace

// Mono has a single path: nothing to spread over lanes, so the baseline
// kernel serves every target.
const LaneKernels* avx2LaneKernels() noexcept
{
    static constexpr LaneKernels kernels { &stereoRun, &monoLaneChunk };
    return &kernels;
}

#else

const LaneKernels* avx2LaneKernels() noexcept
{
    return nullptr;
}

#endif
