/*
 * Designs a digital low-pass biquad whose level follows the analog second-order Butterworth curve.
 * The search moves only the pole radius, the pole angle and sometimes a match frequency; for each
 * candidate the numerator is solved in closed form from three matched powers. A precomputed
 * logarithmic grid then gives the largest weighted dB deviation, which a compass search reduces
 * step by step. When the starting point cannot be matched, a conventional low-pass design takes
 * its place as the one to beat.
 */
#include "HighCutFit.h"

#include "FilterDesign.h"
#include "PortableMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>

namespace
{
constexpr double kPi = 3.141592653589793;
constexpr int kGridSize = 160;
constexpr double kLowestGridHz = 20.0;
constexpr double kIgnoredBelowDb = -30.0;
constexpr double kFullWeightDownToDb = -12.0;
constexpr double kStopbandWeight = 0.3;
constexpr double kRejected = 1e30;
constexpr int kMaxSweeps = 80;
constexpr double kSmallestAngleStep = 1e-5;

// The grid points that count, with e^{−jω} precomputed: the search evaluates
// thousands of candidates on the same grid.
struct FitGrid
{
    std::array<std::complex<double>, kGridSize> z {};
    std::array<double, kGridSize> targetDb {};
    std::array<double, kGridSize> weight {};
    // Only the first size entries of the arrays are filled; the rest stay zero and must not be
    // read.
    int size = 0;
};

FitGrid makeGrid (double cornerHz, double sampleRate) noexcept
{
    FitGrid grid;
    // At 48 kHz the limit is 20000 Hz; at 32 kHz it is 0.499 · 32000 = 15968 Hz, just below
    // Nyquist.
    const double top = std::min (0.499 * sampleRate, 20000.0);

    for (int i = 0; i < kGridSize; ++i)
    {
        // Equal ratios between neighbours: i = 0 gives 20 Hz and i = 159 gives top. The cast to
        // double keeps the exponent from being an integer division.
        const double f = kLowestGridHz * portable::pow (top / kLowestGridHz, i / double (kGridSize - 1));
        const double targetDb = 10.0 * portable::log10 (butterworthLowPassPower (f, cornerHz));

        if (targetDb < kIgnoredBelowDb)
            continue;

        // Taken only after the skip above, so the kept points are packed without gaps.
        const auto n = (std::size_t) grid.size++;
        const double omega = 2.0 * kPi * f / sampleRate;
        grid.z[n] = { portable::cos (omega), -portable::sin (omega) };
        grid.targetDb[n] = targetDb;
        grid.weight[n] = targetDb >= kFullWeightDownToDb ? 1.0 : kStopbandWeight;
    }

    return grid;
}

// Weighted deviation in dB at one grid point; NaN counts as infinitely bad.
double pointError (const BiquadCoefficients& c, const FitGrid& grid, std::size_t i) noexcept
{
    const auto z = grid.z[i];
    const double numerator = std::norm (c.b0 + z * (c.b1 + z * c.b2));
    const double denominator = std::norm (1.0 + z * (c.a1 + z * c.a2));
    const double deviation = std::abs (10.0 * portable::log10 (numerator / denominator) - grid.targetDb[i]) * grid.weight[i];
    // Without this, a NaN would fail the comparison with the worst error in gridError and pass as
    // a perfect point.
    return std::isnan (deviation) ? std::numeric_limits<double>::infinity() : deviation;
}

// Minimax error over the grid. It may stop as soon as the error reaches
// `bound`: a candidate that cannot beat the best one needs no exact error.
// The point at `firstIndex` is checked first: neighbouring candidates tend to
// fail where the best one is worst, and the maximum does not depend on the order.
double gridError (const BiquadCoefficients& c, const FitGrid& grid, double bound, std::size_t firstIndex,
                  std::size_t* worstIndex = nullptr) noexcept
{
    const auto size = (std::size_t) grid.size;
    double worst = 0.0;

    for (std::size_t n = 0; n < size; ++n)
    {
        // Starts at firstIndex and wraps around, so each point is visited at most once. An empty
        // grid never gets here, which also avoids the modulo by zero, and its error is 0.
        const std::size_t i = (firstIndex + n) % size;
        const double error = pointError (c, grid, i);

        if (error > worst)
        {
            worst = error;
            if (worstIndex != nullptr)
                *worstIndex = i;
        }

        // After an early stop the value is only a lower bound of the true error, but it is already
        // at least bound, so a caller testing for strictly less still rejects the candidate.
        if (! (worst < bound))
            return worst;
    }

    return worst;
}

struct SearchPoint
{
    // radius r, angle θ, match fraction e
    std::array<double, 3> coordinates;

