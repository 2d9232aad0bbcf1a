#pragma once

// The transcendental functions of the filter designs and the smoothing, in plain
// IEEE double arithmetic evaluated in a fixed order. The maths libraries differ
// between systems and even between CPUs (glibc picks FMA or non-FMA versions at
// load), and any last-bit difference in a coefficient reaches the output. With
// these, the engine's bits depend on our code alone, on every CPU and system.
//
// They need round-to-nearest and no contraction of a·b + c into a fused
// multiply-add (the library is built with -ffp-contract=off). Accuracy, measured
// against long double references in tests/dsp/PortableMathTests.cpp: within 1 ulp
// (0.75 to 0.99 ulp at worst) for all of them, except pow with a large exponent:
// the logarithm inside it carries about 57 bits, and y scales their error (up
// to 3 ulp for y = 17; the designs take only 0 ≤ y ≤ 1).
namespace portable
{
double exp (double x) noexcept;
double log (double x) noexcept;
double log10 (double x) noexcept;
// 10^x, for levels in decibels.
double exp10 (double x) noexcept;
// x^y for x > 0 (the designs take no other); NaN for x < 0, 0 for x == 0 and y > 0.
double pow (double x, double y) noexcept;

// Reduction by π/2 in three parts: accurate for |x| up to about 1.6e6, far beyond
// the angles of the designs (within ±2π).
double sin (double x) noexcept;
double cos (double x) noexcept;
} // namespace portable
