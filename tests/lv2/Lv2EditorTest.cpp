// The plug-in's editor opened by an LV2 host (in an X window of its own, driven by the
// host's idle calls): what changes inside the plug-in reaches the host's control ports
// through the UI's write function, as hosts that speak only control ports expect, the
// host's ports catching up do not take a parameter back, and the editor follows what the
// host changes. Needs an X display.

#include <gtest/gtest.h> // before the X headers, whose macros it would not survive

#include "Lv2EditorHost.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr uint32_t lowLPort = 11;

std::vector<std::pair<uint32_t, float>> written;

void writeToPort (LV2UI_Controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
{
    if (protocol == 0 && size == sizeof (float))
        written.emplace_back (port, *static_cast<const float*> (buffer));
}

void block (lv2host::Lv2Plugin& lv)
{
    std::vector<float> l (blockSize, 0.1f), r (blockSize, -0.1f);
    float* io[2] = { l.data(), r.data() };
    ASSERT_TRUE (lv.process (io, blockSize));
}

std::vector<char> blobWithLowL (lv2host::Lv2Bundle& bundle, float value)
{
    lv2host::Lv2Plugin reference (bundle, rate, blockSize, false);
    reference.setControl ("lowL", value);
    block (reference);
    return reference.getStateBlob();
}
} // namespace

TEST (Lv2Editor, ChangesReachTheHostsPortsAndTheirEchoesTakeNothingBack)
{
    lv2host::Lv2Bundle bundle (TALVO_BUILT_LV2_BUNDLE);
    ASSERT_TRUE (bundle.isLoaded()) << bundle.error();
    const auto blob3 = blobWithLowL (bundle, 3.0f), blob4 = blobWithLowL (bundle, 4.0f);

    lv2host::Lv2Plugin lv (bundle, rate, blockSize);
    ASSERT_TRUE (lv.isValid());
    block (lv); // the first block's report of every value goes out before the editor opens

    lv2test::Lv2EditorHost editor (bundle, lv, writeToPort);
    if (! editor.hasDisplay())
        GTEST_SKIP() << "no X display";
    ASSERT_TRUE (editor.isOpen());
    const auto idleOnce = [&] { EXPECT_EQ (editor.idle(), 0); };

    idleOnce();
    written.clear();

    // A value that changes inside the plug-in (here a restored state; the editor's own
    // moves take the same path) is written to its port at the next idle call.
    ASSERT_TRUE (lv.setStateBlob (blob3));
    block (lv);
    idleOnce();
    ASSERT_FALSE (written.empty());
    EXPECT_EQ (written.back(), std::make_pair (lowLPort, 3.0f));

    // It moves on to 4 before the host has taken the 3 into its port. The 3 arriving
    // afterwards is the host catching up, not a new value: lowL stays at 4.
    ASSERT_TRUE (lv.setStateBlob (blob4));
    block (lv);
    idleOnce();
    EXPECT_EQ (written.back(), std::make_pair (lowLPort, 4.0f));
    lv.setControl ("lowL", 3.0f);
    block (lv);
    EXPECT_EQ (lv.getStateBlob(), blob4);
    lv.setControl ("lowL", 4.0f);
    block (lv);
    EXPECT_EQ (lv.getStateBlob(), blob4);

    // The host's own change through the port afterwards counts.
    lv.setControl ("lowL", 3.0f);
    block (lv);
    EXPECT_EQ (lv.getStateBlob(), blob3);
    idleOnce();
}

// The host's changes reach the editor: the processor's listeners hear of them on the
// message thread (here the host's idle calls drive it), and the knobs move.
TEST (Lv2Editor, FollowsTheHostsChanges)
{
    lv2host::Lv2Bundle bundle (TALVO_BUILT_LV2_BUNDLE);
    ASSERT_TRUE (bundle.isLoaded()) << bundle.error();
    lv2host::Lv2Plugin lv (bundle, rate, blockSize);
    ASSERT_TRUE (lv.isValid());
    block (lv);
    lv2test::Lv2EditorHost editor (bundle, lv, writeToPort);
    if (! editor.hasDisplay())
        GTEST_SKIP() << "no X display";
    ASSERT_TRUE (editor.isOpen());
    // Long enough for the parameter delivery (15 ms) and the editor's repaint.
    const auto settle = [&] {
        for (int i = 0; i < 40; ++i)
        {
            block (lv);
            editor.idle();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return editor.pixels();
    };

    const auto before = settle();
    ASSERT_FALSE (before.empty());
    EXPECT_EQ (settle(), before); // nothing moves by itself

    // Knobs that only their attachments move (the panel's timer polls other values).
    lv.setParameterAt ("lowcut", 5.0f, 100);
    lv.setParameterAt ("lowfreq", 6.0f, 7);
    const auto after = settle();
    EXPECT_NE (after, before);
    EXPECT_EQ (settle(), after);
}
