/*
 * Runs sines, noise and constant signals through an equaliser engine and compares the output with
 * the input, with a second engine of known history, or with the same arithmetic written out again.
 * Tests also read the engine's smoothers, ramps, glides, shelf sections and cut tables to see when
 * a change lands and where it stands. The first block after a preparation or reset takes its
 * settings at once, so a test of movement first runs a block at the old settings and changes them
 * afterwards. The engine moves in chunks of up to 16 samples counted from each block's start, so
 * bit-exact comparisons need matching block boundaries.
 */
#include "EqEngine.h"
#include "FilterDesign.h"
#include "FrequencyTables.h"
#include "PortableMath.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares bytes, so 0.0 and -0.0 count as different and two NaNs with the same bits as equal. The
// struct must stay free of padding, whose bytes would be compared too.
bool sameCoefficients (const BiquadCoefficients& a, const BiquadCoefficients& b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// The same byte rule for the filter memories of one path.
bool sameState (const ChannelState& a, const ChannelState& b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// The engine comes back with its first block still to run, so whatever settings that block brings
// apply without a glide.
EqEngine preparedEngine (double rate = kRate)
{
    EqEngine e;
    e.prepare (rate);
    return e;
}

// ------------------------------------------------------------ responses

enum class Input
{
    Mid, // the same sine on both channels
    Side // opposite sines on the two channels
};

// One sine measurement. The levels are relative to what the channel itself was fed, so the
// inverted right input of Side does not change them.
struct LevelCase
{
    const char* name;
    EqSettings settings;
    Input input;
    double frequencyHz;
    double leftDb, rightDb, toleranceDb;
};

// Starts from the default settings and applies one change. It takes a plain function pointer, so
// the lambdas passed in cannot capture anything.
EqSettings with (void (*change) (EqSettings&))
{
    EqSettings s;
    change (s);
    return s;
}

TEST (EqEngineResponse, SineLevelsThroughTheChain)
{
    const auto lowPlus5 = with ([] (EqSettings& s) { s.lowLevelL = s.lowLevelR = 5.0; });
    const auto highPlus5 = with ([] (EqSettings& s) { s.highLevelL = s.highLevelR = 5.0; });
    const auto leftRightApart = with ([] (EqSettings& s) { s.lowLevelL = 5.0; s.lowLevelR = -5.0; });
    const auto midBoosted = with ([] (EqSettings& s) { s.lowLevelL = 5.0; s.midSide = true; });
    const auto lowCut54 = with ([] (EqSettings& s) { s.lowCutIndex = 7; });
    const auto highCut7500 = with ([] (EqSettings& s) { s.highCutIndex = 7; });
    const auto outputUp = with ([] (EqSettings& s) { s.outputLevel = 6.0; });
    const auto outputDown = with ([] (EqSettings& s) { s.outputLevel = -6.0; });

    // With M/S on, the left level works on the mid and the right level on the side. So a lowLevelL
    // of 5 dB raises equal channels by 5 dB and leaves opposite ones at 0 dB. A cut at its corner
    // passes half the power, which is -3.01 dB.
    const LevelCase cases[] = {
        { "low shelf at 116 Hz", lowPlus5, Input::Mid, 116.0, 5.0, 5.0, 0.02 },
        { "low shelf toward DC", lowPlus5, Input::Mid, 20.0, 6.1, 6.1, 0.05 },
        { "low shelf tail", lowPlus5, Input::Mid, 1000.0, 0.38, 0.38, 0.02 },
        { "high shelf at twice 4.8 kHz", highPlus5, Input::Mid, 9600.0, 5.07, 5.07, 0.03 },
        { "left and right apart", leftRightApart, Input::Mid, 116.0, 5.0, -5.0, 0.02 },
        { "M/S boosts the mid", midBoosted, Input::Mid, 116.0, 5.0, 5.0, 0.02 },
        { "M/S leaves the side", midBoosted, Input::Side, 116.0, 0.0, 0.0, 0.001 },
        { "low cut at its corner", lowCut54, Input::Mid, 54.0, -3.01, -3.01, 0.03 },
        { "high cut above its corner", highCut7500, Input::Mid, 10000.0, -6.0, -6.0, 0.05 },
        { "output up", outputUp, Input::Mid, 1000.0, 6.0, 6.0, 0.001 },
        { "output down", outputDown, Input::Mid, 1000.0, -6.0, -6.0, 0.001 },
    };

    // 1.5 s are 72000 samples. The first 48000 let the filters' transients die away and the last
    // 24000 are measured, which is 58 periods at 116 Hz and 27 at 54 Hz.
    const int length = (int) (1.5 * kRate);
    const int measureFrom = length - (int) (0.5 * kRate); // whole periods of every test frequency

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto sine = makeSine (c.frequencyHz, kRate, length);
        auto opposite = sine;
        for (auto& x : opposite)
            x = -x;

        const auto& rightInput = c.input == Input::Mid ? sine : opposite;
        AudioBlock block ({ sine, rightInput });
        auto engine = preparedEngine();
        block.process (engine, c.settings, 512);

        EXPECT_NEAR (relativeLevelDb (block.channels[0], sine, measureFrom, length), c.leftDb, c.toleranceDb);
        EXPECT_NEAR (relativeLevelDb (block.channels[1], rightInput, measureFrom, length), c.rightDb, c.toleranceDb);
    }
}

// ------------------------------------------------------------ null tests

TEST (EqEngineNull, NeutralSettingsLeaveEveryBlockBitIdentical)
{
    struct Case
    {
        int channels, blockSize;
        bool midSide;
    };

    // The block sizes cover a single sample, less than a chunk, whole chunks (512) and chunks with
    // a remainder (1000 is 62 chunks and 8 samples). None of them may make a difference when
    // nothing is to be done.
    for (const Case c : { Case { 2, 512, false }, Case { 2, 7, true }, Case { 1, 1, false }, Case { 2, 1000, true } })
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, blocks of " << c.blockSize);
        const auto left = makeNoise (6000, 1);
        const auto right = makeNoise (6000, 2);
        AudioBlock block (c.channels == 2 ? std::vector<std::vector<float>> { left, right }
                                          : std::vector<std::vector<float>> { left });
        // Shelf frequencies and the M/S mode are set, but the levels stay at 0 dB and the cuts
        // out. These settings alone must not cause any arithmetic on the samples, since even M/S
        // coding and decoding could change the last bit.
        EqSettings s;
        s.midSide = c.midSide;
        s.lowFreqIndex = 6;
        s.highFreqIndex = 0;
        auto engine = preparedEngine();
        block.process (engine, s, c.blockSize);

        EXPECT_TRUE (bitIdentical (block.channels[0], left, 0, 6000));
        if (c.channels == 2)
            EXPECT_TRUE (bitIdentical (block.channels[1], right, 0, 6000));
    }
}