    double radius() const noexcept { return coordinates[0]; }
    double angle() const noexcept { return coordinates[1]; }
    double matchFraction() const noexcept { return coordinates[2]; }

    bool isFeasible() const noexcept
    {
        // A radius below 1 keeps the poles inside the unit circle and the filter stable. The match
        // fraction stays away from 0 and 0.5, where the match point would coincide with DC or
        // Nyquist and leave the numerator undetermined. NaN coordinates fail these comparisons
        // too.
        return radius() >= 0.0 && radius() < 0.995
            && angle() > 0.005 && angle() <= kPi
            && matchFraction() > 0.01 && matchFraction() < 0.49;
    }
};

struct FitProblem
{
    // The member order matters: designHighCut fills this aggregate by position.
    double cornerHz, sampleRate;
    FitGrid grid;

    // Error of the point's matched coefficients, or kRejected.
    double objective (const SearchPoint& p, double bound, std::size_t firstIndex, std::size_t& worstIndex,
                      BiquadCoefficients& coefficients) const noexcept
    {
        if (! p.isFeasible())
            return kRejected;

        // Denominator of the conjugate pole pair r·e^{±jθ}. For example r = 0.5 and θ = π/2 give
        // a1 ≈ 0 and a2 = 0.25.
        const double a1 = -2.0 * p.radius() * portable::cos (p.angle());
        const double a2 = p.radius() * p.radius();
        const double matchHz = p.matchFraction() * sampleRate;

        if (! matchBiquadNumerator (a1, a2, p.matchFraction(), 1.0,
                                    butterworthLowPassPower (0.5 * sampleRate, cornerHz),
                                    butterworthLowPassPower (matchHz, cornerHz), coefficients))
            return kRejected;

        return gridError (coefficients, grid, bound, firstIndex, &worstIndex);
    }
};
} // namespace

double butterworthLowPassPower (double frequencyHz, double cornerHz) noexcept
{
    // At the corner the ratio is 1 and the power 0.5; an octave above it is 1/17, about −12.3 dB.
    const double ratio = frequencyHz / cornerHz;
    const double ratioSquared = ratio * ratio;
    return 1.0 / (1.0 + ratioSquared * ratioSquared);
}

bool matchBiquadNumerator (double a1, double a2, double matchFraction, double powerAtDc,
                           double powerAtNyquist, double powerAtMatch,
                           BiquadCoefficients& result) noexcept
{
    // Squared magnitudes written as φ0·X0 + φ1·X1 + φ2·X2, which makes the
    // numerator's three unknowns linear in the three matched powers.
    const double sine = portable::sin (kPi * matchFraction);
    // φ1 is 0 at DC and 1 at Nyquist, φ0 the reverse, and φ2 vanishes at both. At a quarter of the
    // sample rate φ0 = φ1 = 0.5 and φ2 = 1.
    const double phi1 = sine * sine;
    const double phi0 = 1.0 - phi1;
    const double phi2 = 4.0 * phi0 * phi1;

    // φ2 is the divisor of the cross term below.
    if (phi2 <= 1e-12)
        return false;

    const double onePlus = 1.0 + a1 + a2;
    const double oneMinus = 1.0 - a1 + a2;
    const double denominatorDc = onePlus * onePlus;
    const double denominatorNyquist = oneMinus * oneMinus;
    const double denominatorMatch = phi0 * denominatorDc + phi1 * denominatorNyquist - 4.0 * a2 * phi2;

    const double numeratorDc = powerAtDc * denominatorDc;
    const double numeratorNyquist = powerAtNyquist * denominatorNyquist;
    // Solves the numerator's power at the match point for its φ2 term, which equals −4·b0·b2.
    const double numeratorCross = (powerAtMatch * denominatorMatch - phi0 * numeratorDc - phi1 * numeratorNyquist) / phi2;

    // These roots are b0 + b1 + b2 and b0 − b1 + b2, so half their sum is b0 + b2 and half their
    // difference is b1.
    const double rootDc = std::sqrt (numeratorDc);
    const double rootNyquist = std::sqrt (numeratorNyquist);
    const double sumOuter = (rootDc + rootNyquist) / 2.0; // b0 + b2
    const double differenceSquared = sumOuter * sumOuter + numeratorCross; // (b0 − b2)²

    // A negative square would need complex b0 and b2.
    if (differenceSquared < 0.0)
        return false;

    BiquadCoefficients c;
    // The positive root makes b0 the larger of the two outer coefficients; b2 then follows from
    // the product b0·b2 = −numeratorCross / 4.
    c.b0 = (sumOuter + std::sqrt (differenceSquared)) / 2.0;
    c.b1 = (rootDc - rootNyquist) / 2.0;
    c.b2 = -numeratorCross / (4.0 * c.b0);
    c.a1 = a1;
    c.a2 = a2;

    // One infinite or NaN term makes the sum non-finite, which also catches b0 = 0. result is
    // written only on success.
    if (! std::isfinite (c.b0 + c.b1 + c.b2))
        return false;

    result = c;
    return true;
}

