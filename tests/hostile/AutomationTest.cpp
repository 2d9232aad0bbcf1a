// Automation on its sample, through the built bundle: queue points at offsets that no
// block size lines up with give, at the same block size, bit for bit what a host gives
// that cuts its own blocks at every change and sends each value at the start of a
// block. Points closer together than the engine's 16-sample chunk are gathered by the
// module's rule (plugin/vst3/AudioPath.cpp): the block's first change cuts where it is,
// a piece that began with a change ends only once it is 16 samples long, and a nearer
// change waits for that point, the latest value winning. So for points on every
// sample, or every third, the render equals a host's that cuts at each block's first
// point and every 16 samples from there, and sends the latest value at each cut.
//
// The host plays its transport (automation is played back then): a framework's
// controller that thinks the host stopped writes the values it hears of back into the
// processor from the message thread, late.
//
// TALVO_HOSTILE_BUNDLE names another bundle to measure (an older build, say).

#include "HostSignals.h"
#include "Vst3Module.h"
#include "Vst3Plugin.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
    #define NOMINMAX
    #include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace
{
constexpr int kLength = 48000;
constexpr int kChunk = 16;

const Vst::ParamID lowL = vst3host::vst3ParameterId ("lowL");
const Vst::ParamID highR = vst3host::vst3ParameterId ("highR");
const Vst::ParamID output = vst3host::vst3ParameterId ("output");
const Vst::ParamID ms = vst3host::vst3ParameterId ("ms");
const Vst::ParamID lowCut = vst3host::vst3ParameterId ("lowcut");
const Vst::ParamID bypass = vst3host::vst3ParameterId ("bypass");

struct Change
{
    int at;
    Vst::ParamID id;
    double value;
};

// Where every render starts: levels at 0 dB, output at 0 dB, cuts out, M/S off, engaged.
const std::vector<Change> kStart { { 0, lowL, 0.5 }, { 0, highR, 0.5 }, { 0, output, 0.5 },
                                   { 0, ms, 0.0 },   { 0, lowCut, 0.0 }, { 0, bypass, 0.0 } };

class Automation : public testing::Test
{
protected:
    static void SetUpTestSuite() { module = std::make_unique<vst3host::Vst3Module> (bundleUnderTest()); }
    static void TearDownTestSuite() { module.reset(); }

    // The signal in host blocks of `block` samples, also cut at each of `cuts` (sorted),
    // where the cut's values go with the new block at offset 0; `points` go as queue
    // points at their offset in the block that holds them.
    static Stereo render (int block, const std::vector<Change>& cuts, const std::vector<Change>& points)
    {
        vst3host::Vst3Plugin plugin (*module);
        EXPECT_TRUE (plugin.isValid() && plugin.prepare (48000.0, 4096, 2));
        plugin.setPlaying (true);
        Stereo io (kLength);
        size_t nextCut = 0, nextPoint = 0;
        for (int start = 0; start < kLength;)
        {
            while (nextCut < cuts.size() && cuts[nextCut].at <= start)
                plugin.addPoint (cuts[nextCut].id, 0, cuts[nextCut].value), ++nextCut;
            int end = std::min ((start / block + 1) * block, kLength);
            if (nextCut < cuts.size())
                end = std::min (end, cuts[nextCut].at);
            for (; nextPoint < points.size() && points[nextPoint].at < end; ++nextPoint)
                plugin.addPoint (points[nextPoint].id, points[nextPoint].at - start, points[nextPoint].value);
            float* channels[] = { io.left.data() + start, io.right.data() + start };
            EXPECT_TRUE (plugin.process (channels, end - start));
            start = end;
        }
        return io;
    }

    static std::vector<Change> withStart (std::vector<Change> changes)
    {
        changes.insert (changes.begin(), kStart.begin(), kStart.end());
        return changes;
    }

    static std::unique_ptr<vst3host::Vst3Module> module;
};
std::unique_ptr<vst3host::Vst3Module> Automation::module;

// Steps, a ramp, M/S, a cut filter and ENGAGE, each at an offset no block size of the
// table lines up with, at least 16 samples from the next change.
std::vector<Change> sparseChanges()
{
    std::vector<Change> c;
    c.push_back ({ 1111, lowL, 0.9 });                   // +4 dB
    for (int k = 0; k < 24; ++k)                          // output −6 … +6 dB, a point every 256 samples
        c.push_back ({ 2003 + 256 * k, output, k / 23.0 });
    c.push_back ({ 10007, highR, 0.1 });                  // −4 dB
    c.push_back ({ 20011, ms, 1.0 });
    c.push_back ({ 30029, lowCut, 3.0 / 7.0 });
    c.push_back ({ 35017, lowL, 0.25 });                  // −2,5 dB
    c.push_back ({ 40009, bypass, 1.0 });
    c.push_back ({ 44021, bypass, 0.0 });
    return c;
}

// The steps as hosts often send them: the old value one sample before the new one.
std::vector<Change> withOldValueBefore (const std::vector<Change>& changes)
{
    std::map<Vst::ParamID, double> inForce;
    for (const auto& s : kStart)
        inForce[s.id] = s.value;
    std::vector<Change> points;
    for (const auto& c : changes)
    {
        points.push_back ({ c.at - 1, c.id, inForce[c.id] });
        points.push_back (c);
        inForce[c.id] = c.value;
    }
    return points;
}

const int kBlocks[] = { 1, 32, 333, 512, 4096 };

TEST_F (Automation, PointsLandOnTheirSample)
{
    const auto changes = sparseChanges();
    const auto points = withOldValueBefore (changes);
    for (int block : kBlocks)
    {
        SCOPED_TRACE ("blocks of " + std::to_string (block));
        const Stereo cut = render (block, withStart (changes), {});
        const Stereo sent = render (block, kStart, points);
        EXPECT_TRUE (sameBits (sent.left, cut.left));
        EXPECT_TRUE (sameBits (sent.right, cut.right));
    }
}

// A level moving on every sample (or every third): the module's gathering rule, seen
// from a host that cuts every 16 samples from each block's start.
TEST_F (Automation, DensePointsGatherEvery16Samples)
{
    for (int spacing : { 1, 3 })
    {
        std::vector<Change> points;
        for (int at = 0; at < kLength; at += spacing) // a saw over the 21 steps of ±5 dB
            points.push_back ({ at, lowL, (double) ((at / spacing) % 21) / 20.0 });

        for (int block : kBlocks)
        {
            SCOPED_TRACE ("a point every " + std::to_string (spacing) + " samples, blocks of " + std::to_string (block));
            std::vector<Change> cuts;
            const auto cutAt = [&] (int at) { cuts.push_back ({ at, lowL, points[(size_t) (at / spacing)].value }); };
            for (int start = 0; start < kLength; start += block)
            {
                const int end = std::min (start + block, kLength), first = (start + spacing - 1) / spacing * spacing;
                cutAt (start); // what the module applied after the block before
                for (int at = first; at < end; at += kChunk)
                    cutAt (at);
            }
            const Stereo gathered = render (block, withStart (cuts), {});
            const Stereo sent = render (block, kStart, points);
            EXPECT_TRUE (sameBits (sent.left, gathered.left));
            EXPECT_TRUE (sameBits (sent.right, gathered.right));

        }
    }
}

// Where a step of OUTPUT sent in the middle of a block is first heard.
TEST_F (Automation, MidBlockStepIsHeardAtItsSample)
{
    constexpr int at = 10007;
    for (int block : { 512, 4096 })
    {
        const Stereo held = render (block, kStart, {});
        const Stereo stepped = render (block, kStart, { { at, output, 1.0 } });
        int first = 0;
        while (first < kLength && stepped.left[(size_t) first] == held.left[(size_t) first])
            ++first;
        std::printf ("blocks of %d: a step sent at sample %d is first heard at sample %d\n", block, at, first);
        EXPECT_EQ (first, at) << "blocks of " << block;
    }
}
} // namespace

