// The per-sample filter loop, written once over a lane policy P and compiled
// once per instruction set: each kernel source defines TALVO_LANES_INLINE
// (with its target attribute) and its policy, then includes this file inside
// an anonymous namespace, so that no inline function compiled for one
// instruction set can be picked by the linker for another.
//
// P provides: Quad (the four paths, or one in mono), kLanes, load (one value
// per lane), coefficients (a lane vector whose two halves are equal, as all
// coefficient vectors are), store, splat, add, sub, mul.
//
// No include guard on purpose.

// Filter memories of the lanes, as the reference's ChannelState fields.
template <class P>
struct LaneMemories
{
    using Q = typename P::Quad;
    Q lowCutX1, lowCutX2, lowCutY1, lowCutY2;
    Q lowShelfX1, lowShelfY1;
    Q highShelfX1, highShelfY1;
    Q highCutX1, highCutX2, highCutY1, highCutY2;
};

template <class P>
TALVO_LANES_INLINE typename P::Quad loadField (const ChannelState* states, double ChannelState::*field) noexcept
{
    LaneVector v {};
    for (int p = 0; p < P::kLanes; ++p)
        v.v[p] = states[p].*field;
    return P::load (v);
}

template <class P>
TALVO_LANES_INLINE void storeField (ChannelState* states, double ChannelState::*field, typename P::Quad q) noexcept
{
    LaneVector v;
    P::store (v, q);
    for (int p = 0; p < P::kLanes; ++p)
        states[p].*field = v.v[p];
}

template <class P>
TALVO_LANES_INLINE void loadMemories (LaneMemories<P>& m, const ChannelState* s) noexcept
{
    m.lowCutX1 = loadField<P> (s, &ChannelState::lowCutX1);
    m.lowCutX2 = loadField<P> (s, &ChannelState::lowCutX2);
    m.lowCutY1 = loadField<P> (s, &ChannelState::lowCutY1);
    m.lowCutY2 = loadField<P> (s, &ChannelState::lowCutY2);
    m.lowShelfX1 = loadField<P> (s, &ChannelState::lowShelfX1);
    m.lowShelfY1 = loadField<P> (s, &ChannelState::lowShelfY1);
    m.highShelfX1 = loadField<P> (s, &ChannelState::highShelfX1);
    m.highShelfY1 = loadField<P> (s, &ChannelState::highShelfY1);
    m.highCutX1 = loadField<P> (s, &ChannelState::highCutX1);
    m.highCutX2 = loadField<P> (s, &ChannelState::highCutX2);
    m.highCutY1 = loadField<P> (s, &ChannelState::highCutY1);
    m.highCutY2 = loadField<P> (s, &ChannelState::highCutY2);
}

template <class P>
TALVO_LANES_INLINE void storeMemories (const LaneMemories<P>& m, ChannelState* s) noexcept
{
    storeField<P> (s, &ChannelState::lowCutX1, m.lowCutX1);
    storeField<P> (s, &ChannelState::lowCutX2, m.lowCutX2);
    storeField<P> (s, &ChannelState::lowCutY1, m.lowCutY1);
    storeField<P> (s, &ChannelState::lowCutY2, m.lowCutY2);
    storeField<P> (s, &ChannelState::lowShelfX1, m.lowShelfX1);
    storeField<P> (s, &ChannelState::lowShelfY1, m.lowShelfY1);
    storeField<P> (s, &ChannelState::highShelfX1, m.highShelfX1);
    storeField<P> (s, &ChannelState::highShelfY1, m.highShelfY1);
    storeField<P> (s, &ChannelState::highCutX1, m.highCutX1);
    storeField<P> (s, &ChannelState::highCutX2, m.highCutX2);
    storeField<P> (s, &ChannelState::highCutY1, m.highCutY1);
    storeField<P> (s, &ChannelState::highCutY2, m.highCutY2);
}

// The reference's mixByWeight; the weight is the same in every lane.
template <class P>
TALVO_LANES_INLINE typename P::Quad mixLanes (typename P::Quad dry, typename P::Quad wet, double weight) noexcept
{
    if (weight == 0.0)
        return dry;
    if (weight == 1.0)
        return wet;
    return P::add (dry, P::mul (P::sub (wet, dry), P::splat (weight)));
}

// How a cut's output is mixed over a chunk: the input alone, the output
// alone (what the weights 0 and 1 select), or by the weight of each sample.
enum class CutMix
{
    Dry,
    Wet,
    PerSample
};

template <class P, CutMix Mix>
TALVO_LANES_INLINE typename P::Quad mixCut (typename P::Quad dry, typename P::Quad wet, const double* weights, int i) noexcept
{
    if (Mix == CutMix::Dry)
        return dry;
    if (Mix == CutMix::Wet)
        return wet;
    return mixLanes<P> (dry, wet, weights[i]);
}

