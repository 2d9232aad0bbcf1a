#pragma once

#include "FilterCoefficients.h"

// Squared magnitude and level of the sections at a frequency, for design
// fitting and for measuring.

double powerResponse (const BiquadCoefficients& c, double frequencyHz, double sampleRate) noexcept;
double powerResponse (const FirstOrderCoefficients& c, double frequencyHz, double sampleRate) noexcept;

double levelResponseDb (const BiquadCoefficients& c, double frequencyHz, double sampleRate) noexcept;
double levelResponseDb (const FirstOrderCoefficients& c, double frequencyHz, double sampleRate) noexcept;
