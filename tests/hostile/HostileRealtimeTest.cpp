// The checks the module makes at its VST3 boundary run on the audio thread: they must
// neither allocate nor lock. This executable replaces the allocation functions and
// interposes the mutex lock (RealtimeCounters), which the loaded module's calls reach
// as well. The framework's own process() takes its callback lock once per call, its
// parameter listeners lock too, and it allocates once per call; so a block cut into
// pieces is compared with the same work sent the legal way, and must not add to it.
// Calls refused at the boundary reach no framework code and must do neither.

#include "RealtimeCounters.h"
#include "Vst3Module.h"
#include "Vst3Plugin.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

using namespace Steinberg;

namespace
{
using realtime::Counts;
using realtime::countDuring;

struct Call
{
    Call (int length, int channels = 2) : in ((size_t) channels, std::vector<float> ((size_t) length, 0.25f)),
                                         out ((size_t) channels, std::vector<float> ((size_t) length))
    {
        for (size_t c = 0; c < in.size(); ++c)
        {
            inPointers.push_back (in[c].data());
            outPointers.push_back (out[c].data());
        }
        input.numChannels = output.numChannels = channels;
        input.channelBuffers32 = inPointers.data();
        output.channelBuffers32 = outPointers.data();
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = length;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
    }
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPointers, outPointers;
    Vst::AudioBusBuffers input {}, output {};
    Vst::ProcessData data {};
};

class HostileRealtime : public testing::Test
{
protected:
    static void SetUpTestSuite() { module = std::make_unique<vst3host::Vst3Module> (TALVO_BUILT_BUNDLE); }
    static void TearDownTestSuite() { module.reset(); }

    std::unique_ptr<vst3host::Vst3Plugin> prepared (int maxBlock)
    {
        auto p = std::make_unique<vst3host::Vst3Plugin> (*module);
        EXPECT_TRUE (p->isValid() && p->prepare (48000.0, maxBlock, 2));
        return p;
    }

    static std::unique_ptr<vst3host::Vst3Module> module;
};
std::unique_ptr<vst3host::Vst3Module> HostileRealtime::module;

const Vst::ParamID lowL = vst3host::vst3ParameterId ("lowL");
const Vst::ParamID highR = vst3host::vst3ParameterId ("highR");

TEST_F (HostileRealtime, OversizedBlockInPiecesLikeLegalBlocks)
{
    auto hostile = prepared (512);
    auto legal = prepared (512);
    vst3host::ParameterChanges changes, legalChanges;
    changes.set (lowL, 0.9);
    changes.set (highR, std::numeric_limits<double>::quiet_NaN());
    legalChanges.set (lowL, 0.9);

    Call big (4096);
    big.data.inputParameterChanges = &changes;
    const Counts guarded = countDuring ([&] { hostile->getProcessor()->process (big.data); });

    std::vector<std::unique_ptr<Call>> pieces;
    for (int i = 0; i < 8; ++i)
        pieces.push_back (std::make_unique<Call> (512));
    pieces[0]->data.inputParameterChanges = &legalChanges;
    const Counts plain = countDuring ([&] {
        for (auto& piece : pieces)
            legal->getProcessor()->process (piece->data);
    });

    // The framework's process() itself allocates and frees once per call (seen in the
    // legal blocks too); the pieces must add nothing to that.
    EXPECT_EQ (guarded.allocations, plain.allocations);
    EXPECT_EQ (guarded.deallocations, plain.deallocations);
    if (realtime::locksAreCounted())
    {
        EXPECT_GT (plain.locks, 0); // the framework's own
        EXPECT_EQ (guarded.locks, plain.locks);
    }
}

TEST_F (HostileRealtime, RefusedBlocksNeitherAllocateNorLock)
{
    auto p = prepared (512);
    Call missingInputs (256);
    missingInputs.data.inputs = nullptr;
    Call wrongSize (256);
    wrongSize.data.symbolicSampleSize = Vst::kSample64;
    const Counts counts = countDuring ([&] {
        p->getProcessor()->process (missingInputs.data);
        p->getProcessor()->process (wrongSize.data);
    });
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.deallocations, 0);
    EXPECT_EQ (counts.locks, 0);
}
} // namespace
