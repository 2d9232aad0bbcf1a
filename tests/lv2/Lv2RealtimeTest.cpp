// The module's run() neither allocates nor locks, whatever the host sends: held and
// automated material, patch:Set events at many frames, control ports moving, blocks
// growing and shrinking between 1 and 4096 frames, M/S and cut changes, with the
// editor closed and open. This executable replaces the allocation functions and
// interposes the mutex lock (RealtimeCounters), which the loaded module's calls reach
// as well; only what the thread inside run() does is counted. The editor needs an X
// display (the test runs under xvfb-run); without one, its half is skipped.

#include <gtest/gtest.h> // before the X headers, whose macros it would not survive

#include "Lv2EditorHost.h"
#include "RealtimeCounters.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int maxBlock = 4096;

// Lengths that grow, shrink and wander: 0, 1, 3, 7 … 4095, 4096, back down, then odd ones.
std::vector<int> blockLengths()
{
    std::vector<int> lengths { 0 };
    for (int n = 1; n < maxBlock; n = n * 2 + 1)
        lengths.push_back (n);
    lengths.push_back (maxBlock);
    for (int n = maxBlock / 2 - 1; n >= 1; n /= 2)
        lengths.push_back (n);
    std::mt19937 random (5);
    std::uniform_int_distribution<int> odd (0, maxBlock / 2 - 1);
    for (int k = 0; k < 120; ++k)
        lengths.push_back (k % 7 == 0 ? maxBlock : 2 * odd (random) + 1);
    return lengths;
}

// Runs the material through the plug-in, counting what its run() does.
realtime::Counts countRuns (lv2host::Lv2Bundle& bundle, bool withEditor, bool& editorOpened)
{
    lv2host::Lv2Plugin lv (bundle, rate, maxBlock);
    EXPECT_TRUE (lv.isValid()) << lv.error();
    std::unique_ptr<lv2test::Lv2EditorHost> editor;
    if (withEditor)
        editor = std::make_unique<lv2test::Lv2EditorHost> (bundle, lv, [] (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {});
    editorOpened = editor != nullptr && editor->isOpen();

    realtime::Counts counts;
    lv.setRunWrapper ([&counts] (const std::function<void()>& run) { counts += realtime::countDuring (run); });

    // As a host runs it: blocks on an audio thread of their own, the editor's idle calls
    // on this one meanwhile.
    std::atomic<bool> finished { false };
    std::thread audio ([&] {
        std::vector<float> l ((size_t) maxBlock), r ((size_t) maxBlock);
        float* io[2] = { l.data(), r.data() };
        std::mt19937 random (11);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        int block = 0;
        for (const int n : blockLengths())
        {
            for (int i = 0; i < n; ++i)
            {
                l[(size_t) i] = noise (random);
                r[(size_t) i] = noise (random);
            }
            const int phase = block % 8;
            if (phase >= 2) // blocks 0 and 1 of every eight are held
            {
                // A ramp of level points through the block, and a step of OUTPUT in its middle.
                for (int f = 0; f < n; f += 37)
                    lv.setParameterAt ("lowL", (float) ((f / 37 + block) % 21) * 0.5f - 5.0f, f);
                lv.setParameterAt ("output", block % 2 == 0 ? 3.0f : -2.5f, n / 2);
                if (phase == 3)
                    lv.setParameterAt ("ms", (float) (block / 8 % 2), n / 3);
                if (phase == 5)
                    lv.setParameterAt ("lowcut", (float) (block % 8), n - 1);
            }
            // The control ports move too: the high shelf, the high cut, link and M/S.
            lv.setControl ("highL", (float) (block % 11) - 5.0f);
            lv.setControl ("highcut", (float) (block / 4 % 8));
            lv.setControl ("link", (float) (block / 16 % 2));
            lv.setControl ("ms", (float) (block / 12 % 2));
            EXPECT_TRUE (lv.process (io, n));
            ++block;
            // A block's worth of time now and then, so that the editor's timers run meanwhile.
            if (block % 10 == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        finished = true;
    });
    while (! finished)
    {
        if (editorOpened)
            editor->idle();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    audio.join();
    return counts;
}

class Lv2Realtime : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (bundle.isLoaded()) << bundle.error(); }
    lv2host::Lv2Bundle bundle { TALVO_BUILT_LV2_BUNDLE };
};
} // namespace

TEST_F (Lv2Realtime, RunNeitherAllocatesNorLocks)
{
    bool opened = false;
    const auto counts = countRuns (bundle, false, opened);
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.deallocations, 0);
    EXPECT_EQ (counts.locks, 0);
    EXPECT_TRUE (realtime::locksAreCounted());
}

TEST_F (Lv2Realtime, RunNeitherAllocatesNorLocksWithTheEditorOpen)
{
    bool opened = false;
    const auto counts = countRuns (bundle, true, opened);
    if (! opened)
        GTEST_SKIP() << "no X display: the editor could not be opened";
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.deallocations, 0);
    EXPECT_EQ (counts.locks, 0);
}