TEST (EqEngineNull, LevelsReturnedToZeroPassAudioBitIdenticalAgain)
{
    auto engine = preparedEngine();
    const auto noise = makeNoise (48000, 3);
    AudioBlock warmUp ({ noise, noise });
    warmUp.process (engine, busySettings(), 512);

    // Cuts out, levels back to 0 dB: after the smoothing and the cut ramps
    // have landed, the buffer must pass untouched.
    AudioBlock block ({ noise, noise });
    block.process (engine, EqSettings {}, 512);

    // 0.3 s are 14400 samples, longer than the 0.24 s a shelf level takes to land and the 0.1 s of
    // a low cut's ramp, both measured further down.
    const int settled = (int) (0.3 * kRate);
    // The first block must differ, or the warm-up would have left nothing to fade out and the
    // checks below would prove little.
    EXPECT_FALSE (bitIdentical (block.channels[0], noise, 0, 512));
    EXPECT_TRUE (bitIdentical (block.channels[0], noise, settled, 48000));
    EXPECT_TRUE (bitIdentical (block.channels[1], noise, settled, 48000));
    // The sections must have landed on identity exactly. A level that merely came close to 0 dB
    // would keep the shelf running and change bits.
    for (int i = 0; i < EqEngine::NumShelfSections; ++i)
        EXPECT_TRUE (engine.getShelfSection ((EqEngine::ShelfSection) i).isIdentity());
}

TEST (EqEngineNull, DisengagedReachesDryOutputAfterSmootherstepFade)
{
    const int length = 12000;
    const int fade = (int) (0.04 * kRate);
    const auto left = makeNoise (length, 4);
    const auto right = makeNoise (length, 5);

    // Two engines with the same history; one stays engaged as the wet reference.
    auto engine = preparedEngine();
    auto reference = preparedEngine();
    AudioBlock history ({ makeNoise (4800, 6), makeNoise (4800, 7) });
    // Copied before processing, as process overwrites the block. Both engines thus take in the
    // same history.
    AudioBlock historyCopy = history;
    history.process (engine, busySettings(), 256);
    historyCopy.process (reference, busySettings(), 256);

    auto off = busySettings();
    off.engaged = false;
    AudioBlock block ({ left, right });
    AudioBlock wet ({ left, right });
    block.process (engine, off, 256);
    wet.process (reference, busySettings(), 256);

    // The output moves from wet to dry along smootherstep(1 − t/40 ms).
    for (const double fraction : { 0.25, 0.5, 0.75 })
    {
        // Finds the weight w that best fits output - dry = w * (wet - dry) over 16 samples, by
        // least squares: the sum of the products over the sum of the squares. For fraction 0.25
        // the centre is sample 480 and samples 472 to 487 are used; the expected weight is
        // smootherstep(0.75), about 0.896.
        double weighted = 0.0, total = 0.0;
        const int centre = (int) (fraction * fade);
        for (int i = centre - 8; i < centre + 8; ++i)
        {
            const double dry = left[(size_t) i];
            const double distance = wet.channels[0][(size_t) i] - dry;
            weighted += (block.channels[0][(size_t) i] - dry) * distance;
            total += distance * distance;
        }
        EXPECT_NEAR (weighted / total, smootherstep (1.0 - fraction), 0.01) << fraction;
    }

    // 1920 samples of fade and one chunk of 16, so sample 1936. The margin covers the chunk in
    // which the ramp ends.
    const int dryFrom = fade + EqEngine::kChunkSize;
    EXPECT_TRUE (bitIdentical (block.channels[0], left, dryFrom, length));
    EXPECT_TRUE (bitIdentical (block.channels[1], right, dryFrom, length));

    // Engaged again, it fades in with memories that followed the signal: once
    // the fade is over the output equals that of an engine never disengaged.
    const auto more = makeNoise (length, 8);
    AudioBlock again ({ more, more });
    AudioBlock againWet ({ more, more });
    again.process (engine, busySettings(), 256);
    againWet.process (reference, busySettings(), 256);
    // Shows that a fade back in really takes place, so that the equality after it means something.
    EXPECT_FALSE (bitIdentical (again.channels[0], againWet.channels[0], 0, 256));
    EXPECT_TRUE (bitIdentical (again.channels[0], againWet.channels[0], dryFrom, length));
    EXPECT_TRUE (bitIdentical (again.channels[1], againWet.channels[1], dryFrom, length));
}

// ------------------------------------------------------------ channels and M/S

TEST (EqEngineChannels, MonoRunsTheLeftPathOnly)
{
    const auto signal = makeNoise (9000, 9);

    auto monoSettings = busySettings();
    monoSettings.midSide = true; // no effect without a right channel
    auto stereoSettings = busySettings();
    stereoSettings.lowLevelR = 0.0;
    stereoSettings.highLevelR = 0.0;

    auto mono = preparedEngine();
    AudioBlock monoBlock ({ signal });
    monoBlock.process (mono, monoSettings, 300);

    auto stereo = preparedEngine();
    AudioBlock stereoBlock ({ signal, makeNoise (9000, 10) });
    stereoBlock.process (stereo, stereoSettings, 300);

    // Equal bits here also show that the M/S request of the mono run was dropped; a left path
    // mixed with something else would differ.
    EXPECT_TRUE (bitIdentical (monoBlock.channels[0], stereoBlock.channels[0], 0, 9000));

    // Two channels whose right pointer is missing are processed as mono.
    auto missingRight = preparedEngine();
    auto left = signal;
    // The calls are 300 samples long, like those of monoBlock. 300 is 18 chunks and 12 samples,
    // and the chunks restart with each call, so another block size would move the smoothers
    // differently and break the bit-exact match.
    for (int offset = 0; offset < 9000; offset += 300)
    {
        float* pointers[2] = { left.data() + offset, nullptr };
        missingRight.process (pointers, 2, 300, monoSettings);
    }
    EXPECT_TRUE (bitIdentical (left, monoBlock.channels[0], 0, 9000));
}

TEST (EqEngineChannels, MidSideWithEqualLevelsChangesOnlyRounding)
{
    auto s = busySettings();
    // With equal levels the mid and side paths run the same filters as left and right. Filtering
    // is linear, so coding to M/S and back cancels out except for rounding, hence a tolerance
    // instead of a bit comparison.
    s.lowLevelR = s.lowLevelL;
    s.highLevelR = s.highLevelL;
    const auto left = makeNoise (9600, 11);
    const auto right = makeNoise (9600, 12);

    auto leftRight = preparedEngine();
    AudioBlock a ({ left, right });
    a.process (leftRight, s, 512);

    s.midSide = true;
    auto midSide = preparedEngine();
    AudioBlock b ({ left, right });
    b.process (midSide, s, 512);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 9600; ++i)
            ASSERT_NEAR (a.channels[(size_t) c][(size_t) i], b.channels[(size_t) c][(size_t) i], 1e-6) << i;
}

