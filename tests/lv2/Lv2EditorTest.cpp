// The plug-in's editor opened by an LV2 host (in an X window of its own, driven by the
// host's idle calls): what changes inside the plug-in reaches the host's control ports
// through the UI's write function, as hosts that speak only control ports expect, and
// the host's ports catching up do not take a parameter back. Needs an X display.

#include "Lv2Plugin.h"

#include <gtest/gtest.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cmath>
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
    // Errors are left to the connection's owner, as GTK hosts do: without a window
    // manager some of the editor's window properties name atoms that do not exist.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "no X display";
    const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 300, 0, 0, 0);
    XFlush (display);

    lv2host::Lv2Bundle bundle (TALVO_BUILT_LV2_BUNDLE);
    ASSERT_TRUE (bundle.isLoaded()) << bundle.error();
    const auto blob3 = blobWithLowL (bundle, 3.0f), blob4 = blobWithLowL (bundle, 4.0f);

    lv2host::Lv2Plugin lv (bundle, rate, blockSize);
    ASSERT_TRUE (lv.isValid());
    block (lv); // the first block's report of every value goes out before the editor opens

    void* library = dlopen (TALVO_BUILT_LV2_BUNDLE "/Talvo.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();
    const auto uiEntry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));
    ASSERT_NE (uiEntry, nullptr);
    const LV2UI_Descriptor* ui = uiEntry (0);
    ASSERT_NE (ui, nullptr);

    const LV2_Feature instanceAccess { LV2_INSTANCE_ACCESS_URI, lv.getHandle() };
    const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
    const LV2_Feature mapFeature { LV2_URID__map, bundle.getMap().mapFeature() };
    const LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
    const LV2_Feature* features[] = { &instanceAccess, &parentFeature, &mapFeature, &idleFeature, nullptr };
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle editor = ui->instantiate (ui, bundle.uri().c_str(), bundle.bundlePath().c_str(), writeToPort, nullptr, &widget, features);
    ASSERT_NE (editor, nullptr);
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (ui->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idle, nullptr);
    const auto idleOnce = [&] { EXPECT_EQ (idle->idle (editor), 0); };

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

    ui->cleanup (editor);
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
}
