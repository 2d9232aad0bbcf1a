// The per-sample filter loop, written once over a lane policy P and compiled
// once per instruction set: each kernel source defines TALVO_LANES_INLINE
// (with its target attribute) and its policy, then includes this file inside
// an anonymous namespace, so that no inline function compiled for one
// instruction set can be picked by the linker for another.
//
// P provides: Quad (the four paths, or one in mono), kLanes, load (one value
// per lane), coefficients (a lane vector whose two halves are equal, as all
// coefficient vectors are), store, splat, add, sub, mul, and allFinite
// (whether every lane holds a finite value).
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

// The four sections of a chunk, skewed across samples: in step t the low cut
// takes sample t, the low shelf t − 1, the high shelf t − 2 and the high cut
// t − 3. Each section still sees its samples in order, with the coefficients,
// interpolation position and crossfade weight of its own sample, so every
// value is the one the sample-by-sample loop computes; but the four sections
// of one step no longer wait for each other, and the processor overlaps them
// instead of waiting for one sample's whole chain (about four times the
// latency of one section) before the next can start.
template <class P, bool ShelvesMove, CutMix LowMix, CutMix HighMix>
struct SkewedSections
{
    using Q = typename P::Quad;

    const ChunkJob& job;
    const int length;
    LaneMemories<P>& m;
    const LaneVector* xs;
    LaneVector* ys;
    // Copies, so that the stores to ys cannot make the compiler reload them.
    const double* q;
    const CutLanes* lowCut;
    const CutLanes* highCut;
    int cutStride;
    Q shelf[ChunkJob::NumShelfCoefficients];
    Q change[ChunkJob::NumShelfCoefficients];

    // Each section's latest output, the next section's input one step later.
    Q afterLowCut, lowShelfOut, highShelfOut;

    // The coefficient arrays are not cleared: every value is written before it is read.
    TALVO_LANES_INLINE SkewedSections (const ChunkJob& chunk, int chunkLength, LaneMemories<P>& memories,
                                       const LaneVector* in, LaneVector* out) noexcept
        : job (chunk), length (chunkLength), m (memories), xs (in), ys (out), q (chunk.q), lowCut (chunk.lowCut),
          highCut (chunk.highCut), cutStride (chunk.cutStride), afterLowCut (P::splat (0.0)),
          lowShelfOut (P::splat (0.0)), highShelfOut (P::splat (0.0))
    {
        for (int c = 0; c < ChunkJob::NumShelfCoefficients; ++c)
        {
            shelf[c] = P::coefficients (chunk.shelfStart[c]);
            if (ShelvesMove)
                change[c] = P::coefficients (chunk.shelfChange[c]);
        }
    }

    // The shelf coefficient c of sample i: still, or interpolated at q[i].
    TALVO_LANES_INLINE Q shelfAt (int c, int i) const noexcept
    {
        if (! ShelvesMove)
            return shelf[c];
        return P::add (shelf[c], P::mul (change[c], P::splat (q[i])));
    }

    TALVO_LANES_INLINE void lowCutAt (int i) noexcept
    {
        const Q in = P::load (xs[i]);
        const Q out = biquad<P> (lowCut[i * cutStride], in, m.lowCutX1, m.lowCutX2, m.lowCutY1, m.lowCutY2);
        afterLowCut = mixCut<P, LowMix> (in, out, job.lowCutWeight, i);
    }

    TALVO_LANES_INLINE void lowShelfAt (int i) noexcept
    {
        lowShelfOut = firstOrder<P> (shelfAt (ChunkJob::LowB0, i), shelfAt (ChunkJob::LowB1, i),
                                     shelfAt (ChunkJob::LowA1, i), afterLowCut, m.lowShelfX1, m.lowShelfY1);
    }

    TALVO_LANES_INLINE void highShelfAt (int i) noexcept
    {
        highShelfOut = firstOrder<P> (shelfAt (ChunkJob::HighB0, i), shelfAt (ChunkJob::HighB1, i),
                                      shelfAt (ChunkJob::HighA1, i), lowShelfOut, m.highShelfX1, m.highShelfY1);
    }

    TALVO_LANES_INLINE void highCutAt (int i) noexcept
    {
        const Q out = biquad<P> (highCut[i * cutStride], highShelfOut, m.highCutX1, m.highCutX2,
                                 m.highCutY1, m.highCutY2);
        P::store (ys[i], mixCut<P, HighMix> (highShelfOut, out, job.highCutWeight, i));
    }

