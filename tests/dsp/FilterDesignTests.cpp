/*
 * Checks the shelving, low-cut and high-cut designers by evaluating the sections they return as
 * frequency responses and comparing the levels with analog formulas, fixed numbers or a second
 * design. Where both sides should take the same path through the code, coefficients are compared
 * exactly instead. The high cut comes from a numerical search, so the end of the code repeats that
 * search in plain form and demands the same coefficients almost to rounding. The tests share no
 * state; each one designs its own filters.
 */
#include "FilterDesign.h"
#include "FilterResponse.h"
#include "FrequencyTables.h"
#include "HighCutFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace
{
// Bitwise-style equality with no tolerance, so it suits only results that should come from
// identical arithmetic. A NaN in any coefficient makes it return false.
bool sameCoefficients (const BiquadCoefficients& a, const BiquadCoefficients& b)
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

struct ResponsePoint
{
    double frequencyHz;
    double expectedDb;
    double toleranceDb;
};

// ---------------------------------------------------------------- shelves

TEST (Shelving, LowShelfAt116HzPlus5DbAt48kHz)
{
    // The cut is held against the measured boost, not the table, so mirror symmetry is checked to
    // 1e-9 even though the table itself allows up to 0.05 dB.
    const auto boost = designShelving (116.0, 5.0, ShelvingKind::Low, 48000.0);
    const auto cut = designShelving (116.0, -5.0, ShelvingKind::Low, 48000.0);

    // The selected frequency is where the shelf reaches its nominal 5 dB, not its half-gain point:
    // the level keeps rising below it, to 6.1 dB at 20 Hz.
    for (const ResponsePoint p : { ResponsePoint { 116.0, 5.0, 0.005 },
                                   ResponsePoint { 20.0, 6.1, 0.05 },
                                   ResponsePoint { 246.0, 3.1, 0.05 },
                                   ResponsePoint { 1000.0, 0.38, 0.02 } })
    {
        SCOPED_TRACE (p.frequencyHz);
        const double boostDb = levelResponseDb (boost, p.frequencyHz, 48000.0);
        EXPECT_NEAR (boostDb, p.expectedDb, p.toleranceDb);
        EXPECT_NEAR (levelResponseDb (cut, p.frequencyHz, 48000.0), -boostDb, 1e-9);
    }

    EXPECT_LT (levelResponseDb (boost, 1000.0, 48000.0), 0.4);
}

TEST (Shelving, HighShelfAt4800HzPlus5DbAt48kHz)
{
    const auto boost = designShelving (4800.0, 5.0, ShelvingKind::High, 48000.0);

    // For the high kind the nominal level belongs to twice the selected frequency. The prototype
    // has exactly 5 dB at 9600 Hz, while the digital section is expected at 5.1 dB there, since it
    // equals the prototype only at chosen points.
    for (const ResponsePoint p : { ResponsePoint { 4800.0, 3.3, 0.05 },
                                   ResponsePoint { 9600.0, 5.1, 0.05 },
                                   ResponsePoint { 20000.0, 5.9, 0.05 },
                                   ResponsePoint { 20.0, 0.0, 0.001 } })
    {
        SCOPED_TRACE (p.frequencyHz);
        EXPECT_NEAR (levelResponseDb (boost, p.frequencyHz, 48000.0), p.expectedDb, p.toleranceDb);
    }
}

// The gain factor puts the prototype exactly at the requested level at its
// reference frequency: the selected one for Low, twice it for High.
TEST (Shelving, PrototypeMeetsLevelAtReferenceFrequency)
{
    for (const auto kind : { ShelvingKind::Low, ShelvingKind::High })
    {
        // Steps of 0.5 are exact in binary, so the loop passes through 0 and ends on 5.0 without
        // drift.
        for (double level = -5.0; level <= 5.0; level += 0.5)
        {
            const double f = 200.0;
            const double reference = kind == ShelvingKind::Low ? f : 2.0 * f;
            const double k = shelvingGainFactor (level, kind);
            const double power = shelvingPrototypePower (reference, shelvingPrototypeCorner (f, kind), k, kind);
            EXPECT_NEAR (10.0 * std::log10 (power), level, 1e-12) << "level " << level;
        }
    }
}

// The digital section equals the prototype at DC, at Nyquist and at
// min(0.3·fs, fc'), also when the high shelf's reference lies above Nyquist.
TEST (Shelving, DigitalSectionMatchesPrototypeAtThreePoints)
{
    struct Case
    {
        ShelvingKind kind;
        double frequencyHz, levelDb, sampleRate;
    };

    // With the 18 kHz corners the reference is 36 kHz, above Nyquist at both 44.1 and 48 kHz. The
    // 1600 Hz case has its reference, 3200 Hz, well inside the band.
    for (const Case c : { Case { ShelvingKind::High, 18000.0, 5.0, 44100.0 },
                          Case { ShelvingKind::High, 18000.0, -3.5, 48000.0 },
                          Case { ShelvingKind::High, 1600.0, 2.0, 96000.0 },
                          Case { ShelvingKind::Low, 361.0, -5.0, 44100.0 },
                          Case { ShelvingKind::Low, 74.0, 0.5, 8000.0 } })
    {
        SCOPED_TRACE (testing::Message() << c.frequencyHz << " Hz " << c.levelDb << " dB at " << c.sampleRate);
        const auto section = designShelving (c.frequencyHz, c.levelDb, c.kind, c.sampleRate);
        const double k = shelvingGainFactor (c.levelDb, c.kind);
        const double corner = shelvingPrototypeCorner (c.frequencyHz, c.kind);

        for (const double f : { 0.0, 0.5 * c.sampleRate, std::min (0.3 * c.sampleRate, corner) })
            EXPECT_NEAR (powerResponse (section, f, c.sampleRate), shelvingPrototypePower (f, corner, k, c.kind), 1e-9)
                << "at " << f << " Hz";

        // The single pole of a first-order section has magnitude |a1|, so this is the stability
        // condition.
        EXPECT_LT (std::abs (section.a1), 1.0);
    }
}

TEST (Shelving, ZeroOrNonFiniteLevelGivesExactIdentity)
{
    // Negative zero compares equal to zero, but NaN compares unequal to everything, so a plain
    // test against zero would let it through into the coefficients.
    for (const double level : { 0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        EXPECT_TRUE (designShelving (116.0, level, ShelvingKind::Low, 48000.0).isIdentity()) << level;
        EXPECT_TRUE (designShelving (4800.0, level, ShelvingKind::High, 48000.0).isIdentity()) << level;
    }

    EXPECT_FALSE (designShelving (116.0, 0.5, ShelvingKind::Low, 48000.0).isIdentity());
    // The identity test is exact: even 1e-300 counts as a filter. The extra parentheses keep the
    // macro from splitting its argument at the commas inside the braces.
    EXPECT_FALSE ((FirstOrderCoefficients { 1.0, 0.0, 1e-300 }.isIdentity()));
}

// ---------------------------------------------------------------- low cut

TEST (LowCut, ButterworthHighPassAtEachCorner)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        for (int i = 1; i < kNumFrequencyChoices; ++i)
        {
            const double fc = kLowCutHz[(size_t) i];
            const auto c = designLowCut (fc, fs);
            SCOPED_TRACE (testing::Message() << fc << " Hz at " << fs);
            // Half power at the corner: 10·log10(1/2) = -3.0103 dB.
            EXPECT_NEAR (levelResponseDb (c, fc, fs), -3.0103, 0.001);
            // Two octaves below the corner a second-order Butterworth high-pass has power 1/(1 +
            // 4^4) = 1/257, about -24.1 dB.
            EXPECT_NEAR (levelResponseDb (c, fc / 4.0, fs), 10.0 * std::log10 (1.0 / (1.0 + std::pow (4.0, 4.0))), 0.05);
            // This also limits the table: a 100 Hz corner loses about 0.0004 dB at 1 kHz, but a
            // 200 Hz corner would lose about 0.007 dB and fail.
            EXPECT_NEAR (levelResponseDb (c, 1000.0, fs), 0.0, 0.001);
        }
    }
}