TEST (EqEngineChannels, NullPointersAreIgnored)
{
    auto engine = preparedEngine();
    auto right = makeNoise (64, 13);
    const auto original = right;
    float* pointers[2] = { nullptr, right.data() };

    // Four ways to have nothing to do: no left channel, no channel array, no channels, no samples.
    // In the last two, pointers + 1 puts the valid buffer first, so that the count alone is what
    // stops the engine.
    engine.process (pointers, 2, 64, busySettings());
    engine.process (nullptr, 2, 64, busySettings());
    engine.process (pointers + 1, 0, 64, busySettings());
    engine.process (pointers + 1, 1, 0, busySettings());

    EXPECT_TRUE (bitIdentical (right, original, 0, 64));
    EXPECT_TRUE (engine.isSnapPending()); // nothing was taken in
}

// ------------------------------------------------------------ time behaviour

TEST (EqEngineTiming, ShelfLevelAndFrequencyLandOnTheirTargets)
{
    auto engine = preparedEngine();
    std::vector<float> silence (512, 0.0f);
    float* pointers[1] = { silence.data() };

    // The first block snaps to the lowest shelf frequency and 0 dB. The smoothers then start from
    // rest at a known place when the settings change below.
    EqSettings s;
    s.lowFreqIndex = 0;
    engine.process (pointers, 1, 512, s);

    s.lowFreqIndex = 7;
    s.lowLevelL = 5.0;
    // -1 means not landed yet, so that the first block to reach the target is the one recorded.
    double levelLanded = -1.0, frequencyLanded = -1.0;
    for (int block = 1; block <= 40; ++block)
    {
        engine.process (pointers, 1, 512, s);
        const double seconds = block * 512 / kRate;
        // Compared exactly, because a smoother must settle on its target and not just approach it.
        // The frequency is smoothed as a logarithm, so its target is the log of 361 Hz and not 361
        // itself.
        if (levelLanded < 0.0 && engine.getSmoother (EqEngine::LowLevelL).stage2 == 5.0)
            levelLanded = seconds;
        if (frequencyLanded < 0.0 && engine.getSmoother (EqEngine::LowFrequency).stage2 == portable::log (361.0))
            frequencyLanded = seconds;
    }

    // Landings are seen just at block ends, so the times are known to within one block of 512
    // samples, about 10.7 ms.
    const double blockSeconds = 512 / kRate;
    EXPECT_NEAR (levelLanded, 0.240, blockSeconds);
    EXPECT_NEAR (frequencyLanded, 0.258, blockSeconds);

    const auto expected = designShelving (361.0, 5.0, ShelvingKind::Low, kRate);
    const auto& actual = engine.getShelfSection (EqEngine::LowShelfLM);
    EXPECT_NEAR (actual.b0, expected.b0, 1e-12);
    EXPECT_NEAR (actual.a1, expected.a1, 1e-12);
    // The right level stayed at 0 dB, so this section must remain an identity although the
    // frequency it shares has moved.
    EXPECT_TRUE (engine.getShelfSection (EqEngine::LowShelfRS).isIdentity());
}

// One cut filter at one rate. glideSeconds is the length the test expects: the coefficient glide
// in one test, the ramp of the mix in the other.
struct CutCase
{
    const char* name;
    bool lowCut;
    double sampleRate;
    double glideSeconds;
};

// Returns a reference into the engine, so what it shows changes with later process calls. A test
// that needs an earlier value must copy it first.
const CoefficientCrossfade& fadeOf (const EqEngine& e, bool lowCut)
{
    return lowCut ? e.getLowCutFade() : e.getHighCutFade();
}

const CutTable& tableOf (const EqEngine& e, bool lowCut)
{
    return lowCut ? e.getLowCutTable() : e.getHighCutTable();
}

// The conditional yields a reference to one of the two members, so the assignment writes into s.
void setCut (EqSettings& s, bool lowCut, int index)
{
    (lowCut ? s.lowCutIndex : s.highCutIndex) = index;
}

TEST (EqEngineTiming, CutFrequencyChangeGlidesCoefficientsOverItsLength)
{
    for (const CutCase c : { CutCase { "low cut", true, 48000.0, 0.1 },
                             CutCase { "low cut", true, 44100.0, 0.1 },
                             CutCase { "high cut", false, 48000.0, 0.05 },
                             CutCase { "high cut", false, 44100.0, 0.05 } })
    {
        SCOPED_TRACE (testing::Message() << c.name << " at " << c.sampleRate);
        auto engine = preparedEngine (c.sampleRate);
        const auto mix = c.lowCut ? EqEngine::LowCutMix : EqEngine::HighCutMix;
        // One sample per block is also one sample per chunk, so the glide can be followed and
        // counted sample by sample.
        float sample = 0.1f;
        float* pointers[1] = { &sample };

        EqSettings s;
        setCut (s, c.lowCut, 3);
        // The first block snaps to entry 3 with the cut fully in circuit. Going from there to
        // entry 5 is a change of frequency alone.
        engine.process (pointers, 1, 1, s);
        setCut (s, c.lowCut, 5);

        const auto& table = tableOf (engine, c.lowCut);
        const int expectedLength = (int) std::lround (c.glideSeconds * c.sampleRate);
        int samples = 0;
        bool leftTheOldSet = false;
        // The glide ends when the coefficients equal entry 5 bit for bit. The limit of 100000
        // samples keeps a glide that never lands from hanging the test.
        while (! sameCoefficients (fadeOf (engine, c.lowCut).current(), table[5]) && samples < 100000)
        {
            engine.process (pointers, 1, 1, s);
            ++samples;
            leftTheOldSet = leftTheOldSet || ! sameCoefficients (fadeOf (engine, c.lowCut).current(), table[3]);
            ASSERT_EQ (engine.getRamp (mix).value, 1.0); // the mix is not involved
        }
        // The length must be exact to the sample: a low cut at 44.1 kHz takes 0.1 * 44100 = 4410
        // samples, a high cut at 48 kHz 0.05 * 48000 = 2400.
        EXPECT_EQ (samples, expectedLength);
        EXPECT_TRUE (leftTheOldSet);
    }
}

