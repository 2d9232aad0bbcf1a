#pragma once

#include "ChannelState.h"
#include "FilterCoefficients.h"

// The signal paths of one chunk as N parallel lanes (1 for mono: left only;
// 4 for stereo: left, right, mid, side). The memories are held lane by lane
// and every lane runs the same arithmetic in the same order, so the loop
// maps onto SIMD lanes without changing a result.

// Crossfade between a section's input and its output; the end points are
// taken as they are, so an out-of-circuit cut passes its input bit for bit.
inline double mixByWeight (double dry, double wet, double weight) noexcept
{
    if (weight == 0.0)
        return dry;
    if (weight == 1.0)
        return wet;
    return dry + (wet - dry) * weight;
}

// Shelf coefficients of one sample, lane by lane.
template <int N>
struct LaneShelves
{
    double lowB0[N], lowB1[N], lowA1[N];
    double highB0[N], highB1[N], highA1[N];
};

// Per-sample values shared by all lanes.
struct SampleControls
{
    BiquadCoefficients lowCut;
    BiquadCoefficients highCut;
    double lowCutWeight;
    double highCutWeight;
};

template <int N>
struct PathLanes
{
    double lowCutX1[N], lowCutX2[N], lowCutY1[N], lowCutY2[N];
    double lowShelfX1[N], lowShelfY1[N];
    double highShelfX1[N], highShelfY1[N];
    double highCutX1[N], highCutX2[N], highCutY1[N], highCutY2[N];

    void load (const ChannelState* states) noexcept
    {
        for (int p = 0; p < N; ++p)
        {
            const ChannelState& s = states[p];
            lowCutX1[p] = s.lowCutX1;
            lowCutX2[p] = s.lowCutX2;
            lowCutY1[p] = s.lowCutY1;
            lowCutY2[p] = s.lowCutY2;
            lowShelfX1[p] = s.lowShelfX1;
            lowShelfY1[p] = s.lowShelfY1;
            highShelfX1[p] = s.highShelfX1;
            highShelfY1[p] = s.highShelfY1;
            highCutX1[p] = s.highCutX1;
            highCutX2[p] = s.highCutX2;
            highCutY1[p] = s.highCutY1;
            highCutY2[p] = s.highCutY2;
        }
    }

    void store (ChannelState* states) const noexcept
    {
        for (int p = 0; p < N; ++p)
        {
            ChannelState& s = states[p];
            s.lowCutX1 = lowCutX1[p];
            s.lowCutX2 = lowCutX2[p];
            s.lowCutY1 = lowCutY1[p];
            s.lowCutY2 = lowCutY2[p];
            s.lowShelfX1 = lowShelfX1[p];
            s.lowShelfY1 = lowShelfY1[p];
            s.highShelfX1 = highShelfX1[p];
            s.highShelfY1 = highShelfY1[p];
            s.highCutX1 = highCutX1[p];
            s.highCutX2 = highCutX2[p];
            s.highCutY1 = highCutY1[p];
            s.highCutY2 = highCutY2[p];
        }
    }

    // Low cut, low shelf, high shelf, high cut, each in direct form I.
    void run (const double (&x)[N], double (&y)[N], const SampleControls& c, const LaneShelves<N>& shelves) noexcept
    {
        const BiquadCoefficients& lc = c.lowCut;
        const BiquadCoefficients& hc = c.highCut;

        for (int p = 0; p < N; ++p)
        {
            const double in = x[p];
            const double lowCutOut = lc.b0 * in + lc.b1 * lowCutX1[p] + lc.b2 * lowCutX2[p]
                                   - lc.a1 * lowCutY1[p] - lc.a2 * lowCutY2[p];
            lowCutX2[p] = lowCutX1[p];
            lowCutX1[p] = in;
            lowCutY2[p] = lowCutY1[p];
            lowCutY1[p] = lowCutOut;
            const double afterLowCut = mixByWeight (in, lowCutOut, c.lowCutWeight);

            const double lowShelfOut = shelves.lowB0[p] * afterLowCut + shelves.lowB1[p] * lowShelfX1[p]
                                     - shelves.lowA1[p] * lowShelfY1[p];
            lowShelfX1[p] = afterLowCut;
            lowShelfY1[p] = lowShelfOut;

            const double highShelfOut = shelves.highB0[p] * lowShelfOut + shelves.highB1[p] * highShelfX1[p]
                                      - shelves.highA1[p] * highShelfY1[p];
            highShelfX1[p] = lowShelfOut;
            highShelfY1[p] = highShelfOut;

            const double highCutOut = hc.b0 * highShelfOut + hc.b1 * highCutX1[p] + hc.b2 * highCutX2[p]
                                    - hc.a1 * highCutY1[p] - hc.a2 * highCutY2[p];
            highCutX2[p] = highCutX1[p];
            highCutX1[p] = highShelfOut;
            highCutY2[p] = highCutY1[p];
            highCutY1[p] = highCutOut;

            y[p] = mixByWeight (highShelfOut, highCutOut, c.highCutWeight);
        }
    }
};
