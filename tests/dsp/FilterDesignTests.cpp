#include "FilterDesign.h"
#include "FilterResponse.h"
#include "FrequencyTables.h"
#include "HighCutFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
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
    const auto boost = designShelving (116.0, 5.0, ShelvingKind::Low, 48000.0);
    const auto cut = designShelving (116.0, -5.0, ShelvingKind::Low, 48000.0);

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

        EXPECT_LT (std::abs (section.a1), 1.0);
    }
}

TEST (Shelving, ZeroOrNonFiniteLevelGivesExactIdentity)
{
    for (const double level : { 0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        EXPECT_TRUE (designShelving (116.0, level, ShelvingKind::Low, 48000.0).isIdentity()) << level;
        EXPECT_TRUE (designShelving (4800.0, level, ShelvingKind::High, 48000.0).isIdentity()) << level;
    }

    EXPECT_FALSE (designShelving (116.0, 0.5, ShelvingKind::Low, 48000.0).isIdentity());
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
            EXPECT_NEAR (levelResponseDb (c, fc, fs), -3.0103, 0.001);
            EXPECT_NEAR (levelResponseDb (c, fc / 4.0, fs), 10.0 * std::log10 (1.0 / (1.0 + std::pow (4.0, 4.0))), 0.05);
            EXPECT_NEAR (levelResponseDb (c, 1000.0, fs), 0.0, 0.001);
        }
    }
}

TEST (LowCut, CornerLimitedTo45PercentOfSampleRate)
{
    EXPECT_TRUE (sameCoefficients (designLowCut (54.0, 100.0), designLowCut (45.0, 100.0)));
    EXPECT_FALSE (sameCoefficients (designLowCut (44.0, 100.0), designLowCut (45.0, 100.0)));
}

// ---------------------------------------------------------------- high cut

TEST (HighCut, SeventyKilohertzIsNearlyFlatInTheAudioBand)
{
    const auto c = designHighCut (70000.0, 48000.0);
    EXPECT_NEAR (levelResponseDb (c, 20.0, 48000.0), 0.0, 1e-6);
    EXPECT_LT (levelResponseDb (c, 20000.0, 48000.0), 0.0);
    EXPECT_GT (levelResponseDb (c, 20000.0, 48000.0), -0.05);
}

TEST (HighCut, SevenAndAHalfKilohertzFollowsTheAnalogSlope)
{
    const auto c = designHighCut (7500.0, 48000.0);
    EXPECT_NEAR (levelResponseDb (c, 7500.0, 48000.0), -3.01, 0.02);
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
            const double r = std::exp (-omega / std::sqrt (2.0));
            BiquadCoefficients start;
            ASSERT_TRUE (matchBiquadNumerator (-2.0 * r * std::cos (std::min (omega / std::sqrt (2.0), M_PI)), r * r,
                                               std::min (0.45 * fs, fc) / fs, 1.0,
                                               butterworthLowPassPower (fs / 2.0, fc),
                                               butterworthLowPassPower (std::min (0.45 * fs, fc), fc), start));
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
    const double a1 = -2.0 * 0.6 * std::cos (0.9), a2 = 0.36;
    BiquadCoefficients c;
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
