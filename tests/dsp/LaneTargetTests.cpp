// Every SIMD target against the scalar reference loop, bit for bit: the same
// scenarios (held and automated levels, cut glides and mixes, M/S and engage
// crossfades, neutral settings, non-finite input), in stereo and in mono, in
// blocks of 512 and in blocks that make every chunk length from 1 to 16.

#include "EqEngine.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr int kLength = 9000;

// Blocks of 1, 2, … 33 samples in turn: chunks of every length, and blocks
// that end inside a chunk of the previous grid.
std::vector<int> cyclingBlocks()
{
    std::vector<int> sizes;
    for (int n = 1; n <= 33; ++n)
        sizes.push_back (n);
    return sizes;
}

struct Scenario
{
    const char* name;
    double sampleRate;
    // Settings of the block that starts at this sample.
    std::function<EqSettings (int position)> settingsAt;
    // Non-finite samples to plant: (channel, position, value).
    std::vector<std::tuple<int, int, float>> spikes {};
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

std::vector<Scenario> scenarios()
{
    return {
        { "held levels", 48000.0, [] (int) { return busySettings(); } },
        { "automated levels and shelf frequencies", 44100.0,
          [] (int at)
          {
              auto s = busySettings();
              s.lowLevelL = -5.0 + (at / 300 % 21) * 0.5;
              s.highLevelR = 5.0 - (at / 700 % 17) * 0.5;
              s.lowFreqIndex = at < 4000 ? 1 : 6;
              s.highFreqIndex = at < 6000 ? 0 : 5;
              s.outputLevel = at < 5000 ? -6.0 : 3.5;
              return s;
          } },
        { "cut glides and mixes", 96000.0,
          [] (int at)
          {
              auto s = busySettings();
              s.lowCutIndex = at < 1000 ? 0 : at < 3000 ? 2 : at < 3500 ? 6 : at < 6000 ? 0 : 4;
              s.highCutIndex = at < 2000 ? 7 : at < 2600 ? 1 : at < 5000 ? 0 : 3;
              return s;
          } },
        { "M/S and engage crossfades", 48000.0,
          [] (int at)
          {
              auto s = busySettings();
              s.midSide = (at >= 1000 && at < 1500) || at >= 5000; // turns around mid-course
              s.engaged = at < 3000 || at >= 4200;
              return s;
          } },
        { "settled, moving and settled again on earlier settings", 48000.0,
          [] (int at)
          {
              // M/S switched on and off again before its 40 ms glide ends: the
              // rest after it, on the settings of the rest before, must not take
              // the job of the glide; then an output level that keeps moving.
              auto s = busySettings();
              s.midSide = at >= 2500 && at < 3000;
              s.outputLevel = at < 7000 ? -1.0 : 2.0;
              return s;
          } },
        { "neutral with M/S", 48000.0,
          [] (int at)
          {
              EqSettings s;
              s.midSide = at >= 2000;
              return s;
          } },
        { "non-finite input", 48000.0,
          [] (int)
          {
              auto s = busySettings();
              s.midSide = true;
              return s;
          },
          { { 0, 1000, kNaN }, { 1, 2501, kInf }, { 0, 4007, -kInf }, { 1, 4007, kNaN }, { 0, 8999, kNaN } } },
    };
}

struct Render
{
    std::vector<std::vector<float>> channels;
    std::vector<ChannelState> states;
};

Render render (const Scenario& sc, LaneTarget target, int numChannels, const std::vector<int>& blockSizes)
{
    Render r;
    r.channels = { makeNoise (kLength, 31), makeNoise (kLength, 32) };
    r.channels.resize ((size_t) numChannels);
    for (const auto& [channel, position, value] : sc.spikes)
        if (channel < numChannels)
            r.channels[(size_t) channel][(size_t) position] = value;

    EqEngine engine;
    EXPECT_TRUE (engine.useLaneTarget (target));
    EXPECT_EQ (engine.getLaneTarget(), target);
    engine.prepare (sc.sampleRate);

    size_t block = 0;
    for (int at = 0; at < kLength;)
    {
        const int n = std::min (blockSizes[block++ % blockSizes.size()], kLength - at);
        float* pointers[2] = { r.channels[0].data() + at, numChannels > 1 ? r.channels[1].data() + at : nullptr };
        engine.process (pointers, numChannels, n, sc.settingsAt (at));
        at += n;
    }

    for (int p = 0; p < EqEngine::NumPaths; ++p)
        r.states.push_back (engine.getChannelState ((EqEngine::Path) p));
    return r;
}

// Bit for bit, except that any NaN matches any NaN: which operand's NaN an
// instruction passes on follows the operand order the compiler chose.
template <typename T>
bool sameValue (T a, T b)
{
    return std::memcmp (&a, &b, sizeof a) == 0 || (std::isnan (a) && std::isnan (b));
}

int firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (! sameValue (a[i], b[i]))
            return (int) i;
    return -1;
}