TEST (EqEngineTiming, PuttingACutInRampsItsMixWhileGlidingFromTheLowestCorner)
{
    for (const CutCase c : { CutCase { "low cut", true, 48000.0, 0.1 }, CutCase { "high cut", false, 48000.0, 0.04 } })
    {
        SCOPED_TRACE (c.name);
        auto engine = preparedEngine (c.sampleRate);
        const auto mix = c.lowCut ? EqEngine::LowCutMix : EqEngine::HighCutMix;
        std::vector<float> silence (16, 0.0f);
        float* pointers[1] = { silence.data() };

        EqSettings s; // both cuts out: the fades wait at entry 1
        engine.process (pointers, 1, 16, s);
        EXPECT_EQ (engine.getRamp (mix).value, 0.0);

        setCut (s, c.lowCut, 3);
        engine.process (pointers, 1, 16, s);
        // A cut that comes in glides from entry 1 toward the chosen entry while its mix rises, so
        // it starts with as little effect on the sound as its table offers.
        EXPECT_TRUE (sameCoefficients (fadeOf (engine, c.lowCut).from, tableOf (engine, c.lowCut)[1]));

        // Starts at 16 because the block that brought the cut in has already moved the ramp.
        int samples = 16;
        while (engine.getRamp (mix).value < 1.0)
        {
            ASSERT_GT (engine.getRamp (mix).value, 0.0);
            engine.process (pointers, 1, 16, s);
            samples += 16;
        }
        // The ramp is seen once per block, so the count may be off by one block of 16. Expected
        // are 4800 samples for the low cut and 1920 for the high cut, whose mix ramps faster than
        // its coefficients glide.
        EXPECT_NEAR (samples, c.glideSeconds * c.sampleRate, 16.0);

        setCut (s, c.lowCut, 0); // out again: the mix falls, the coefficients stay
        // Copied, not referenced, so that it still holds the old target after the next block.
        // Gliding elsewhere while the mix falls would change the sound of a cut that is on its way
        // out.
        const auto before = fadeOf (engine, c.lowCut).to;
        engine.process (pointers, 1, 16, s);
        EXPECT_LT (engine.getRamp (mix).value, 1.0);
        EXPECT_TRUE (sameCoefficients (fadeOf (engine, c.lowCut).to, before));
    }
}

TEST (EqEngineTiming, GlideRetargetedMidCourseStartsFromCoefficientsInEffect)
{
    auto engine = preparedEngine();
    std::vector<float> silence (1000, 0.0f);
    float* pointers[1] = { silence.data() };

    EqSettings s;
    s.lowCutIndex = 2;
    engine.process (pointers, 1, 16, s);
    // The glide from entry 2 to entry 6 takes 4800 samples at 48 kHz. The block below covers 1000
    // of them, so the glide is about a fifth of the way along when the target changes.
    s.lowCutIndex = 6;
    engine.process (pointers, 1, 1000, s);

    const auto inEffect = engine.getLowCutFade().current();
    EXPECT_FALSE (sameCoefficients (inEffect, engine.getLowCutTable()[2]));
    EXPECT_FALSE (sameCoefficients (inEffect, engine.getLowCutTable()[6]));

    s.lowCutIndex = 1;
    engine.process (pointers, 1, 1, s);
    // The new glide must begin at the very coefficients last used. Starting from entry 2 or entry
    // 6 would make the filter jump.
    EXPECT_TRUE (sameCoefficients (engine.getLowCutFade().from, inEffect));
    EXPECT_TRUE (sameCoefficients (engine.getLowCutFade().to, engine.getLowCutTable()[1]));
}

TEST (EqEngineTiming, MidSideToggledTwiceWithin10msTurnsAround)
{
    auto engine = preparedEngine();
    std::vector<float> left (16, 0.0f), right (16, 0.0f);
    float* pointers[2] = { left.data(), right.data() };

    EqSettings s;
    engine.process (pointers, 2, 16, s);

    std::vector<double> values;
    s.midSide = true;
    for (int i = 0; i < 15; ++i) // 5 ms on
    {
        engine.process (pointers, 2, 16, s);
        values.push_back (engine.getRamp (EqEngine::MidSideMix).value);
    }
    s.midSide = false;
    for (int i = 0; i < 30; ++i)
    {
        engine.process (pointers, 2, 16, s);
        values.push_back (engine.getRamp (EqEngine::MidSideMix).value);
    }

    // 15 blocks of 16 are 240 samples of a 1920-sample ramp, so the value stands at 0.125.
    EXPECT_NEAR (values[14], 240.0 / 1920.0, 1e-12);
    for (size_t i = 0; i < values.size(); ++i)
    {
        EXPECT_GE (values[i], 0.0);
        EXPECT_LE (values[i], 1.0);
        // The value must rise strictly up to entry 14 and not rise again from entry 15 on. The
        // ramp thus turns around where it stands instead of first finishing its way to 1.
        if (i > 0)
            EXPECT_EQ (values[i] > values[i - 1], i < 15) << i;
    }
    // Back after as long as it went out (give or take one chunk of rounding).
    EXPECT_LT (values[29], 1e-12);
    // Entry 29 is the 15th block of the way back, where rounding may leave a tiny rest; one block
    // later the value must be exactly 0.
    EXPECT_EQ (values[30], 0.0);
}

TEST (EqEngineTiming, AfterResetTheFirstBlockRunsAtItsSettingsWithClearedMemories)
{
    const auto history = makeNoise (5000, 14);
    const auto signal = makeNoise (3000, 15);

    auto engine = preparedEngine();
    AudioBlock before ({ history, history });
    before.process (engine, busySettings(), 512);
    // A reset clears the memories and the motion but keeps the preparation: the engine goes on
    // without another prepare and must match a freshly prepared one.
    engine.reset();
    EXPECT_TRUE (engine.isSnapPending());
    EXPECT_EQ (engine.getChannelState (EqEngine::Mid).lowCutY1, 0.0);

    // These settings differ from the earlier ones in a level, a cut, the mode and the output. A
    // value left over from before the reset would show up as a glide in the comparison.
    auto other = busySettings();
    other.lowLevelL = -5.0;
    other.highCutIndex = 0;
    other.midSide = true;
    other.outputLevel = -1.0;

    AudioBlock afterReset ({ signal, signal });
    afterReset.process (engine, other, 512);

    auto fresh = preparedEngine();
    AudioBlock reference ({ signal, signal });
    reference.process (fresh, other, 512);

    EXPECT_TRUE (bitIdentical (afterReset.channels[0], reference.channels[0], 0, 3000));
    EXPECT_TRUE (bitIdentical (afterReset.channels[1], reference.channels[1], 0, 3000));
}

// ------------------------------------------------------------ chunking, rates, robustness

