#pragma once

#include "FilterCoefficients.h"

#include <cstdint>
#include <cstring>

// The moving values behind every setting: nothing reaches the filters as a step.

// Quintic ease: 0 up to x = 0, 1 from x = 1, zero slope and curvature at both ends.
inline double smootherstep (double x) noexcept
{
    if (x <= 0.0)
        return 0.0;
    if (x >= 1.0)
        return 1.0;
    return ((6.0 * x - 15.0) * x + 10.0) * x * x * x;
}

// Two exponential stages in series, advanced once per chunk. The filters use
// stage2, whose step response starts without a kink.
struct CascadeSmoother
{
    double stage1 = 0.0;
    double stage2 = 0.0;

    // k: per-chunk coefficient shared by all smoothers. Once both stages are
    // within threshold they land exactly on the target, so a level returned to
    // 0 dB yields exact identity sections again. Returns whether stage2 moved.
    bool advance (double target, double k, double threshold) noexcept
    {
        // At rest on the target, a step would land both stages on it again:
        // a held setting costs only this comparison.
        if (isAt (target))
            return false;
        return step (target, k, threshold);
    }

    // Both stages exactly on the target (bit for bit): advancing changes nothing.
    bool isAt (double target) const noexcept
    {
        return std::memcmp (&stage1, &target, sizeof target) == 0 && std::memcmp (&stage2, &target, sizeof target) == 0;
    }
    void snap (double target) noexcept;

private:
    bool step (double target, double k, double threshold) noexcept;
};

// 0…1 ramp moving at a constant rate per sample; a reversal turns around
// from the value reached.
struct LinearRamp
{
    double value = 0.0;
    double target = 0.0;
    double rate = 0.0;

    void advance (int samples) noexcept
    {
        if (value != target) // at rest otherwise
            move (samples);
    }

    void snap() noexcept;

private:
    void move (int samples) noexcept;
};

// Glide of a biquad's coefficients from one set to another along a
// smootherstep curve, one step per sample.
struct CoefficientCrossfade
{
    BiquadCoefficients from;
    BiquadCoefficients to;
    int32_t currentIndex = -1;
    int32_t remaining = 0;
    int32_t total = 1;

    BiquadCoefficients current() const noexcept;
    void step() noexcept;

    // Starts from the coefficients in effect, also in the middle of a glide;
    // `to` is reached exactly after lengthSamples steps.
    void retarget (int32_t index, const BiquadCoefficients& coefficients, int32_t lengthSamples) noexcept;
    void snap (int32_t index, const BiquadCoefficients& coefficients) noexcept;
};