TEST (LowCut, CornerLimitedTo45PercentOfSampleRate)
{
    // At a sample rate of 100 Hz the limit is 45 Hz, so 54 is pulled down to it, while 44 lies
    // below and must keep its own coefficients.
    EXPECT_TRUE (sameCoefficients (designLowCut (54.0, 100.0), designLowCut (45.0, 100.0)));
    EXPECT_FALSE (sameCoefficients (designLowCut (44.0, 100.0), designLowCut (45.0, 100.0)));
}

// ---------------------------------------------------------------- high cut

TEST (HighCut, SeventyKilohertzIsNearlyFlatInTheAudioBand)
{
    // The corner lies far above Nyquist. The analog loss at 20 kHz is 10·log10(1 + (20/70)^4),
    // about 0.029 dB, which the two bounds below bracket.
    const auto c = designHighCut (70000.0, 48000.0);
    EXPECT_NEAR (levelResponseDb (c, 20.0, 48000.0), 0.0, 1e-6);
    EXPECT_LT (levelResponseDb (c, 20000.0, 48000.0), 0.0);
    EXPECT_GT (levelResponseDb (c, 20000.0, 48000.0), -0.05);
}

TEST (HighCut, SevenAndAHalfKilohertzFollowsTheAnalogSlope)
{
    const auto c = designHighCut (7500.0, 48000.0);
    EXPECT_NEAR (levelResponseDb (c, 7500.0, 48000.0), -3.01, 0.02);
    // The analog curve is at about -6.19 dB here, so the expected value describes the fitted
    // section, which trades a small deviation at this point against the rest of the band.
    EXPECT_NEAR (levelResponseDb (c, 10000.0, 48000.0), -6.0, 0.1);
}

