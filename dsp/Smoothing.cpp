/*
 * Steps the smoother and the ramp towards a target, ending exactly on it rather than near it. The
 * crossfade stores no blended set: step() only counts down, and current() works out the blend from
 * what remains.
 */
#include "Smoothing.h"

#include <algorithm>
#include <cmath>

bool CascadeSmoother::step (double target, double k, double threshold) noexcept
{
    const double previous = stage2;
    stage1 = stage1 + (target - stage1) * k;
    // Uses the stage1 just updated: from rest at 0 with target 1 and k = 0.5, stage1 becomes 0.5
    // and stage2 0.25.
    stage2 = stage2 + (stage1 - stage2) * k;

    if (std::abs (target - stage2) < threshold && std::abs (target - stage1) < threshold)
    {
        stage1 = target;
        stage2 = target;
    }

    return stage2 != previous;
}

void CascadeSmoother::snap (double target) noexcept
{
    stage1 = target;
    stage2 = target;
}

void LinearRamp::move (int samples) noexcept
{
    if (value < target)
        value = std::min (value + samples * rate, target);
    else if (value > target)
        value = std::max (value - samples * rate, target);
}

void LinearRamp::snap() noexcept
{
    value = target;
}

BiquadCoefficients CoefficientCrossfade::current() const noexcept
{
    if (remaining <= 0)
        return to;

    // With 75 of 100 samples remaining, the ease gets 0.25 and s is about 0.104.
    const double s = smootherstep (1.0 - double (remaining) / double (total));
    BiquadCoefficients c;
    c.b0 = from.b0 + (to.b0 - from.b0) * s;
    c.b1 = from.b1 + (to.b1 - from.b1) * s;
    c.b2 = from.b2 + (to.b2 - from.b2) * s;
    c.a1 = from.a1 + (to.a1 - from.a1) * s;
    c.a2 = from.a2 + (to.a2 - from.a2) * s;
    return c;
}

void CoefficientCrossfade::step() noexcept
{
    if (remaining > 0)
        --remaining;
}

void CoefficientCrossfade::retarget (int32_t index, const BiquadCoefficients& coefficients, int32_t lengthSamples) noexcept
{
    // Must come first: current() reads the to, remaining and total overwritten below.
    from = current();
    to = coefficients;
    currentIndex = index;
    remaining = lengthSamples;
    total = lengthSamples;
}

void CoefficientCrossfade::snap (int32_t index, const BiquadCoefficients& coefficients) noexcept
{
    from = coefficients;
    to = coefficients;
    currentIndex = index;
    // total can stay stale, as current() returns before dividing by it.
    remaining = 0;
}
