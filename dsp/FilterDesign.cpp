/*
 * Computes coefficients for second-order cuts and first-order shelves from a frequency, a level
 * and a sample rate. designLowCut and designRbjLowPass share one set of Butterworth terms. A shelf
 * starts as an analog prototype and is then fitted to that prototype's power at three frequencies.
 * Its frequency terms and gain factor meet in the second designShelving overload, so a caller can
 * keep either part and reuse it as long as kind and rate stay the same.
 */
#include "FilterDesign.h"

#include "FrequencyTables.h"

#include "PortableMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kSqrt2 = 1.4142135623730951;

// Shelf prototype shapes: the low shelf's corner sits at 2.12 times its
// selected frequency, the high shelf's at 0.93 times (reference at twice it).
constexpr double kLowCornerRatio = 2.12;
constexpr double kHighCornerRatio = 0.93;
constexpr double kLowReferenceRatio = 1.0 / kLowCornerRatio;  // 0.4716981132075471
constexpr double kHighReferenceRatio = 2.0 / kHighCornerRatio; // 2.150537634408602

constexpr double kMaxShelfPole = 0.999999;

// Unpacked by position in the designs below, so the member order must match the bindings and the
// braced return.
struct RbjTerms
{
    double c, alpha, a0;
};

RbjTerms butterworthTerms (double frequencyHz, double sampleRate) noexcept
{
    // Keeps w at or below 0.9π, where the sine is still positive. A 30 kHz corner at 48 kHz would
    // otherwise give w = 1.25π, alpha = -0.5, a0 = 0.5 and a2 = 3, an unstable filter.
    const double limited = std::min (frequencyHz, 0.45 * sampleRate);
    const double w = 2.0 * kPi * limited / sampleRate;
    const double alpha = portable::sin (w) / kSqrt2;
    return { portable::cos (w), alpha, 1.0 + alpha };
}
} // namespace

BiquadCoefficients designLowCut (double frequencyHz, double sampleRate) noexcept
{
    const auto [c, alpha, a0] = butterworthTerms (frequencyHz, sampleRate);
    BiquadCoefficients r;
    // b1 is -2·b0, which puts a double zero at DC, while the gain at Nyquist is 1.
    r.b0 = (1.0 + c) * 0.5 / a0;
    r.b1 = -(1.0 + c) / a0;
    r.b2 = r.b0;
    r.a1 = -2.0 * c / a0;
    r.a2 = (1.0 - alpha) / a0;
    return r;
}

BiquadCoefficients designRbjLowPass (double frequencyHz, double sampleRate) noexcept
{
    const auto [c, alpha, a0] = butterworthTerms (frequencyHz, sampleRate);
    BiquadCoefficients r;
    // Here the gain is 1 at DC and the double zero sits at Nyquist.
    r.b0 = (1.0 - c) * 0.5 / a0;
    r.b1 = (1.0 - c) / a0;
    r.b2 = r.b0;
    r.a1 = -2.0 * c / a0;
    r.a2 = (1.0 - alpha) / a0;
    return r;
}

double shelvingGainFactor (double levelDb, ShelvingKind kind) noexcept
{
    if (levelDb == 0.0)
        return 1.0;

    // Equating the prototype's power at the reference frequency with p gives a quadratic in k,
    // whose positive root is taken. For a low shelf at +10 dB, p = 10 and d = -9, so dr2 is about
    // -2.002 and k about 4.318, which is also the prototype's gain at DC (12.7 dB).
    const double p = portable::exp10 (std::abs (levelDb) / 10.0);
    const double d = 1.0 - p;
    double k;

    if (kind == ShelvingKind::Low)
    {
        const double dr2 = d * kLowReferenceRatio * kLowReferenceRatio;
        k = (std::sqrt (dr2 * dr2 + 4.0 * p) - dr2) / 2.0;
    }
    else
    {
        const double b2 = kHighReferenceRatio * kHighReferenceRatio;
        k = (std::sqrt (4.0 * p * b2 * b2 + d * d) - d) / (2.0 * b2);
    }

    // Swapping k for 1/k inverts the prototype's response, so a cut mirrors the boost of the same
    // size: -10 dB on the low shelf gives about 0.232.
    return levelDb > 0.0 ? k : 1.0 / k;
}

double shelvingPrototypeCorner (double frequencyHz, ShelvingKind kind) noexcept
{
    return frequencyHz * (kind == ShelvingKind::Low ? kLowCornerRatio : kHighCornerRatio);
}

// Low goes from gainFactor squared at 0 Hz to 1 far above the corner, High the other way round.
// The corner must not be zero, or Low at 0 Hz divides zero by zero.
double shelvingPrototypePower (double frequencyHz, double prototypeCornerHz, double gainFactor,
                               ShelvingKind kind) noexcept
{
    const double f2 = frequencyHz * frequencyHz;
    const double fc2 = prototypeCornerHz * prototypeCornerHz;

    if (kind == ShelvingKind::Low)
        return (f2 + fc2 * gainFactor) / (f2 + fc2 / gainFactor);

    return (1.0 + f2 * gainFactor / fc2) / (1.0 + f2 / (gainFactor * fc2));
}

