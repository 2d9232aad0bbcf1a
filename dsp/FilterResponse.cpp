/*
 * Evaluates second-order and first-order sections directly from their coefficients. The numerator
 * and denominator polynomials are each taken at one point of the unit circle and their squared
 * magnitudes divided; the dB functions take the logarithm of that ratio.
 */
#include "FilterResponse.h"

#include <cmath>
#include <complex>

namespace
{
constexpr double kPi = 3.141592653589793;

// |p0 + p1·z⁻¹ + p2·z⁻²|² on the unit circle.
double polynomialPower (double p0, double p1, double p2, double omega) noexcept
{
    const std::complex<double> z1 = std::polar (1.0, -omega);
    // Horner form; z1 is e^{−jω}, the one-sample delay at this frequency.
    const std::complex<double> value = p0 + z1 * (p1 + z1 * p2);
    return std::norm (value);
}
} // namespace

double powerResponse (const BiquadCoefficients& c, double frequencyHz, double sampleRate) noexcept
{
    const double omega = 2.0 * kPi * frequencyHz / sampleRate;
    return polynomialPower (c.b0, c.b1, c.b2, omega) / polynomialPower (1.0, c.a1, c.a2, omega);
}

double powerResponse (const FirstOrderCoefficients& c, double frequencyHz, double sampleRate) noexcept
{
    const double omega = 2.0 * kPi * frequencyHz / sampleRate;
    return polynomialPower (c.b0, c.b1, 0.0, omega) / polynomialPower (1.0, c.a1, 0.0, omega);
}

double levelResponseDb (const BiquadCoefficients& c, double frequencyHz, double sampleRate) noexcept
{
    // The factor is 10, not 20, because the ratio is already squared: 0.5 gives about −3 dB.
    return 10.0 * std::log10 (powerResponse (c, frequencyHz, sampleRate));
}

double levelResponseDb (const FirstOrderCoefficients& c, double frequencyHz, double sampleRate) noexcept
{
    return 10.0 * std::log10 (powerResponse (c, frequencyHz, sampleRate));
}