bool sameState (const ChannelState& a, const ChannelState& b)
{
    const double* x = &a.lowCutX1;
    const double* y = &b.lowCutX1;
    for (size_t i = 0; i < sizeof (ChannelState) / sizeof (double); ++i)
        if (! sameValue (x[i], y[i]))
            return false;
    return true;
}

class LaneTargetTest : public testing::TestWithParam<LaneTarget>
{
protected:
    void SetUp() override
    {
        if (! isLaneTargetAvailable (GetParam()))
            GTEST_SKIP() << "this CPU has no " << laneTargetName (GetParam());
    }
};

TEST_P (LaneTargetTest, EveryScenarioMatchesTheReferenceBitForBit)
{
    const std::vector<int> patterns[] = { { 512 }, cyclingBlocks() };

    for (const auto& sc : scenarios())
        for (const int numChannels : { 2, 1 })
            for (const auto& blocks : patterns)
            {
                SCOPED_TRACE (testing::Message() << sc.name << ", " << numChannels << " channel(s), "
                                                 << (blocks.size() == 1 ? "blocks of 512" : "blocks of 1 to 33"));
                const Render reference = render (sc, LaneTarget::Reference, numChannels, blocks);
                const Render lanes = render (sc, GetParam(), numChannels, blocks);

                for (int c = 0; c < numChannels; ++c)
                    EXPECT_EQ (firstDifference (lanes.channels[(size_t) c], reference.channels[(size_t) c]), -1)
                        << "channel " << c;
                for (int p = 0; p < EqEngine::NumPaths; ++p)
                    EXPECT_TRUE (sameState (lanes.states[(size_t) p], reference.states[(size_t) p])) << "path " << p;
            }
}

// The scenarios must reach the paths they claim to: each one changes the
// signal (apart from the neutral one) and the non-finite one really recovers.
TEST_P (LaneTargetTest, ScenariosExerciseTheChain)
{
    const auto dry = makeNoise (kLength, 31);
    for (const auto& sc : scenarios())
    {
        SCOPED_TRACE (sc.name);
        const Render r = render (sc, GetParam(), 2, { 512 });
        const bool neutral = std::string (sc.name).rfind ("neutral", 0) == 0;
        EXPECT_EQ (bitIdentical (r.channels[0], dry, 0, kLength), neutral);
        if (! sc.spikes.empty())
        {
            EXPECT_FALSE (std::isfinite (r.channels[0][1000]));
            EXPECT_TRUE (std::isfinite (r.channels[0][1016]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Targets, LaneTargetTest, testing::Values (LaneTarget::Sse2, LaneTarget::Avx2),
                          [] (const testing::TestParamInfo<LaneTarget>& info) { return laneTargetName (info.param); });

TEST (LaneDispatch, EnginesStartOnTheBestTargetAndRefuseMissingOnes)
{
    EqEngine engine;
    EXPECT_EQ (engine.getLaneTarget(), bestLaneTarget());
    EXPECT_TRUE (isLaneTargetAvailable (bestLaneTarget()));
    EXPECT_TRUE (isLaneTargetAvailable (LaneTarget::Reference));

    for (int t = 0; t < (int) LaneTarget::NumTargets; ++t)
    {
        const auto target = (LaneTarget) t;
        SCOPED_TRACE (laneTargetName (target));
        EXPECT_EQ (engine.useLaneTarget (target), isLaneTargetAvailable (target));
        if (! isLaneTargetAvailable (target))
            EXPECT_NE (engine.getLaneTarget(), target);
        EXPECT_EQ (laneKernels (target) != nullptr, target != LaneTarget::Reference && isLaneTargetAvailable (target));
    }

#if defined(__x86_64__)
    EXPECT_TRUE (isLaneTargetAvailable (LaneTarget::Sse2)); // the x86-64 baseline
#endif
}
} // namespace