TEST (HighCut, FittedErrorUnderOneDecibelForAllCorners)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        for (int i = 1; i < kNumFrequencyChoices; ++i)
        {
            const double fc = kHighCutHz[(size_t) i];
            const auto c = designHighCut (fc, fs);
            SCOPED_TRACE (testing::Message() << fc << " Hz at " << fs);
            const double error = highCutError (c, fc, fs);
            EXPECT_LT (error, 1.0);

            // The search only ever improves on its start, the analog poles
            // matched at the corner (or at 0.45·fs).
            const double omega = 2.0 * M_PI * fc / fs;
            // The analog Butterworth poles sit at omega/√2·(-1 ± j). Mapped through exp they get
            // radius exp(-omega/√2) and angle omega/√2, hence a1 = -2r·cos(angle) and a2 = r². The
            // angle is capped at pi because high corners overshoot it: 70 kHz at 44.1 kHz gives
            // about 7.05 rad.
            const double r = std::exp (-omega / std::sqrt (2.0));
            BiquadCoefficients start;
            ASSERT_TRUE (matchBiquadNumerator (-2.0 * r * std::cos (std::min (omega / std::sqrt (2.0), M_PI)), r * r,
                                               std::min (0.45 * fs, fc) / fs, 1.0,
                                               butterworthLowPassPower (fs / 2.0, fc),
                                               butterworthLowPassPower (std::min (0.45 * fs, fc), fc), start));
            // Equality is allowed because the search may find no better candidate and return its
            // start.
            EXPECT_LE (error, highCutError (start, fc, fs));
        }
    }
}

TEST (HighCut, InfeasibleStartFallsBackToRbjLowPass)
{
    // 300 Hz at 48 kHz would be matched at 0.00625·fs, outside the search's
    // range, and that coordinate is not searched below 0.45·fs.
    const auto c = designHighCut (300.0, 48000.0);
    EXPECT_TRUE (sameCoefficients (c, designRbjLowPass (300.0, 48000.0)));
    EXPECT_NEAR (levelResponseDb (c, 300.0, 48000.0), -3.0103, 0.001);
    EXPECT_NEAR (levelResponseDb (c, 20.0, 48000.0), 0.0, 0.001);
}

TEST (HighCut, MatchedNumeratorMeetsThreePowers)
{
    // A pole pair of radius 0.6 at angle 0.9 rad, so a2 = 0.6² = 0.36.
    const double a1 = -2.0 * 0.6 * std::cos (0.9), a2 = 0.36;
    BiquadCoefficients c;
    // The three powers are given in the order DC, Nyquist, matching point. Evaluating with a
    // sample rate of 1 below makes frequencies plain fractions, so Nyquist is 0.5.
    ASSERT_TRUE (matchBiquadNumerator (a1, a2, 0.2, 1.0, 0.01, 0.4, c));
    EXPECT_NEAR (powerResponse (c, 0.0, 1.0), 1.0, 1e-12);
    EXPECT_NEAR (powerResponse (c, 0.5, 1.0), 0.01, 1e-12);
    EXPECT_NEAR (powerResponse (c, 0.2, 1.0), 0.4, 1e-12);

    // Matching at DC itself is degenerate.
    EXPECT_FALSE (matchBiquadNumerator (a1, a2, 0.0, 1.0, 0.01, 0.4, c));
}

