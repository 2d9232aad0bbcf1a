/*
 * Checks the shapes and exact end points of the helpers that smooth parameter changes. The tests
 * drive each helper as a small state machine: set a start with snap or the fields, give a target,
 * advance, and read the value reached. Exact equality is asked for at the ends, while values on
 * the way are tested by order, bounds or a tolerance.
 */
#include "Smoothing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
TEST (Smootherstep, ClampedQuinticWithSymmetricShape)
{
    EXPECT_EQ (smootherstep (-0.5), 0.0);
    EXPECT_EQ (smootherstep (0.0), 0.0);
    EXPECT_EQ (smootherstep (1.0), 1.0);
    EXPECT_EQ (smootherstep (3.0), 1.0);
    EXPECT_DOUBLE_EQ (smootherstep (0.5), 0.5);

    for (double x = 0.05; x < 1.0; x += 0.05)
    {
        EXPECT_NEAR (smootherstep (x) + smootherstep (1.0 - x), 1.0, 1e-12);
        EXPECT_GT (smootherstep (x), smootherstep (x - 0.05));
    }

    // Flat at both ends: a crossfade starts and lands without a kink.
    EXPECT_LT (smootherstep (0.01), 1e-5);
    // The quintic 10x³ - 15x⁴ + 6x⁵ gives about 9.85e-6 at 0.01, just inside the bound, and its
    // mirror image lies as far below 1.
    EXPECT_GT (smootherstep (0.99), 1.0 - 1e-5);
}

// Time for a smoother in 16-sample chunks to cover a fraction of a step, and
// to land exactly on it.
struct SettlingTimes
{
    // Negative means not reached yet. settle relies on this to record the first crossing only and
    // to end its loop.
    double coverSeconds = -1.0;
    double landSeconds = -1.0;
};

// Steps a smoother from one value to another and returns the two times, in whole chunks. If it
// never lands, the loop ends at its cap, the time stays -1 and the caller's check fails.
SettlingTimes settle (double from, double to, double threshold, double coveredFraction, double sampleRate)
{
    CascadeSmoother s;
    s.snap (from);
    // The share of the remaining distance covered per chunk for a 15 ms time constant: at 48 kHz,
    // 1 - e^(-16/720) is about 0.022.
    const double k = 1.0 - std::exp (-16.0 / (0.015 * sampleRate));
    SettlingTimes t;

    for (int chunk = 1; chunk < 100000 && t.landSeconds < 0.0; ++chunk)
    {
        s.advance (to, k, threshold);
        const double seconds = chunk * 16.0 / sampleRate;
        if (t.coverSeconds < 0.0 && std::abs (s.stage2 - from) >= coveredFraction * std::abs (to - from))
            t.coverSeconds = seconds;
        if (s.stage2 == to && s.stage1 == to)
            t.landSeconds = seconds;
    }
    return t;
}

TEST (CascadeSmoother, LevelStepCovers99PercentIn100msAndLandsIn240ms)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (fs);
        const auto t = settle (0.0, 5.0, 1e-5, 0.99, fs);
        // Two equal one-pole stages leave (1 + x)e^-x of a step after x time constants. That is
        // 0.01 at x = 6.64, or 99.6 ms; the 1e-5 threshold on a step of 5 is met near x = 15.95,
        // or 239 ms.
        EXPECT_NEAR (t.coverSeconds, 0.100, 0.003);
        EXPECT_NEAR (t.landSeconds, 0.240, 0.004);
    }
}

TEST (CascadeSmoother, ShelfFrequencyFrom74To361HzLandsIn258ms)
{
    // Smoothed as a logarithm, so the step is ln(361/74) = 1.585 and the threshold of 1e-6 is a
    // ratio, not a number of hertz.
    const auto t = settle (std::log (74.0), std::log (361.0), 1e-6, 0.99, 48000.0);
    EXPECT_NEAR (t.landSeconds, 0.258, 0.004);
}

TEST (CascadeSmoother, ReportsChangeOnlyWhileMoving)
{
    CascadeSmoother s;
    EXPECT_FALSE (s.advance (0.0, 0.1, 1e-5));
    EXPECT_TRUE (s.advance (1.0, 0.1, 1e-5));
    EXPECT_GT (s.stage1, s.stage2); // the second stage trails the first
    s.snap (1.0);
    EXPECT_FALSE (s.advance (1.0, 0.1, 1e-5));
}

TEST (LinearRamp, ReversalTurnsAroundFromTheValueReached)
{
    LinearRamp r;
    // A full sweep takes 1920 samples, so 240 samples reach 0.125 and 200 back leave 40/1920. The
    // next 200 would pass zero by 160/1920.
    r.rate = 1.0 / 1920.0;
    r.target = 1.0;
    r.advance (240);
    EXPECT_DOUBLE_EQ (r.value, 0.125);

    r.target = 0.0;
    r.advance (200);
    EXPECT_NEAR (r.value, 40.0 / 1920.0, 1e-15);
    r.advance (200);
    EXPECT_EQ (r.value, 0.0); // limited to the target, not past it

    r.target = 1.0;
    r.advance (5000);
    EXPECT_EQ (r.value, 1.0);
}

// Five different values with fixed gaps, so a field that is skipped or mixed up with another shows
// as a wrong difference.
BiquadCoefficients coefficientsOf (double v)
{
    return { v, v + 1.0, v + 2.0, v + 3.0, v + 4.0 };
}

TEST (CoefficientCrossfade, ReachesTargetExactlyAfterItsLength)
{
    CoefficientCrossfade fade;
    fade.snap (1, coefficientsOf (0.0));
    fade.retarget (2, coefficientsOf (1.0), 100);

    EXPECT_EQ (fade.current().b0, 0.0); // the first sample still uses the old set
    double previous = -1.0;
    for (int i = 0; i < 100; ++i)
    {
        // Read before step, so even the hundredth reading precedes the last step and must still
        // lie below 1.
        const auto c = fade.current();
        EXPECT_GT (c.b0, previous);
        EXPECT_LT (c.b0, 1.0);
        EXPECT_DOUBLE_EQ (c.a2 - c.b0, 4.0); // all five move together
        previous = c.b0;
        fade.step();
    }
    EXPECT_EQ (fade.current().b0, 1.0);
    EXPECT_EQ (fade.currentIndex, 2);
}

TEST (CoefficientCrossfade, RetargetMidCourseStartsFromCoefficientsInEffect)
{
    CoefficientCrossfade fade;
    fade.snap (1, coefficientsOf (0.0));
    fade.retarget (2, coefficientsOf (1.0), 100);
    for (int i = 0; i < 30; ++i)
        fade.step();

    const auto inEffect = fade.current();
    // Thirty steps in, the fade is between the two sets. Starting again from either of them would
    // make the coefficients jump.
    fade.retarget (3, coefficientsOf (-2.0), 50);
    EXPECT_EQ (fade.current().b0, inEffect.b0);
    EXPECT_EQ (fade.current().a1, inEffect.a1);
    EXPECT_GT (inEffect.b0, 0.0);
    EXPECT_LT (inEffect.b0, 1.0);

    for (int i = 0; i < 50; ++i)
        fade.step();
    EXPECT_EQ (fade.current().b0, -2.0);
}
} // namespace