// y = b0·x + b1·x1 + b2·x2 − a1·y1 − a2·y2, evaluated left to right as the reference does.
template <class P>
TALVO_LANES_INLINE typename P::Quad biquad (const CutLanes& c, typename P::Quad x, typename P::Quad& x1,
                                            typename P::Quad& x2, typename P::Quad& y1, typename P::Quad& y2) noexcept
{
    const auto y = P::sub (P::sub (P::add (P::add (P::mul (P::coefficients (c.b0), x), P::mul (P::coefficients (c.b1), x1)),
                                           P::mul (P::coefficients (c.b2), x2)),
                                   P::mul (P::coefficients (c.a1), y1)),
                           P::mul (P::coefficients (c.a2), y2));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

// y = b0·x + b1·x1 − a1·y1
template <class P>
TALVO_LANES_INLINE typename P::Quad firstOrder (typename P::Quad b0, typename P::Quad b1, typename P::Quad a1,
                                                typename P::Quad x, typename P::Quad& x1, typename P::Quad& y1) noexcept
{
    const auto y = P::sub (P::add (P::mul (b0, x), P::mul (b1, x1)), P::mul (a1, y1));
    x1 = x;
    y1 = y;
    return y;
}

// Runs the chunk's samples xs (one lane vector per sample) through low cut,
// low shelf, high shelf and high cut into ys. Still shelves are loaded once;
// moving ones are interpolated here.
template <class P, bool ShelvesMove, CutMix LowMix, CutMix HighMix>
TALVO_LANES_INLINE void filterLanes (const ChunkJob& job, LaneMemories<P>& m, const LaneVector* xs, LaneVector* ys) noexcept
{
    using Q = typename P::Quad;
    Q shelf[ChunkJob::NumShelfCoefficients];
    Q change[ChunkJob::NumShelfCoefficients];
    for (int c = 0; c < ChunkJob::NumShelfCoefficients; ++c)
    {
        shelf[c] = P::coefficients (job.shelfStart[c]);
        if (ShelvesMove)
            change[c] = P::coefficients (job.shelfChange[c]);
    }

    // Locals, so that the stores to ys cannot make the compiler reload them.
    const int length = job.length;
    const int cutStride = job.cutStride;
    const CutLanes* const lowCut = job.lowCut;
    const CutLanes* const highCut = job.highCut;

    for (int i = 0; i < length; ++i)
    {
        Q s[ChunkJob::NumShelfCoefficients];
        if (ShelvesMove)
        {
            const Q q = P::splat (job.q[i]);
            for (int c = 0; c < ChunkJob::NumShelfCoefficients; ++c)
                s[c] = P::add (shelf[c], P::mul (change[c], q));
        }
        else
        {
            for (int c = 0; c < ChunkJob::NumShelfCoefficients; ++c)
                s[c] = shelf[c];
        }

        const Q in = P::load (xs[i]);
        const Q lowCutOut = biquad<P> (lowCut[i * cutStride], in, m.lowCutX1, m.lowCutX2, m.lowCutY1, m.lowCutY2);
        const Q afterLowCut = mixCut<P, LowMix> (in, lowCutOut, job.lowCutWeight, i);
        const Q lowShelfOut = firstOrder<P> (s[ChunkJob::LowB0], s[ChunkJob::LowB1], s[ChunkJob::LowA1], afterLowCut,
                                             m.lowShelfX1, m.lowShelfY1);
        const Q highShelfOut = firstOrder<P> (s[ChunkJob::HighB0], s[ChunkJob::HighB1], s[ChunkJob::HighA1], lowShelfOut,
                                              m.highShelfX1, m.highShelfY1);
        const Q highCutOut = biquad<P> (highCut[i * cutStride], highShelfOut, m.highCutX1, m.highCutX2,
                                        m.highCutY1, m.highCutY2);
        P::store (ys[i], mixCut<P, HighMix> (highShelfOut, highCutOut, job.highCutWeight, i));
    }
}

// Cut mixes at rest (each cut fully in or out, the usual case) are chosen
// once for the chunk rather than tested at every sample.
template <class P, bool ShelvesMove>
TALVO_LANES_INLINE void filterWithMixes (const ChunkJob& job, LaneMemories<P>& m, const LaneVector* xs, LaneVector* ys) noexcept
{
    if (job.cutMixesHeld)
    {
        const double low = job.lowCutWeight[0];
        const double high = job.highCutWeight[0];
        if (low == 1.0 && high == 1.0)
            return filterLanes<P, ShelvesMove, CutMix::Wet, CutMix::Wet> (job, m, xs, ys);
        if (low == 0.0 && high == 1.0)
            return filterLanes<P, ShelvesMove, CutMix::Dry, CutMix::Wet> (job, m, xs, ys);
        if (low == 1.0 && high == 0.0)
            return filterLanes<P, ShelvesMove, CutMix::Wet, CutMix::Dry> (job, m, xs, ys);
        if (low == 0.0 && high == 0.0)
            return filterLanes<P, ShelvesMove, CutMix::Dry, CutMix::Dry> (job, m, xs, ys);
    }
    filterLanes<P, ShelvesMove, CutMix::PerSample, CutMix::PerSample> (job, m, xs, ys);
}

template <class P>
TALVO_LANES_INLINE void filterChunk (const ChunkJob& job, ChannelState* states, const LaneVector* xs, LaneVector* ys) noexcept
{
    LaneMemories<P> m;
    loadMemories<P> (m, states);
    if (job.shelvesMove)
        filterWithMixes<P, true> (job, m, xs, ys);
    else
        filterWithMixes<P, false> (job, m, xs, ys);
    storeMemories<P> (m, states);
}
