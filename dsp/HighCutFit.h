#pragma once

#include "FilterCoefficients.h"

// Pieces of the fitted high-cut design, exposed so that the fit can be
// measured on its own.

// Power of the analog second-order Butterworth low-pass with corner fc.
double butterworthLowPassPower (double frequencyHz, double cornerHz) noexcept;

// Completes a biquad with denominator {1, a1, a2} by a numerator whose power
// response equals powerAtDc at DC, powerAtNyquist at fs/2 and powerAtMatch at
// matchFraction·fs. Returns false when no real numerator exists.
bool matchBiquadNumerator (double a1, double a2, double matchFraction, double powerAtDc,
                           double powerAtNyquist, double powerAtMatch,
                           BiquadCoefficients& result) noexcept;

// Largest weighted deviation in dB from the analog Butterworth low-pass over
// a logarithmic grid of 160 points from 20 Hz to min(0.499·fs, 20 kHz); points
// where the target is below −30 dB are ignored and those below −12 dB weigh 0.3.
double highCutError (const BiquadCoefficients& c, double cornerHz, double sampleRate) noexcept;