FirstOrderCoefficients designShelving (double frequencyHz, double levelDb, ShelvingKind kind,
                                       double sampleRate) noexcept
{
    if (levelDb == 0.0 || ! std::isfinite (levelDb))
        return {};

    return designShelving (shelvingFrequencyTerms (frequencyHz, kind, sampleRate), levelDb,
                           shelvingGainFactor (levelDb, kind), kind, sampleRate);
}

ShelvingFrequencyTerms shelvingFrequencyTerms (double frequencyHz, ShelvingKind kind, double sampleRate) noexcept
{
    ShelvingFrequencyTerms t;
    t.prototypeCornerHz = shelvingPrototypeCorner (frequencyHz, kind);
    // The cap keeps the match point clear of Nyquist, which is matched separately: a 20 kHz high
    // shelf at 48 kHz has its corner at 18.6 kHz but is matched at 14.4 kHz.
    t.matchHz = std::min (0.3 * sampleRate, t.prototypeCornerHz);
    t.matchCosine = portable::cos (2.0 * kPi * t.matchHz / sampleRate);
    return t;
}

FirstOrderCoefficients designShelving (const ShelvingFrequencyTerms& terms, double levelDb, double gainFactor,
                                       ShelvingKind kind, double sampleRate) noexcept
{
    if (levelDb == 0.0 || ! std::isfinite (levelDb))
        return {};

    const double k = gainFactor;
    const double fc = terms.prototypeCornerHz;
    const double fm = terms.matchHz;

    const double g0Squared = shelvingPrototypePower (0.0, fc, k, kind);
    const double gPiSquared = shelvingPrototypePower (0.5 * sampleRate, fc, k, kind);
    const double gmSquared = shelvingPrototypePower (fm, fc, k, kind);
    const double c = terms.matchCosine;

    // Matching the power at fm leads to w·a1² + 2·v'·a1 + w = 0, whose roots
    // are reciprocal; the stable one is taken in a form free of cancellation.
    const double u = (1.0 - c) * gPiSquared / 2.0;
    const double v = (1.0 + c) * g0Squared / 2.0;
    // With the gains at DC and Nyquist fixed, the power at fm is (v·(1 + a1)² + u·(1 - a1)²) / (1
    // + 2·c·a1 + a1²). Equating it with gmSquared and collecting powers of a1 gives w and vPrime.
    const double w = u + v - gmSquared;

    double a1 = 0.0;
    if (w != 0.0)
    {
        const double vPrime = v - u - c * gmSquared;
        const double discriminant = vPrime * vPrime - w * w;

        if (discriminant >= 0.0 && vPrime != 0.0)
        {
            const double signOfV = vPrime > 0.0 ? 1.0 : -1.0;
            // Both denominator terms have the same sign, so nothing cancels, and since |w| is at
            // most |vPrime| here, |a1| cannot exceed 1.
            a1 = w / (-vPrime - signOfV * std::sqrt (discriminant));
        }
        else
        {
            // No real match: place the pole at the prototype's pole frequency.
            const double poleHz = kind == ShelvingKind::Low ? fc / std::sqrt (k) : fc * std::sqrt (k);
            a1 = -portable::exp (-2.0 * kPi * poleHz / sampleRate);
        }
    }

    // Holds the pole off the unit circle. Clamping before b0 and b1 are derived keeps the gains at
    // DC and Nyquist right even when the pole moves; only the match at fm shifts.
    a1 = std::clamp (a1, -kMaxShelfPole, kMaxShelfPole);

    const double g0 = std::sqrt (g0Squared);
    const double gPi = std::sqrt (gPiSquared);
    FirstOrderCoefficients r;
    // Solves b0 + b1 = g0·(1 + a1) and b0 - b1 = gPi·(1 - a1), the gain conditions at DC and
    // Nyquist.
    r.b0 = (g0 * (1.0 + a1) + gPi * (1.0 - a1)) / 2.0;
    r.b1 = (g0 * (1.0 + a1) - gPi * (1.0 - a1)) / 2.0;
    r.a1 = a1;
    return r;
}

void buildCutTables (double sampleRate, CutTable& lowCutTable, CutTable& highCutTable) noexcept
{
    for (int i = 1; i < kNumFrequencyChoices; ++i)
    {
        lowCutTable[(std::size_t) i] = designLowCut (kLowCutHz[(std::size_t) i], sampleRate);
        highCutTable[(std::size_t) i] = designHighCut (kHighCutHz[(std::size_t) i], sampleRate);
    }

    // Must follow the loop, which fills entry 1.
    lowCutTable[0] = lowCutTable[1];
    highCutTable[0] = highCutTable[1];
}
