// Every SIMD target against the scalar reference loop, bit for bit: the same
// scenarios (held and automated levels, cut glides and mixes, M/S and engage
// crossfades, neutral settings, non-finite input), in stereo and in mono, in
// blocks of 512 and in blocks that make every chunk length from 1 to 16.

#include "EqEngine.h"
#include "ReferenceScenarios.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
ScenarioRender render (const Scenario& sc, LaneTarget target, int numChannels, const std::vector<int>& blockSizes)
{
    EqEngine engine;
    EXPECT_TRUE (engine.useLaneTarget (target));
    EXPECT_EQ (engine.getLaneTarget(), target);
    return renderScenario (sc, engine, numChannels, blockSizes);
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

    for (const auto& sc : referenceScenarios())
        for (const int numChannels : { 2, 1 })
            for (const auto& blocks : patterns)
            {
                SCOPED_TRACE (testing::Message() << sc.name << ", " << numChannels << " channel(s), "
                                                 << (blocks.size() == 1 ? "blocks of 512" : "blocks of 1 to 33"));
                const ScenarioRender reference = render (sc, LaneTarget::Reference, numChannels, blocks);
                const ScenarioRender lanes = render (sc, GetParam(), numChannels, blocks);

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
    const auto dry = scenarioNoise (31);
    for (const auto& sc : referenceScenarios())
    {
        SCOPED_TRACE (sc.name);
        const ScenarioRender r = render (sc, GetParam(), 2, { 512 });
        const bool neutral = std::string (sc.name).rfind ("neutral", 0) == 0;
        EXPECT_EQ (bitIdentical (r.channels[0], dry, 0, kScenarioLength), neutral);
        if (! sc.spikes.empty())
        {
            EXPECT_FALSE (std::isfinite (r.channels[0][1000]));
            EXPECT_TRUE (std::isfinite (r.channels[0][1016]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Targets, LaneTargetTest, testing::Values (LaneTarget::Sse2, LaneTarget::Avx2, LaneTarget::Neon),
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
#if defined(__aarch64__)
    EXPECT_TRUE (isLaneTargetAvailable (LaneTarget::Neon)); // part of every AArch64 CPU
#endif
}

TEST (LaneDispatch, TargetsAreNamedForTheEnvironmentVariable)
{
    for (int t = 0; t < (int) LaneTarget::NumTargets; ++t)
    {
        LaneTarget named = LaneTarget::NumTargets;
        EXPECT_TRUE (laneTargetNamed (laneTargetName ((LaneTarget) t), named));
        EXPECT_EQ (named, (LaneTarget) t);
    }
    LaneTarget unchanged = LaneTarget::Avx2;
    for (const char* unknown : { "", "SSE2", "sse", "neon ", "?" })
        EXPECT_FALSE (laneTargetNamed (unknown, unchanged)) << unknown;
    EXPECT_EQ (unchanged, LaneTarget::Avx2);
}

// Run by ctest once more with TALVO_LANES=scalar (tests/dsp/CMakeLists.txt), and
// by hand with any other name.
TEST (LaneDispatch, TheEnvironmentVariableForcesTheStartingTarget)
{
    const char* forced = std::getenv ("TALVO_LANES");
    LaneTarget named;
    if (forced == nullptr || ! laneTargetNamed (forced, named) || ! isLaneTargetAvailable (named))
        GTEST_SKIP() << "TALVO_LANES names no target of this CPU";
    EXPECT_EQ (bestLaneTarget(), named);
    EXPECT_EQ (EqEngine().getLaneTarget(), named);
    // The other targets stay available for engines that ask for them.
    for (int t = 0; t < (int) LaneTarget::NumTargets; ++t)
        if (isLaneTargetAvailable ((LaneTarget) t))
            EXPECT_TRUE (EqEngine().useLaneTarget ((LaneTarget) t));
}
} // namespace