TEST (EqEngineChunking, BlocksSplitIntoSixteenSampleChunksFromTheirStart)
{
    auto moving = busySettings();
    const auto signal = makeNoise (1000, 16);

    // Uses up the snap of the first block on silence at the default settings. Without it the next
    // block would start at the moving settings at once, and the chunk size would leave no trace in
    // the smoothing.
    auto settle = [] (EqEngine& e)
    {
        std::vector<float> z (16, 0.0f);
        float* p[2] = { z.data(), z.data() };
        e.process (p, 2, 16, EqSettings {});
    };

    auto whole = preparedEngine();
    settle (whole);
    AudioBlock oneBlock ({ signal, signal });
    oneBlock.process (whole, moving, 1000);

    auto chunked = preparedEngine();
    settle (chunked);
    AudioBlock sixteens ({ signal, signal });
    sixteens.process (chunked, moving, 16); // 62 blocks of 16 and one of 8

    auto halves = preparedEngine();
    settle (halves);
    AudioBlock twoBlocks ({ signal, signal });
    twoBlocks.process (halves, moving, 500); // the chunk grid restarts at 500

    // 1000 samples in one block are 62 chunks of 16 and one of 8, the same pieces that the second
    // engine gets as separate blocks. So samples and memories must match bit for bit.
    EXPECT_TRUE (bitIdentical (oneBlock.channels[0], sixteens.channels[0], 0, 1000));
    EXPECT_TRUE (sameState (whole.getChannelState (EqEngine::Side), chunked.getChannelState (EqEngine::Side)));
    // 500 is 31 chunks of 16 and 4 samples, so the chunks agree up to sample 496. From there one
    // engine takes a step of 16 samples and the other one of 4, and their smoothers part.
    EXPECT_TRUE (bitIdentical (oneBlock.channels[0], twoBlocks.channels[0], 0, 496));
    EXPECT_FALSE (bitIdentical (oneBlock.channels[0], twoBlocks.channels[0], 496, 1000));

    // One sample is one chunk: the smoother advances by a one-sample step.
    auto single = preparedEngine();
    settle (single);
    float x = 0.5f;
    float* p[1] = { &x };
    single.process (p, 1, 1, moving);
    // One sample moves the first stage by 1 - exp(-1/720) of the way from 0 to the target of 3.5
    // dB, where 720 is 15 ms at 48 kHz. That is about 0.00486 dB.
    EXPECT_DOUBLE_EQ (single.getSmoother (EqEngine::LowLevelL).stage1, 3.5 * (1.0 - std::exp (-1.0 / (0.015 * kRate))));
}

TEST (EqEngineRates, InvalidSampleRatesMean48kHz)
{
    const auto reference = preparedEngine (48000.0);

    // 1e155 Hz and more: the shelf designs overflow to NaN there
    for (const double rate : { 0.0, kNaN, -44100.0, 1000.0, kInf, -kInf, 1.0000001e150, 1e155, 1e300 })
    {
        SCOPED_TRACE (rate);
        const auto engine = preparedEngine (rate);
        EXPECT_EQ (engine.getSampleRate(), 48000.0);
        // The tables must fall back along with the rate that is reported. Cuts designed for the
        // refused rate would put their corners in the wrong place.
        for (size_t i = 0; i < 8; ++i)
        {
            EXPECT_TRUE (sameCoefficients (engine.getLowCutTable()[i], reference.getLowCutTable()[i]));
            EXPECT_TRUE (sameCoefficients (engine.getHighCutTable()[i], reference.getHighCutTable()[i]));
        }
    }

    // Marks the edges of the range: 1000 Hz itself is refused above but 1000.5 Hz is taken, while
    // at the top 1e150 Hz is still taken and 1.0000001e150 Hz is not.
    EXPECT_EQ (preparedEngine (1000.5).getSampleRate(), 1000.5);
    EXPECT_EQ (preparedEngine (1e150).getSampleRate(), 1e150);
}

// At the highest rate taken, every design stays finite: shelves moving over their whole
// range at every frequency, both cuts in, the output at its limit.
TEST (EqEngineRates, HighestRateTakenKeepsEveryDesignFinite)
{
    auto engine = preparedEngine (1e150);
    ASSERT_EQ (engine.getSampleRate(), 1e150);
    std::vector<float> left (512, 0.25f), right (512, -0.25f);
    float* pointers[2] = { left.data(), right.data() };
    EqSettings s;
    s.lowCutIndex = 7;
    s.highCutIndex = 7;
    s.outputLevel = 6.0;
    bool finite = true;
    for (int32_t i = 0; i < 8; ++i)
    {
        // The levels change sign with each index, so the shelves swing through the full 10 dB from
        // one block to the next. Left low and right high go one way, the other two the opposite
        // way.
        s.lowFreqIndex = s.highFreqIndex = i;
        s.lowLevelL = s.highLevelR = (i % 2 == 0) ? 5.0 : -5.0;
        s.lowLevelR = s.highLevelL = -s.lowLevelL;
        engine.process (pointers, 2, 512, s);
        for (size_t k = 0; k < left.size(); ++k)
            finite = finite && std::isfinite (left[k]) && std::isfinite (right[k]);
    }
    EXPECT_TRUE (finite);
}

// Glide lengths are counted in 32-bit samples; a finite but absurd rate must
// not overflow them into an instant jump or a negative length.
TEST (EqEngineRates, GlideLengthStaysPositiveAtAbsurdRates)
{
    auto engine = preparedEngine (1e12);
    float sample = 0.25f;
    float* pointers[1] = { &sample };

    EqSettings s;
    s.lowCutIndex = 2;
    // The first block snaps to entry 2, so that the change to entry 4 below starts a real glide
    // with a length to look at.
    engine.process (pointers, 1, 1, s);
    s.lowCutIndex = 4;
    engine.process (pointers, 1, 1, s);

    // 0.1 s at 1e12 Hz would be 1e11 samples, far beyond the largest 32-bit integer, 2147483647.
    // The length is held at that limit, and the one sample processed has used up one step of it.
    EXPECT_EQ (engine.getLowCutFade().total, std::numeric_limits<int32_t>::max());
    EXPECT_EQ (engine.getLowCutFade().remaining, std::numeric_limits<int32_t>::max() - 1);
    EXPECT_TRUE (std::isfinite (sample));
}

TEST (EqEngineRates, UnpreparedEngineHasIdentityTablesAt48kHz)
{
    const EqEngine engine;
    EXPECT_EQ (engine.getSampleRate(), 48000.0);
    EXPECT_TRUE (engine.isSnapPending());
    for (size_t i = 0; i < 8; ++i)
    {
        // Before prepare there is no rate to design for, so the cut tables hold coefficients that
        // pass the signal unchanged.
        EXPECT_TRUE (sameCoefficients (engine.getLowCutTable()[i], BiquadCoefficients {}));
        EXPECT_TRUE (sameCoefficients (engine.getHighCutTable()[i], BiquadCoefficients {}));
    }
}