TEST (CutTables, EntriesDesignedFromTheFrequencyTablesAndEntryZeroCopiesEntryOne)
{
    CutTable lowCut, highCut;
    buildCutTables (96000.0, lowCut, highCut);

    for (int i = 1; i < kNumFrequencyChoices; ++i)
    {
        EXPECT_TRUE (sameCoefficients (lowCut[(size_t) i], designLowCut (kLowCutHz[(size_t) i], 96000.0)));
        EXPECT_TRUE (sameCoefficients (highCut[(size_t) i], designHighCut (kHighCutHz[(size_t) i], 96000.0)));
    }

    EXPECT_TRUE (sameCoefficients (lowCut[0], lowCut[1]));
    EXPECT_TRUE (sameCoefficients (highCut[0], highCut[1]));
}
} // namespace

// ---------------------------------------------------------------- high cut, written out again

// The fitted high cut's search, written out plainly from its description
// (no shortcuts: every grid point of every candidate is evaluated), so that a
// change in the production search's result shows up against it.
namespace plainFit
{
// One candidate of the search: pole radius, pole angle in radians, and the matching frequency as a
// fraction of the sample rate.
struct Point
{
    double r, theta, e;
};

double targetPower (double f, double fc)
{
    return 1.0 / (1.0 + std::pow (f / fc, 4.0));
}

// Solves for the numerator that, over the given poles, has power 1 at DC and the analog power at
// Nyquist and at e·fs. Squared magnitudes are written as phi0·X0 + phi1·X1 + phi2·X2, where X0 and
// X1 are the values at DC and Nyquist, leaving B2 as the one unknown.
bool match (double a1, double a2, double e, double fc, double fs, BiquadCoefficients& out)
{
    const double phi1 = std::pow (std::sin (M_PI * e), 2.0);
    const double phi0 = 1.0 - phi1;
    const double phi2 = 4.0 * phi0 * phi1;
    // phi2 vanishes at DC and at Nyquist, where the third condition would repeat one of the others
    // and the division by phi2 would break down.
    if (phi2 <= 1e-12)
        return false;

    const double A0 = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double A1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double Am = phi0 * A0 + phi1 * A1 - 4.0 * a2 * phi2;
    const double B0 = A0;
    const double B1 = targetPower (fs / 2.0, fc) * A1;
    const double B2 = (targetPower (e * fs, fc) * Am - phi0 * B0 - phi1 * B1) / phi2;
    // W equals b0 + b2, and B2 equals -4·b0·b2, so b0 and b2 are the roots of a quadratic. A
    // negative V means no real numerator has these powers; otherwise b0 takes the larger root.
    const double W = (std::sqrt (B0) + std::sqrt (B1)) / 2.0;
    const double V = W * W + B2;
    if (V < 0.0)
        return false;

    out.b0 = (W + std::sqrt (V)) / 2.0;
    out.b1 = (std::sqrt (B0) - std::sqrt (B1)) / 2.0;
    out.b2 = -B2 / (4.0 * out.b0);
    out.a1 = a1;
    out.a2 = a2;
    // One sum catches a NaN or infinity in any term, including b2 after a division by a zero b0.
    return std::isfinite (out.b0 + out.b1 + out.b2);
}

// Returns the worst weighted deviation in dB over 160 logarithmically spaced points, from 20 Hz to
// 20 kHz or just under Nyquist. Points with a target under -30 dB are skipped, and those under -12
// dB count 0.3, so a 2 dB miss at -20 dB weighs 0.6.
double error (const BiquadCoefficients& c, double fc, double fs)
{
    const double top = std::min (0.499 * fs, 20000.0);
    double worst = 0.0;
    for (int i = 0; i < 160; ++i)
    {
        const double f = 20.0 * std::pow (top / 20.0, i / 159.0);
        const double target = 10.0 * std::log10 (targetPower (f, fc));
        if (target < -30.0)
            continue;
        const std::complex<double> z = std::exp (std::complex<double> (0.0, -2.0 * M_PI * f / fs));
        const auto h = (c.b0 + c.b1 * z + c.b2 * z * z) / (1.0 + c.a1 * z + c.a2 * z * z);
        const double e = std::abs (20.0 * std::log10 (std::abs (h)) - target) * (target >= -12.0 ? 1.0 : 0.3);
        // std::max would keep the old value when handed a NaN, hiding a broken response, so NaN
        // becomes infinity.
        worst = std::max (worst, std::isnan (e) ? INFINITY : e);
    }
    return worst;
}

// Gives 1e30 for points outside the allowed ranges or without a real numerator, so they lose every
// comparison. The output c is meaningful only when the result is a real error.
double objective (const Point& p, double fc, double fs, BiquadCoefficients& c)
{
    const bool feasible = p.r >= 0.0 && p.r < 0.995 && p.theta > 0.005 && p.theta <= M_PI && p.e > 0.01 && p.e < 0.49;
    if (! feasible || ! match (-2.0 * p.r * std::cos (p.theta), p.r * p.r, p.e, fc, fs, c))
        return 1e30;
    return error (c, fc, fs);
}

BiquadCoefficients design (double fc, double fs)
{
    const double wc = 2.0 * M_PI * fc / fs;
    Point best { std::exp (-0.7071067811865475 * wc), std::min (0.7071067811865476 * wc, M_PI), std::min (0.45 * fs, fc) / fs };
    BiquadCoefficients bestC, c;
    double bestError = objective (best, fc, fs, c);
    if (bestError < 1e30)
        bestC = c;
    else
    {
        // The RBJ low-pass with Q = 1/√2, its corner capped at 0.45·fs. The point in best stays
        // unchanged, so the search still starts from the analog poles and must beat this section's
        // error.
        const double w = 2.0 * M_PI * std::min (fc, 0.45 * fs) / fs;
        const double alpha = std::sin (w) / 1.4142135623730951, a0 = 1.0 + alpha;
        bestC = { (1.0 - std::cos (w)) * 0.5 / a0, (1.0 - std::cos (w)) / a0, (1.0 - std::cos (w)) * 0.5 / a0,
                  -2.0 * std::cos (w) / a0, (1.0 - alpha) / a0 };
        bestError = error (bestC, fc, fs);
    }

    double steps[3] = { 0.05, 0.1, 0.05 };
    // Below 0.45·fs the matching point stays at the corner, which pins accepted fits to half power
    // there. Above it, e starts at 0.45 and may move.
    const int coordinates = fc >= 0.45 * fs ? 3 : 2;
    for (int sweep = 0; sweep < 80; ++sweep)
    {
        bool accepted = false;
        for (int k = 0; k < coordinates; ++k)
            for (const double direction : { -1.0, 1.0 })
            {
                // Each trial starts from the current best, so an accepted move already affects the
                // next trial in the same sweep. The order of coordinates and directions is
                // therefore part of the result.
                Point p = best;
                double* coordinate = k == 0 ? &p.r : k == 1 ? &p.theta : &p.e;
                *coordinate += direction * steps[k];
                p.theta = std::min (p.theta, M_PI);
                const double e = objective (p, fc, fs, c);
                // Strictly less: a tie keeps the earlier point, and changing this could send the
                // search down another path.
                if (e < bestError)
                {
                    best = p;
                    bestError = e;
                    bestC = c;
                    accepted = true;
                }
            }
        if (! accepted)
        {
            // All steps shrink together, and only after a sweep without success. Starting from
            // 0.1, the angle step falls below 1e-5 at the 14th halving, which ends the search
            // before the 80-sweep limit if reached.
            for (double& s : steps)
                s *= 0.5;
            if (steps[1] < 1e-5)
                break;
        }
    }
    return bestC;
}
} // namespace plainFit

