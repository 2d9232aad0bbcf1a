// The stereo kernel of the targets that hold the four paths in two vectors of
// two doubles (left/right and mid/side): SSE2 and NEON. Written once over a
// lane policy P (LaneKernelBody.h) and a pair policy V, and included, like
// LaneKernelBody.h, inside an anonymous namespace of each kernel source.
//
// V provides: Pair (two doubles), Mask (a lane comparison), load, store,
// splat, zero, add, sub, mul, zipLow ({a0, b0}), zipHigh ({a1, b1}), equal,
// greater, select (mask ? a : b, lane by lane), loadSamples (two floats to
// doubles) and storeSamples (two doubles rounded to nearest floats).
//
// No include guard on purpose.

// After the filters, two samples at a time: M/S decoding and crossfade,
// output gain, engage crossfade, rounding to float. Each step selects what the
// reference's branches select, lane by lane.
template <class V>
TALVO_LANES_INLINE void writeTwo (const ChunkJob& job, int j, const LaneVector* ys, const float* inL, const float* inR,
                                  float* outL, float* outR) noexcept
{
    using Pair = typename V::Pair;
    using Mask = typename V::Mask;
    const Pair lr0 = V::load (ys[j].v), ms0 = V::load (ys[j].v + 2);
    const Pair lr1 = V::load (ys[j + 1].v), ms1 = V::load (ys[j + 1].v + 2);
    Pair yL = V::zipLow (lr0, lr1);
    Pair yR = V::zipHigh (lr0, lr1);
    const Pair yM = V::zipLow (ms0, ms1);
    const Pair yS = V::zipHigh (ms0, ms1);

    const Pair one = V::splat (1.0);
    const Pair midSide = V::load (job.midSideWeight + j);
    const Mask fullMidSide = V::equal (midSide, one);
    const Mask someMidSide = V::greater (midSide, V::zero());
    const Pair decodedL = V::add (yM, yS);
    const Pair decodedR = V::sub (yM, yS);
    const Pair fadedL = V::add (yL, V::mul (V::sub (decodedL, yL), midSide));
    const Pair fadedR = V::add (yR, V::mul (V::sub (decodedR, yR), midSide));
    yL = V::select (fullMidSide, decodedL, V::select (someMidSide, fadedL, yL));
    yR = V::select (fullMidSide, decodedR, V::select (someMidSide, fadedR, yR));

    const Pair gain = V::load (job.gain + j);
    const Pair engage = V::load (job.engageWeight + j);
    const Mask fullyEngaged = V::equal (engage, one);
    const Pair xL = V::loadSamples (inL + j);
    const Pair xR = V::loadSamples (inR + j);
    const Pair wetL = V::mul (yL, gain);
    const Pair wetR = V::mul (yR, gain);
    const Pair mixedL = V::add (xL, V::mul (V::sub (wetL, xL), engage));
    const Pair mixedR = V::add (xR, V::mul (V::sub (wetR, xR), engage));
    V::storeSamples (outL + j, V::select (fullyEngaged, wetL, mixedL));
    V::storeSamples (outR + j, V::select (fullyEngaged, wetR, mixedR));
}

template <class P, class V>
void stereoChunk (const ChunkJob& job, int offset, int length, LaneMemories<P>& m) noexcept
{
    using Pair = typename V::Pair;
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
    const Pair half = V::splat (0.5);
    for (int j = 0; j < whole; j += 2)
    {
        const Pair l = V::loadSamples (inL + j);
        const Pair r = V::loadSamples (inR + j);
        const Pair m2 = V::mul (V::add (l, r), half);
        const Pair s2 = V::mul (V::sub (l, r), half);
        V::store (xs[j].v, V::zipLow (l, r));
        V::store (xs[j].v + 2, V::zipLow (m2, s2));
        V::store (xs[j + 1].v, V::zipHigh (l, r));
        V::store (xs[j + 1].v + 2, V::zipHigh (m2, s2));
    }

    filterChunk<P> (job, length, m, xs, ys);

    if (! job.writeOutput)
        return;

    if (length == whole)
    {
        for (int j = 0; j < whole; j += 2)
            writeTwo<V> (job, j, ys, inL, inR, left, right);
        return;
    }

    V::store (ys[length].v, V::zero());
    V::store (ys[length].v + 2, V::zero());
    float outL[kMax], outR[kMax];
    for (int j = 0; j < whole; j += 2)
        writeTwo<V> (job, j, ys, inL, inR, outL, outR);
    std::memcpy (left, outL, sizeof (float) * (size_t) length);
    std::memcpy (right, outR, sizeof (float) * (size_t) length);
}

// The job's samples chunk by chunk, the memories kept in the lanes between chunks.
template <class P, class V>
void stereoRun (const ChunkJob& job, ChannelState* states) noexcept
{
    LaneMemories<P> m;
    loadMemories<P> (m, states);

    for (int offset = 0;;)
    {
        const int length = std::min (ChunkJob::kMaxLength, job.length - offset);
        stereoChunk<P, V> (job, offset, length, m);
        offset += length;
        if (offset >= job.length)
            break;
        recoverAtChunkEnd<P> (m, states);
    }

    storeMemories<P> (m, states);
}
