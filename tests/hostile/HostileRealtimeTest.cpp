// What the module does on the audio thread, seen from a host: no allocation and no
// lock, over every kind of block a host sends. This executable replaces the allocation
// functions and interposes the mutex lock (RealtimeCounters), which the loaded module's
// calls reach as well; only the thread inside countDuring counts, so the framework's
// message thread (its timer delivers the host's values to the editor) does not.
//
// TALVO_HOSTILE_BUNDLE names another bundle to measure (an older build, say).

#include "HostSignals.h"
#include "RealtimeCounters.h"
#include "Vst3Module.h"
#include "Vst3Plugin.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace Steinberg;

namespace
{
using realtime::Counts;
using realtime::countDuring;

// One process() call made in advance, with its own buffers and parameter points, so
// that the host allocates nothing while the module is counted.
struct Call
{
    explicit Call (int length, int channels = 2) : in ((size_t) channels, std::vector<float> ((size_t) length, 0.25f)),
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
        data.inputParameterChanges = &changes;
        data.outputParameterChanges = &outgoing;
    }
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPointers, outPointers;
    Vst::AudioBusBuffers input {}, output {};
    vst3host::ParameterChanges changes, outgoing;
    Vst::ProcessData data {};
};

class HostileRealtime : public testing::Test
{
protected:
    static void SetUpTestSuite() { module = std::make_unique<vst3host::Vst3Module> (bundleUnderTest()); }
    static void TearDownTestSuite() { module.reset(); }

    std::unique_ptr<vst3host::Vst3Plugin> prepared (int maxBlock)
    {
        auto p = std::make_unique<vst3host::Vst3Plugin> (*module);
        EXPECT_TRUE (p->isValid() && p->prepare (48000.0, maxBlock, 2));
        return p;
    }

    static Counts run (vst3host::Vst3Plugin& p, std::vector<std::unique_ptr<Call>>& calls)
    {
        return countDuring ([&] {
            for (auto& call : calls)
                p.getProcessor()->process (call->data);
        });
    }

    static std::unique_ptr<vst3host::Vst3Module> module;
};
std::unique_ptr<vst3host::Vst3Module> HostileRealtime::module;

const Vst::ParamID lowL = vst3host::vst3ParameterId ("lowL");
const Vst::ParamID highR = vst3host::vst3ParameterId ("highR");
const Vst::ParamID output = vst3host::vst3ParameterId ("output");
const Vst::ParamID ms = vst3host::vst3ParameterId ("ms");
const Vst::ParamID lowCut = vst3host::vst3ParameterId ("lowcut");
const Vst::ParamID bypass = vst3host::vst3ParameterId ("bypass");

// Blocks growing and shrinking from 1 to 4096 samples, odd sizes among them, and one
// longer than the host announced (processed in pieces).
const std::vector<int> kLengths { 1, 2, 3, 7, 16, 17, 31, 64, 100, 333, 511, 512, 513, 1000, 2047, 4096,
                                  4095, 8191, 4096, 1023, 300, 64, 5, 1 };

enum class Material { held, automated, msAndCuts, denseAutomation };

std::vector<std::unique_ptr<Call>> calls (Material material, int rounds)
{
    std::vector<std::unique_ptr<Call>> result;
    int n = 0;
    for (int round = 0; round < rounds; ++round)
        for (int length : kLengths)
        {
            auto call = std::make_unique<Call> (length);
            auto& c = call->changes;
            const double phase = (double) (n++ % 20) / 20.0;
            switch (material)
            {
                case Material::held:
                    break;
                case Material::automated: // points at many offsets, some out of order and out of range
                    for (int k = 0; k < 8; ++k)
                        c.add (lowL, (k * 37 + n) % (length + 3), (k + phase * 20.0) / 28.0);
                    c.add (output, length / 2, phase);
                    c.add (output, length / 3, 1.0 - phase);
                    c.add (highR, length - 1, phase);
                    break;
                case Material::msAndCuts:
                    c.add (ms, length / 3, n % 2);
                    c.add (lowCut, length / 2, phase);
                    c.add (bypass, length - 1, (n / 3) % 2);
                    break;
                case Material::denseAutomation: // a point on every sample
                    for (int i = 0; i < length; ++i)
                        c.add (output, i, (double) ((i + n) % 25) / 24.0);
                    break;
            }
            result.push_back (std::move (call));
        }
    return result;
}

// The module with its editor open: the editor's attachments hear every value the host
// sets, on the message thread.
struct OpenEditor
{
    explicit OpenEditor (vst3host::Vst3Plugin& p) : view (p.getController()->createView ("editor")) {}
    ~OpenEditor()
    {
        if (view != nullptr)
            view->release();
    }
    IPlugView* view;
};

TEST_F (HostileRealtime, ProcessNeitherAllocatesNorLocks)
{
    const struct
    {
        const char* name;
        Material material;
        bool editor;
    } table[] = {
        { "held", Material::held, false },
        { "automated", Material::automated, false },
        { "automated, editor open", Material::automated, true },
        { "M/S and cut changes, editor open", Material::msAndCuts, true },
        { "a point on every sample", Material::denseAutomation, false },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.name);
        auto p = prepared (4096);
        std::unique_ptr<OpenEditor> editor = row.editor ? std::make_unique<OpenEditor> (*p) : nullptr;
        if (row.editor)
            EXPECT_NE (editor->view, nullptr);

        auto blocks = calls (row.material, 3);
        const Counts counts = run (*p, blocks);
        std::printf ("%-34s %zu blocks: %ld allocations, %ld frees, %ld locks\n", row.name, blocks.size(),
                     counts.allocations, counts.deallocations, counts.locks);
        EXPECT_EQ (counts.allocations, 0);
        EXPECT_EQ (counts.deallocations, 0);
        EXPECT_EQ (counts.locks, 0);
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