    // Step t: the later sections first, so that each reads its input before
    // the section ahead of it replaces it with the next sample's.
    TALVO_LANES_INLINE void fullStep (int t) noexcept
    {
        highCutAt (t - 3);
        highShelfAt (t - 2);
        lowShelfAt (t - 1);
        lowCutAt (t);
    }

    // A step at either end of the chunk, where some sections have no sample.
    TALVO_LANES_INLINE void edgeStep (int t) noexcept
    {
        if (t >= 3 && t - 3 < length)
            highCutAt (t - 3);
        if (t >= 2 && t - 2 < length)
            highShelfAt (t - 2);
        if (t >= 1 && t - 1 < length)
            lowShelfAt (t - 1);
        if (t < length)
            lowCutAt (t);
    }

    TALVO_LANES_INLINE void run() noexcept
    {
        if (length < 3)
        {
            for (int t = 0; t < length + 3; ++t)
                edgeStep (t);
            return;
        }

        lowCutAt (0);
        lowShelfAt (0);
        lowCutAt (1);
        highShelfAt (0);
        lowShelfAt (1);
        lowCutAt (2);

        for (int t = 3; t < length; ++t)
            fullStep (t);

        highCutAt (length - 3);
        highShelfAt (length - 2);
        lowShelfAt (length - 1);
        highCutAt (length - 2);
        highShelfAt (length - 1);
        highCutAt (length - 1);
    }
};

// Runs the chunk's samples xs (one lane vector per sample) through low cut,
// low shelf, high shelf and high cut into ys. Still shelves are loaded once;
// moving ones are interpolated per sample.
template <class P, bool ShelvesMove, CutMix LowMix, CutMix HighMix>
TALVO_LANES_INLINE void filterLanes (const ChunkJob& job, int length, LaneMemories<P>& m, const LaneVector* xs,
                                     LaneVector* ys) noexcept
{
    SkewedSections<P, ShelvesMove, LowMix, HighMix> sections (job, length, m, xs, ys);
    sections.run();
}

// Cut mixes at rest (each cut fully in or out, the usual case) are chosen
// once for the chunk rather than tested at every sample.
template <class P, bool ShelvesMove>
TALVO_LANES_INLINE void filterWithMixes (const ChunkJob& job, int length, LaneMemories<P>& m, const LaneVector* xs,
                                         LaneVector* ys) noexcept
{
    if (job.cutMixesHeld)
    {
        const double low = job.lowCutWeight[0];
        const double high = job.highCutWeight[0];
        if (low == 1.0 && high == 1.0)
            return filterLanes<P, ShelvesMove, CutMix::Wet, CutMix::Wet> (job, length, m, xs, ys);
        if (low == 0.0 && high == 1.0)
            return filterLanes<P, ShelvesMove, CutMix::Dry, CutMix::Wet> (job, length, m, xs, ys);
        if (low == 1.0 && high == 0.0)
            return filterLanes<P, ShelvesMove, CutMix::Wet, CutMix::Dry> (job, length, m, xs, ys);
        if (low == 0.0 && high == 0.0)
            return filterLanes<P, ShelvesMove, CutMix::Dry, CutMix::Dry> (job, length, m, xs, ys);
    }
    filterLanes<P, ShelvesMove, CutMix::PerSample, CutMix::PerSample> (job, length, m, xs, ys);
}

// One chunk of length samples (at most ChunkJob::kMaxLength) through the lanes.
template <class P>
TALVO_LANES_INLINE void filterChunk (const ChunkJob& job, int length, LaneMemories<P>& m, const LaneVector* xs,
                                     LaneVector* ys) noexcept
{
    if (job.shelvesMove)
        filterWithMixes<P, true> (job, length, m, xs, ys);
    else
        filterWithMixes<P, false> (job, length, m, xs, ys);
}

// The end of a chunk inside a run of settled chunks: what the engine does
// after each chunk, clearing every path whose memories are no longer finite,
// by the same sums. Checked in the lanes; only a failure goes through the
// states themselves.
template <class P>
TALVO_LANES_INLINE void recoverAtChunkEnd (LaneMemories<P>& m, ChannelState* states) noexcept
{
    if (P::allFinite (P::add (P::add (P::add (m.lowCutY1, m.lowShelfY1), m.highShelfY1), m.highCutY1)))
        return;

    storeMemories<P> (m, states);
    for (int p = 0; p < P::kLanes; ++p)
        if (! states[p].hasFiniteOutputs())
            states[p] = {};
    loadMemories<P> (m, states);
}
