// A soak of the engine: random settings every block, block sizes from 1 to
// 4096, rates from 8 kHz to 768 kHz with a new preparation for each segment,
// and bursts of NaN, infinities and denormals in the input; checked as
// Soak.h describes. TALVO_SOAK_SECONDS sets the length in seconds of audio,
// TALVO_SOAK_SEED the seed (printed, so a failure can be replayed).

#include "EqEngine.h"
#include "Soak.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <limits>

namespace
{
constexpr double kDefaultSeconds = 120.0;
constexpr uint64_t kDefaultSeed = 20261214;

enum class Mode
{
    Wild, // every setting drawn anew for every block
    Drift, // settings wander a step at a time
    Hold, // one setting for the whole passage
    Neutral, // cuts out, levels and output at 0 dB; the rest drawn anew each block
    Disengaged, // engage off; the rest drawn anew each block
};

Mode randomMode (std::mt19937_64& r)
{
    // Of 20 equally likely draws, 0 to 5 give Wild (30 %), 6 to 8 Drift (15 %), 9 to 12 Hold (20
    // %), 13 to 16 Neutral (20 %) and 17 to 19 Disengaged (15 %).
    const int x = std::uniform_int_distribution<int> (0, 19) (r);
    return x < 6 ? Mode::Wild : x < 9 ? Mode::Drift : x < 13 ? Mode::Hold : x < 17 ? Mode::Neutral : Mode::Disengaged;
}

int32_t randomIndex (std::mt19937_64& r)
{
    // Nine draws in ten fall in 0 to 7, for example 35 % 8 = 3. The last four, 36 to 39, pick one
    // wild value each.
    std::uniform_int_distribution<int> pick (0, 39);
    const int x = pick (r);
    if (x < 36)
        return x % 8;
    // Beyond the range now and then: the engine limits indices itself.
    const int32_t wild[] = { -3, 8, 99, std::numeric_limits<int32_t>::min() };
    return wild[x - 36];
}

double randomLevel (std::mt19937_64& r, double limit)
{
    // 70 % of the draws lie on the half-dB grid: a limit of 5 draws an integer from -10 to 10 and
    // halves it. 10 % lie anywhere within the limit, and 20 % are one of four values that are out
    // of range or not finite.
    const int x = std::uniform_int_distribution<int> (0, 19) (r);
    if (x < 14)
        return 0.5 * std::uniform_int_distribution<int> (-2 * (int) limit, 2 * (int) limit) (r);
    if (x < 16)
        return std::uniform_real_distribution<double> (-limit, limit) (r);
    const double wild[] = { 40.0, -1e300, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity() };
    return wild[x - 16];
}

bool chance (std::mt19937_64& r, int inHundred)
{
    return std::uniform_int_distribution<int> (0, 99) (r) < inHundred;
}

EqSettings randomSettings (std::mt19937_64& r)
{
    EqSettings s;
    s.lowCutIndex = randomIndex (r);
    s.lowFreqIndex = randomIndex (r);
    s.highFreqIndex = randomIndex (r);
    s.highCutIndex = randomIndex (r);
    s.lowLevelL = randomLevel (r, 5.0);
    s.lowLevelR = randomLevel (r, 5.0);
    s.highLevelL = randomLevel (r, 5.0);
    s.highLevelR = randomLevel (r, 5.0);
    s.midSide = chance (r, 50);
    s.engaged = chance (r, 85);
    s.outputLevel = randomLevel (r, 6.0);
    return s;
}

void drift (EqSettings& s, std::mt19937_64& r)
{
    auto nudgeIndex = [&r] (int32_t& index)
    {
        if (chance (r, 10))
            index = std::clamp (index + (chance (r, 50) ? 1 : -1), 0, 7);
    };
    auto nudgeLevel = [&r] (double& level, double limit)
    {
        // A level that is not finite starts again from 0, so NaN becomes 0.5 or -0.5. One far out
        // of range comes back to the limit in one step: 40 becomes 5.
        if (chance (r, 30))
            level = std::clamp ((std::isfinite (level) ? level : 0.0) + (chance (r, 50) ? 0.5 : -0.5), -limit, limit);
    };
    nudgeIndex (s.lowCutIndex);
    nudgeIndex (s.lowFreqIndex);
    nudgeIndex (s.highFreqIndex);
    nudgeIndex (s.highCutIndex);
    nudgeLevel (s.lowLevelL, 5.0);
    nudgeLevel (s.lowLevelR, 5.0);
    nudgeLevel (s.highLevelL, 5.0);
    nudgeLevel (s.highLevelR, 5.0);
    nudgeLevel (s.outputLevel, 6.0);
    if (chance (r, 3))
        s.midSide = ! s.midSide;
    if (chance (r, 2))
        s.engaged = ! s.engaged;
}

EqSettings neutralSettings (std::mt19937_64& r)
{
    EqSettings s;
    s.lowFreqIndex = randomIndex (r);
    s.highFreqIndex = randomIndex (r);
    s.midSide = chance (r, 50);
    // Both signs of zero are tried, since a level of -0.0 must count as neutral too.
    const double zero = chance (r, 50) ? 0.0 : -0.0;
    s.lowLevelL = s.lowLevelR = s.highLevelL = s.highLevelR = s.outputLevel = zero;
    return s;
}

// A value that is not finite counts as 0 dB, which is also how the engine takes it. Without this a
// NaN would make the result of std::max depend on the order of its arguments.
double maxFinite (double a, double b)
{
    return std::max (std::isfinite (a) ? a : 0.0, std::isfinite (b) ? b : 0.0);
}

// The larger of the two levels of each shelf goes into the bound, so one figure holds for both
// channels, with or without M/S.
double allowedGainOf (const EqSettings& s)
{
    return soak::allowedGain ({ maxFinite (s.lowLevelL, s.lowLevelR), maxFinite (s.highLevelL, s.highLevelR), s.outputLevel });
}

TEST (EqEngineSoak, RandomAutomationRatesBlockSizesAndBadInput)
{
    const auto options = soak::optionsFromEnvironment (kDefaultSeconds, kDefaultSeed);
    std::printf ("soak seed %llu, %g s of audio (TALVO_SOAK_SEED, TALVO_SOAK_SECONDS)\n",
                 (unsigned long long) options.seed, options.audioSeconds);
    // Flushed now so that the seed is on record even if the run crashes later.
    std::fflush (stdout);

    // Settings, block sizes, rates and the signal all draw from this one generator. Adding,
    // removing or moving a draw changes the rest of the run for a given seed.
    std::mt19937_64 random (options.seed);
    soak::Signal signal (random);
    soak::Checker checker;
    EqEngine engine;

    constexpr int kMaxBlock = 4096;
    std::vector<float> in[2] = { std::vector<float> (kMaxBlock), std::vector<float> (kMaxBlock) };
    std::vector<float> out[2] = { std::vector<float> (kMaxBlock), std::vector<float> (kMaxBlock) };

    const auto started = std::chrono::steady_clock::now();
    double audioSeconds = 0.0;

    while (audioSeconds < options.audioSeconds)
    {
        const double rate = soak::randomSampleRate (random);
        const int channels = chance (random, 75) ? 2 : 1;
        // The extra 0.01 s lets the last segment pass the target instead of creeping up to it:
        // with 0.2 s left, a segment is at most 0.21 s long, and then the outer loop ends.
        const double seconds = std::min (std::uniform_real_distribution<double> (0.5, 8.0) (random),
                                         options.audioSeconds - audioSeconds + 0.01);
        const auto segmentSamples = (long long) std::ceil (seconds * rate);

        // Engine and checker start the segment together. The checker's position counts from 0
        // again, and the passage and segment ends below are measured against it.
        engine.prepare (rate);
        checker.startSegment (rate);

        while (checker.position() < segmentSamples)
        {
            const long long passageStart = checker.position();
            const long long passageEnd = passageStart + (long long) (soak::randomPassageSeconds (random) * rate);
            const Mode mode = randomMode (random);
            signal.startPassage (rate, channels == 2);

            // After a preparation the first block runs at its settings at once.
            const bool atStart = passageStart == 0;
            // The position from which the output must equal the input, or -1 in the modes that
            // promise no dry output. A passage that begins mid-segment first gets time for the
            // running fades to end.
            long long dryFrom = -1;
            if (mode == Mode::Neutral)
                dryFrom = passageStart + (atStart ? 0 : soak::neutralSettleSamples (rate));
            if (mode == Mode::Disengaged)
                dryFrom = passageStart + (atStart ? 0 : soak::disengageSettleSamples (rate));

            // Hold keeps this draw for the whole passage and Drift wanders from it. The other
            // modes replace it before their first block.
            EqSettings settings = randomSettings (random);

            while (checker.position() < passageEnd && checker.position() < segmentSamples)
            {
                switch (mode)
                {
                    case Mode::Wild: settings = randomSettings (random); break;
                    case Mode::Drift: drift (settings, random); break;
                    case Mode::Hold: break;
                    case Mode::Neutral: settings = neutralSettings (random); break;
                    case Mode::Disengaged:
                        settings = randomSettings (random);
                        settings.engaged = false;
                        break;
                }

                // The loop looks at the position just before a block, so a block may run past the
                // end of its passage or segment. The overrun is not counted in audioSeconds.
                const int n = soak::randomBlockSize (random);
                signal.fill (in[0].data(), in[1].data(), n);
                // The engine works in place, so it gets a copy, and the checker can still compare
                // the result with the untouched input.
                std::copy (in[0].begin(), in[0].begin() + n, out[0].begin());
                std::copy (in[1].begin(), in[1].begin() + n, out[1].begin());

                float* pointers[2] = { out[0].data(), out[1].data() };
                {
                    // The processor's block routine runs the engine in these modes.
                    soak::ScopedFlushDenormals flush;
                    engine.process (pointers, channels, n, settings);
                }

                const float* results[2] = { out[0].data(), out[1].data() };
                // A replay needs the length as well as the seed, because the time left limits how
                // long a segment may be.
                ASSERT_TRUE (checker.check (in, results, channels, n, allowedGainOf (settings), dryFrom))
                    << checker.failure() << "; replay with TALVO_SOAK_SEED=" << options.seed
                    << " TALVO_SOAK_SECONDS=" << options.audioSeconds;
            }
        }

        audioSeconds += (double) segmentSamples / rate;
    }

    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    std::printf ("%s\n", soak::describe (checker.totals(), audioSeconds, wall, options.seed).c_str());

    // The run must have met what it is meant to meet.
    const auto& t = checker.totals();
    // Guards against a run that passes because it checked nothing. A very short TALVO_SOAK_SECONDS
    // can therefore fail here although no block did.
    EXPECT_GT (t.nonFiniteInputs, 0);
    EXPECT_GT (t.denormalInputs, 0);
    EXPECT_GT (t.drySamplesChecked, 0);
}
} // namespace