TEST (EqEngineRobustness, NonFiniteInputAffectsOutputOnlyToTheEndOfItsChunk)
{
    struct Case
    {
        float value;
        int position;
        int channel;
    };

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // All four positions lie in the chunk from 160 to 175: its first sample, its last and two in
    // between. The values cover NaN and both infinities, on either channel.
    for (const Case c : { Case { nan, 160, 0 }, Case { inf, 165, 1 }, Case { -inf, 175, 0 }, Case { nan, 171, 1 } })
    {
        SCOPED_TRACE (testing::Message() << c.value << " at " << c.position << " on channel " << c.channel);
        AudioBlock block ({ makeNoise (4000, 17), makeNoise (4000, 18) });
        block.channels[(size_t) c.channel][(size_t) c.position] = c.value;

        auto engine = preparedEngine();
        auto s = busySettings();
        s.midSide = true; // the mid and side paths see both channels
        block.process (engine, s, 512);

        // Rounds up to the next multiple of 16: for position 165, 165 / 16 is 10 and (10 + 1) * 16
        // is 176. Blocks of 512 are whole chunks, so the grid runs on across block starts.
        const int chunkEnd = (c.position / 16 + 1) * 16;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 4000; ++i)
                if (i < c.position || i >= chunkEnd)
                    ASSERT_TRUE (std::isfinite (block.channels[(size_t) ch][(size_t) i])) << "channel " << ch << " sample " << i;

        // The bad sample itself comes out as not finite; the engine does not cover it up. What it
        // must protect are its memories, since a NaN kept in a recursive filter would spoil
        // everything after it.
        EXPECT_FALSE (std::isfinite (block.channels[(size_t) c.channel][(size_t) c.position]));
        for (int p = 0; p < EqEngine::NumPaths; ++p)
            EXPECT_TRUE (engine.getChannelState ((EqEngine::Path) p).hasFiniteOutputs());
    }
}

// Neutral and disengaged chunks do not write the buffer at all, so a
// non-finite sample on one channel cannot reach the other through the mid and
// side paths.
TEST (EqEngineRobustness, UnwrittenChunksKeepTheOtherChannelClean)
{
    auto neutral = EqSettings {};
    neutral.midSide = true;
    auto disengaged = busySettings();
    disengaged.midSide = true;
    disengaged.engaged = false;

    for (const auto& s : { neutral, disengaged })
    {
        const auto right = makeNoise (4000, 21);
        AudioBlock block ({ makeNoise (4000, 20), right });
        block.channels[0][3000] = std::numeric_limits<float>::quiet_NaN();

        // A fresh engine takes the first block's settings at once. So the disengaged case is dry
        // from sample 0, with no fade during which chunks would be written.
        auto engine = preparedEngine();
        block.process (engine, s, 512);
        EXPECT_TRUE (bitIdentical (block.channels[1], right, 0, 4000));
    }
}

TEST (EqEngineRobustness, OutOfRangeSettingsAreLimited)
{
    struct Case
    {
        const char* name;
        EqSettings wild, limited;
    };

    // Builds pairs of settings that must sound the same: one out of range, the other holding what
    // the engine should make of it.
    EqSettings wildLevels = busySettings(), limitedLevels = busySettings();
    wildLevels.lowLevelL = 40.0;
    limitedLevels.lowLevelL = 5.0;
    wildLevels.highLevelR = -1e300;
    limitedLevels.highLevelR = -5.0;
    wildLevels.outputLevel = 7.0;
    limitedLevels.outputLevel = 6.0;

    EqSettings nonFinite = busySettings(), zeroed = busySettings();
    // Values that are not finite turn into 0 dB and not into the nearest limit: minus infinity
    // gives 0, whereas the finite -1e300 above gives -5.
    nonFinite.lowLevelR = kNaN;
    zeroed.lowLevelR = 0.0;
    nonFinite.highLevelL = -kInf;
    zeroed.highLevelL = 0.0;
    nonFinite.outputLevel = kNaN;
    zeroed.outputLevel = 0.0;

    EqSettings wildIndices = busySettings(), limitedIndices = busySettings();
    wildIndices.lowCutIndex = -3;
    limitedIndices.lowCutIndex = 0;
    wildIndices.lowFreqIndex = 99;
    limitedIndices.lowFreqIndex = 7;
    wildIndices.highFreqIndex = std::numeric_limits<int32_t>::min();
    limitedIndices.highFreqIndex = 0;
    wildIndices.highCutIndex = 8;
    limitedIndices.highCutIndex = 7;

    for (const auto& c : { Case { "levels beyond range", wildLevels, limitedLevels },
                           Case { "non-finite levels", nonFinite, zeroed },
                           Case { "indices beyond range", wildIndices, limitedIndices } })
    {
        SCOPED_TRACE (c.name);
        const auto signal = makeNoise (3000, 19);
        auto a = preparedEngine();
        auto b = preparedEngine();
        AudioBlock wild ({ signal, signal });
        AudioBlock limited ({ signal, signal });
        // The two runs use separate fresh engines and the same input, so a difference in the
        // output can come from the settings alone.
        wild.process (a, c.wild, 512);
        limited.process (b, c.limited, 512);

        EXPECT_TRUE (bitIdentical (wild.channels[0], limited.channels[0], 0, 3000));
        EXPECT_TRUE (bitIdentical (wild.channels[1], limited.channels[1], 0, 3000));
        for (int ch = 0; ch < 2; ++ch)
            for (float x : wild.channels[(size_t) ch])
                ASSERT_TRUE (std::isfinite (x));
    }
}
} // namespace

// ------------------------------------------------------------ interpolation inside a chunk

namespace
{
// The two-stage smoother of one chunk of m samples, written out again.
struct PlainSmoother
{
    double stage1 = 0.0, stage2 = 0.0;

    void advance (double target, int m, double fs)
    {
        // The share of the remaining distance covered in m samples at a time constant of 15 ms.
        // For m = 16 at 48 kHz it is 1 - exp(-16/720), about 0.022. A target of 5 takes stage1 to
        // about 0.110 and stage2 to about 0.0024 in the first chunk, because stage2 follows the
        // value of stage1 just updated.
        const double k = 1.0 - portable::exp (-m / (0.015 * fs));
        stage1 += (target - stage1) * k;
        stage2 += (stage1 - stage2) * k;
    }
};
} // namespace