double highCutError (const BiquadCoefficients& c, double cornerHz, double sampleRate) noexcept
{
    // The infinite bound keeps finite errors from ending the scan early, so the exact maximum
    // comes back.
    return gridError (c, makeGrid (cornerHz, sampleRate), std::numeric_limits<double>::infinity(), 0);
}

BiquadCoefficients designHighCut (double frequencyHz, double sampleRate) noexcept
{
    const FitProblem problem { frequencyHz, sampleRate, makeGrid (frequencyHz, sampleRate) };

    // Start from the analog Butterworth poles mapped by z = e^{sT}, matched at
    // the corner, or at 0.45·fs for corners beyond that.
    const double omegaCorner = 2.0 * kPi * frequencyHz / sampleRate;
    // The analog poles lie at ωc·(−1 ± j)/√2, hence radius e^{−0.707ω} and angle 0.707ω. A 12 kHz
    // corner at 48 kHz gives ω = π/2, radius about 0.33, angle about 1.11 and match fraction 0.25.
    // The angle is capped at π, which takes effect for corners above about 0.707·fs.
    SearchPoint best { { portable::exp (-0.7071067811865475 * omegaCorner),
                         std::min (0.7071067811865476 * omegaCorner, kPi),
                         std::min (0.45 * sampleRate, frequencyHz) / sampleRate } };

    BiquadCoefficients bestCoefficients;
    // Kept apart from the best set, because a candidate that loses the comparison may already have
    // overwritten it.
    BiquadCoefficients candidateCoefficients;
    std::size_t bestWorstIndex = 0;
    std::size_t candidateWorstIndex = 0;
    double bestError = problem.objective (best, std::numeric_limits<double>::infinity(), 0, bestWorstIndex,
                                          candidateCoefficients);

    if (bestError < kRejected)
        bestCoefficients = candidateCoefficients;
    else
    {
        // The search point stays at the mapped poles, but its neighbours now have to beat the
        // error of this design.
        bestCoefficients = designRbjLowPass (frequencyHz, sampleRate);
        bestError = gridError (bestCoefficients, problem.grid, std::numeric_limits<double>::infinity(), 0,
                               &bestWorstIndex);
    }

    // Compass search: the match fraction only moves for corners at or beyond
    // 0.45·fs; below that the corner itself is the natural match point.
    const int searchedCoordinates = frequencyHz >= 0.45 * sampleRate ? 3 : 2;
    std::array<double, 3> steps { 0.05, 0.1, 0.05 };

    for (int sweep = 0; sweep < kMaxSweeps; ++sweep)
    {
        bool improved = false;

        for (std::size_t coordinate = 0; coordinate < (std::size_t) searchedCoordinates; ++coordinate)
        {
            for (const double direction : { -1.0, 1.0 })
            {
                SearchPoint candidate = best;
                candidate.coordinates[coordinate] += direction * steps[coordinate];

                // Without the cap a step past π would be rejected as infeasible, and the search
                // could not land exactly on π.
                if (coordinate == 1)
                    candidate.coordinates[1] = std::min (candidate.coordinates[1], kPi);

                // Passing the best error and its worst point lets most losing candidates stop
                // after few grid points.
                const double error = problem.objective (candidate, bestError, bestWorstIndex, candidateWorstIndex,
                                                        candidateCoefficients);

                // Strictly less, so ties and scans cut short never replace the best point.
                if (error < bestError)
                {
                    best = candidate;
                    bestError = error;
                    bestCoefficients = candidateCoefficients;
                    bestWorstIndex = candidateWorstIndex;
                    improved = true;
                }
            }
        }

        if (! improved)
        {
            for (auto& step : steps)
                step *= 0.5;

            // The three steps shrink together. The angle step starts at 0.1 and falls below the
            // limit after 14 halvings (about 6.1e-6), so 14 sweeps without improvement end the
            // search, unless the sweep limit does so first.
            if (steps[1] < kSmallestAngleStep)
                break;
        }
    }

    return bestCoefficients;
}