// The module's timers run on the message thread: on Linux the framework's own, on
// Windows this one, whose messages a host dispatches.
void runMessageLoopFor (int milliseconds)
{
#if defined(_WIN32)
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    while (std::chrono::steady_clock::now() < end)
    {
        MSG message;
        while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&message);
            DispatchMessageW (&message);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
#else
    std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
#endif
}

// Values the host sends in process() reach the controller on the message thread, which
// would take them for the plug-in's own changes: none may come back as an edit.
TEST (AutomationPlayback, IsNotSentBackAsEdits)
{
    vst3host::Vst3Module module (bundleUnderTest());
    vst3host::Vst3Plugin plugin (module);
    ASSERT_TRUE (plugin.isValid() && plugin.prepare (48000.0, 512, 2));
    Stereo io (512);
    float* channels[] = { io.left.data(), io.right.data() };
    for (bool playing : { true, false })
    {
        plugin.setPlaying (playing);
        const double value = (float) (playing ? 0.9 : 0.2); // the controller holds it as the processor does
        plugin.addPoint (lowL, 100, value);
        plugin.addPoint (ms, 300, playing ? 1.0 : 0.0);
        ASSERT_TRUE (plugin.process (channels, 512));

        // The controller hears of the value within a few of its 15 ms ticks.
        for (int wait = 0; wait < 200 && plugin.getController()->getParamNormalized (lowL) != value; ++wait)
            runMessageLoopFor (5);
        EXPECT_EQ (plugin.getController()->getParamNormalized (lowL), value);
        runMessageLoopFor (50);
    }
    EXPECT_TRUE (plugin.getHandler().events.empty()) << plugin.getHandler().events.size() << " edits sent back";
}