TEST (HighCut, SearchAgreesWithAPlainTranscription)
{
    struct Case
    {
        double cornerHz, sampleRate;
    };

    // Corners below 0.45·fs (two searched coordinates), at and above it (three),
    // one whose start is infeasible (the fallback), at low and high rates.
    for (const Case c : { Case { 7500.0, 48000.0 }, Case { 12600.0, 44100.0 }, Case { 18000.0, 96000.0 },
                          Case { 28000.0, 48000.0 }, Case { 70000.0, 44100.0 }, Case { 9000.0, 8000.0 },
                          Case { 70000.0, 192000.0 }, Case { 300.0, 48000.0 } })
    {
        SCOPED_TRACE (testing::Message() << c.cornerHz << " Hz at " << c.sampleRate);
        const auto expected = plainFit::design (c.cornerHz, c.sampleRate);
        const auto actual = designHighCut (c.cornerHz, c.sampleRate);
        // Agreement this close needs the same sequence of accepted moves in both searches; a
        // different filter with an equally small error would fail.
        EXPECT_NEAR (actual.b0, expected.b0, 1e-12);
        EXPECT_NEAR (actual.b1, expected.b1, 1e-12);
        EXPECT_NEAR (actual.b2, expected.b2, 1e-12);
        EXPECT_NEAR (actual.a1, expected.a1, 1e-12);
        EXPECT_NEAR (actual.a2, expected.a2, 1e-12);
    }
}