// A DC input through a low-shelf level step and an output-level step: every
// sample must use shelf coefficients and a gain interpolated linearly from the
// chunk's start to its end, with q = (i + 1)/m, also in a shorter last chunk.
TEST (EqEngineInterpolation, ShelfCoefficientsAndOutputGainMoveSampleBySampleWithinAChunk)
{
    constexpr double dc = 0.5;
    // The block must also stay short: PlainSmoother has no final landing on its target, and 317
    // samples, about 6.6 ms, end long before the engine's level lands at 0.24 s.
    constexpr int blockLength = 317; // 19 chunks of 16 and one of 13
    // Takes the same way through the logarithm as the engine, whose frequency smoother holds log
    // values, so that the rounding agrees. Entry 3 has to be the default low shelf frequency, as
    // the settings here leave the index alone.
    const double shelfHz = portable::exp (portable::log (kLowShelfHz[3]));

    auto engine = preparedEngine();
    std::vector<float> settle (1000, (float) dc);
    float* settlePointers[1] = { settle.data() };
    engine.process (settlePointers, 1, 1000, EqSettings {}); // flat: the shelf's memories hold the DC

    EqSettings step;
    step.lowLevelL = 5.0;
    step.outputLevel = 6.0;

    std::vector<float> out (blockLength, (float) dc);
    float* pointers[1] = { out.data() };
    engine.process (pointers, 1, blockLength, step);

    PlainSmoother level, output;
    FirstOrderCoefficients current; // flat
    // After the flat settling block both the last input and the last output of the shelf are the
    // DC value, so the recursion here starts where the engine's does.
    double x1 = dc, y1 = dc;
    std::vector<double> expected, chunkSteps; // chunkSteps: the same with each chunk's end values throughout

    for (int offset = 0; offset < blockLength; offset += EqEngine::kChunkSize)
    {
        const int m = std::min (EqEngine::kChunkSize, blockLength - offset);
        // The gain is taken before the smoother moves and again after it. The engine interpolates
        // between these two factors, not between the levels in dB.
        const double g0 = portable::exp10 (output.stage2 / 20.0);
        level.advance (5.0, m, kRate);
        output.advance (6.0, m, kRate);
        const double g1 = portable::exp10 (output.stage2 / 20.0);
        const auto next = designShelving (shelfHz, level.stage2, ShelvingKind::Low, kRate);

        for (int i = 0; i < m; ++i)
        {
            // For m = 16, q runs from 1/16 to 1, so the last sample of a chunk uses the new
            // coefficients in full and the next chunk continues from them without a gap.
            const double q = double (i + 1) / m;
            const double b0 = current.b0 + (next.b0 - current.b0) * q;
            const double b1 = current.b1 + (next.b1 - current.b1) * q;
            const double a1 = current.a1 + (next.a1 - current.a1) * q;
            const double y = b0 * dc + b1 * x1 - a1 * y1;
            x1 = dc;
            y1 = y;
            expected.push_back (y * (g0 + (g1 - g0) * q));
            chunkSteps.push_back ((next.b0 * dc + next.b1 * dc - next.a1 * y) * g1);
        }
        current = next;
    }

    int stepDiffers = 0;
    for (int i = 0; i < blockLength; ++i)
    {
        // Relative to the sample, as the output is single precision: 3e-7 is about five times the
        // largest error of one rounding to float.
        const double tolerance = 3e-7 * std::abs (expected[(size_t) i]);
        ASSERT_NEAR (out[(size_t) i], expected[(size_t) i], tolerance) << "sample " << i;
        stepDiffers += std::abs (chunkSteps[(size_t) i] - expected[(size_t) i]) > 10.0 * tolerance ? 1 : 0;
    }

    // The comparison can tell interpolation from a step per chunk.
    EXPECT_GT (stepDiffers, blockLength / 2);
}

// The engine keeps what it can of its shelf designs (terms of the selectable
// frequencies per preparation, sections whose level held, gain factors), yet
// after every block each section must be exactly what designShelving gives
// for the smoothed values: levels moving alone or together, frequencies
// gliding and at rest, and a change of rate in between.
TEST (EqEngineInterpolation, KeptDesignsEqualFreshDesignsOfTheSmoothedValues)
{
    // Ties a shelf section to the two smoothers it is designed from and to its kind, so that one
    // loop can check all four.
    struct Section
    {
        EqEngine::ShelfSection which;
        EqEngine::Smoother frequency, level;
        ShelvingKind kind;
    };
    const Section sections[] = {
        { EqEngine::LowShelfLM, EqEngine::LowFrequency, EqEngine::LowLevelL, ShelvingKind::Low },
        { EqEngine::LowShelfRS, EqEngine::LowFrequency, EqEngine::LowLevelR, ShelvingKind::Low },
        { EqEngine::HighShelfLM, EqEngine::HighFrequency, EqEngine::HighLevelL, ShelvingKind::High },
        { EqEngine::HighShelfRS, EqEngine::HighFrequency, EqEngine::HighLevelR, ShelvingKind::High },
    };

    EqEngine engine;
    auto signal = makeNoise (1300, 7);
    auto other = makeNoise (1300, 8);
    float* pointers[2] = { signal.data(), other.data() };

    int atRest = 0, gliding = 0;
    for (const double rate : { 44100.0, 96000.0, 22050.0 })
    {
        engine.prepare (rate);
        for (int block = 0; block < 160; ++block)
        {
            EqSettings s;
            // From -5 dB this climbs half a dB every third block up to 5 dB and then starts over:
            // blocks 0 to 2 give -5, 3 to 5 give -4.5 and 60 to 62 give 5. The other levels hold
            // or jump at other blocks, so that a section is designed both alone and together with
            // its pair.
            s.lowLevelL = -5.0 + (block / 3 % 21) * 0.5; // moves every third block
            s.lowLevelR = block < 80 ? 2.5 : s.lowLevelL; // held, then equal to its pair
            s.highLevelL = block % 40 < 20 ? 4.0 : -1.5;
            s.highLevelR = block < 30 ? 0.0 : 5.0;
            s.lowFreqIndex = block < 70 ? 2 : 7;
            s.highFreqIndex = block / 60 + (rate > 50000.0 ? 3 : 0); // every choice at some rate
            // The lengths go through 100, 400, 700, 1000 and 1300 samples; the last fills the
            // buffers, so they must grow with any change here. The audio is processed over and
            // over in place, as the check looks at the coefficients alone.
            engine.process (pointers, 2, 100 + block % 5 * 300, s);

            for (const auto& section : sections)
            {
                // After process returns, the smoothers hold the values of the last chunk's end,
                // and the sections must have been designed from exactly these.
                const double logHz = engine.getSmoother (section.frequency).stage2;
                const auto fresh = designShelving (portable::exp (logHz), engine.getSmoother (section.level).stage2,
                                                   section.kind, rate);
                const auto& kept = engine.getShelfSection (section.which);
                // Bit equality is required, not closeness: a kept term must be the same number
                // that a fresh design would compute.
                ASSERT_EQ (std::memcmp (&kept, &fresh, sizeof fresh), 0)
                    << "rate " << rate << ", block " << block << ", section " << section.which;

                // Finds out whether the frequency rests on its table entry or is still gliding.
                // Sections at 0 dB are not counted, because an identity would match at any
                // frequency.
                const int index = section.kind == ShelvingKind::Low ? s.lowFreqIndex : s.highFreqIndex;
                const auto& table = section.kind == ShelvingKind::Low ? kLowShelfHz : kHighShelfHz;
                (logHz == portable::log (table[(size_t) index]) ? atRest : gliding) += fresh.isIdentity() ? 0 : 1;
            }
        }
    }
    // Of the 1920 comparisons (3 rates, 160 blocks, 4 sections) enough must have met each
    // situation, or one way of obtaining a design could go unchecked.
    EXPECT_GT (atRest, 1000);
    EXPECT_GT (gliding, 50);
}

// ------------------------------------------------------------ crossfades on audio

// A switch of the M/S mode or of a cut's place in circuit crossfades between
// two running results. Three engines see the same input: one at the settings
// before the switch, one at those after, and one that switches. Every sample
// of the switching one must lie at smootherstep((n + 1)/N) between the two,
// n samples after the switch, N the ramp's length; after the ramp it equals
// the second bit for bit.
TEST (EqEngineTransitions, MidSideAndCutSwitchesCrossfadeAlongSmootherstep)
{
    struct Case
    {
        const char* name;
        EqSettings before, after;
        double sampleRate, rampSeconds;
    };

    auto stereoLevels = [] (bool midSide)
    {
        EqSettings s;
        s.lowLevelL = 4.0;
        s.lowLevelR = -3.0;
        s.highLevelL = -2.5;
        s.highLevelR = 5.0;
        s.outputLevel = -1.5;
        s.midSide = midSide;
        return s;
    };
    // The cuts are measured with flat shelves, so that the output is the mix itself.
    auto cut = [] (int lowCut, int highCut)
    {
        EqSettings s;
        s.lowCutIndex = lowCut;
        s.highCutIndex = highCut;
        return s;
    };

    const Case cases[] = {
        { "M/S on", stereoLevels (false), stereoLevels (true), 48000.0, 0.04 },
        { "M/S off", stereoLevels (true), stereoLevels (false), 44100.0, 0.04 },
        { "low cut in", cut (0, 0), cut (4, 0), 48000.0, 0.1 },
        { "low cut out", cut (6, 0), cut (0, 0), 96000.0, 0.1 },
        { "high cut in", cut (0, 0), cut (0, 7), 48000.0, 0.04 },
        { "high cut out", cut (0, 5), cut (0, 0), 44100.0, 0.04 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // At 48 kHz an M/S ramp of 0.04 s is 1920 samples, at 44.1 kHz 1764.
        const int ramp = (int) std::lround (c.rampSeconds * c.sampleRate);
        const int history = 24000; // long enough for every fade of the history to end
        const int length = history + ramp + 2000;
        const auto left = makeNoise (length, 30);
        const auto right = makeNoise (length, 31);

        // A cut that comes in starts in circuit in the switching engine, so
        // that its coefficients already stand where it will come back in.
        const bool cutComesIn = c.after.lowCutIndex + c.after.highCutIndex > 0;
        // first applies for the opening 4800 samples. For a cut that comes in, these are the
        // settings after the switch, so the coefficients stand at their entry before the cut is
        // taken out again.
        const EqSettings& first = cutComesIn ? c.after : c.before;
        auto fromEngine = preparedEngine (c.sampleRate);
        auto toEngine = preparedEngine (c.sampleRate);
        auto switching = preparedEngine (c.sampleRate);
        AudioBlock from ({ left, right }), to ({ left, right }), both ({ left, right });

        // 240 is 15 whole chunks, and both 4800 and 24000 are multiples of it. So the settings
        // change exactly at a block start, and the three engines share one chunk grid.
        constexpr int blockSize = 240;
        for (int offset = 0; offset < length; offset += blockSize)
        {
            const int n = std::min (blockSize, length - offset);
            float* f[2] = { from.channels[0].data() + offset, from.channels[1].data() + offset };
            float* t[2] = { to.channels[0].data() + offset, to.channels[1].data() + offset };
            float* s[2] = { both.channels[0].data() + offset, both.channels[1].data() + offset };
            fromEngine.process (f, 2, n, c.before);
            toEngine.process (t, 2, n, c.after);
            // The switching engine runs first up to sample 4800, before up to sample 24000 and
            // after from there on. The other two keep one setting throughout and serve as the two
            // ends of the crossfade.
            switching.process (s, 2, n, offset >= history ? c.after : offset < 4800 ? first : c.before);
        }

        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto& a = from.channels[ch];
            const auto& b = to.channels[ch];
            const auto& x = both.channels[ch];
            // The last 2400 samples before the switch must already match the first engine bit for
            // bit. Otherwise a leftover of the opening settings would be measured as part of the
            // crossfade.
            EXPECT_TRUE (bitIdentical (x, a, history - 2400, history));

            double largestDistance = 0.0;
            for (int n = 0; n < ramp; ++n)
            {
                const auto i = (size_t) (history + n);
                // The weight counts the sample being made: the first after the switch has moved by
                // 1/N already, and the last of the ramp has weight 1.
                const double w = smootherstep ((n + 1.0) / ramp);
                ASSERT_NEAR (x[i], a[i] + (b[i] - a[i]) * w, 1e-6) << "channel " << ch << ", " << n << " samples in";
                largestDistance = std::max (largestDistance, (double) std::abs (b[i] - a[i]));
            }
            EXPECT_GT (largestDistance, 1e-3); // the two results are apart, so the weight was measured

            EXPECT_TRUE (bitIdentical (x, b, history + ramp + EqEngine::kChunkSize, length));
        }
    }
}

// ------------------------------------------------------------ preparation

// A new preparation, whatever came before it, leaves the engine as a fresh
// one at the new rate: tables, memories, smoothers, ramps and glides alike.
TEST (EqEngineRates, PreparingAgainEqualsAFreshEngineAtTheNewRate)
{
    auto other = busySettings();
    other.lowCutIndex = 0;
    other.highCutIndex = 2;
    other.midSide = true;
    other.outputLevel = -3.0;

    // The third entry holds the default settings, where a leftover of the earlier motion would
    // show at once, as the output should then be the input itself.
    for (const auto& next : { busySettings(), other, EqSettings {} })
    {
        const auto history = makeNoise (7000, 40);
        const auto signal = makeNoise (20000, 41);

        auto engine = preparedEngine (48000.0);
        AudioBlock before ({ history, history });
        before.process (engine, busySettings(), 480);
        // Leave glides, ramps and smoothers in motion.
        auto moving = busySettings();
        moving.lowCutIndex = 6;
        moving.highCutIndex = 1;
        moving.lowLevelL = -5.0;
        moving.midSide = true;
        moving.engaged = false;
        AudioBlock motion ({ history, history });
        motion.process (engine, moving, 100);

        // Prepares from 48 to 96 kHz without a reset in between, so prepare alone has to clear
        // what the earlier blocks left.
        engine.prepare (96000.0);
        auto fresh = preparedEngine (96000.0);
        AudioBlock afterPrepare ({ signal, makeNoise (20000, 42) });
        // Copied before either engine runs, so that both get the same input, different noise on
        // the right channel included.
        AudioBlock reference = afterPrepare;
        // Blocks of 333 are 20 chunks and 13 samples, so the comparison also passes through short
        // chunks at the new rate.
        afterPrepare.process (engine, next, 333);
        reference.process (fresh, next, 333);

        EXPECT_TRUE (bitIdentical (afterPrepare.channels[0], reference.channels[0], 0, 20000));
        EXPECT_TRUE (bitIdentical (afterPrepare.channels[1], reference.channels[1], 0, 20000));
    }
}
