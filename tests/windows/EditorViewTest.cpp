// The editor as a Windows host opens it: the plug-in's view attached as a child of a
// host window, with the message loop running for a moment, then detached and closed.
// Under wine's null graphics driver the windows exist but nothing reaches a screen.

#include "Vst3Module.h"
#include "Vst3Plugin.h"

#include "pluginterfaces/gui/iplugview.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Steinberg;

namespace
{
// Opens the plug-in's editor in a real top-level window and checks its size, its lifetime and how
// it answers a resize. The fixture builds module, plug-in, host window and view in that order, and
// takes them down in reverse. Each test attaches the view itself and calls removed() before it
// ends. Window messages reach the editor only while this thread fetches them, so the tests call
// pumpMessages wherever the editor needs time to act.
void pumpMessages (DWORD milliseconds)
{
    const auto end = GetTickCount() + milliseconds;
    while (GetTickCount() < end)
    {
        MSG message;
        // The null window handle takes messages for every window of this thread, the editor's
        // child window included. The inner loop empties the queue before each sleep.
        while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&message);
            DispatchMessageW (&message);
        }
        Sleep (5);
    }
}

class EditorView : public testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT here skips the test body, but TearDown still runs, so it may meet a
        // half-built fixture.
        module = std::make_unique<vst3host::Vst3Module> (TALVO_BUILT_BUNDLE);
        ASSERT_TRUE (module->isLoaded()) << module->error();
        plugin = std::make_unique<vst3host::Vst3Plugin> (*module);
        ASSERT_TRUE (plugin->isValid()) << plugin->error();

        // STATIC is a predefined window class, so none has to be registered. WS_CLIPCHILDREN keeps
        // the host from painting over the editor.
        host = CreateWindowExW (0, L"STATIC", L"Talvo test host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                                1600, 400, nullptr, nullptr, GetModuleHandleW (nullptr), nullptr);
        ASSERT_NE (host, nullptr);
        ShowWindow (host, SW_SHOW);

        view = plugin->getController()->createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
    }

    void TearDown() override
    {
        // The view goes first and the module last, because the view and the plug-in run code that
        // lives in the module.
        if (view != nullptr)
            view->release();
        if (host != nullptr)
            DestroyWindow (host);
        plugin.reset();
        module.reset();
    }

    std::unique_ptr<vst3host::Vst3Module> module;
    std::unique_ptr<vst3host::Vst3Plugin> plugin;
    HWND host = nullptr;
    IPlugView* view = nullptr;
};

TEST_F (EditorView, OpensInAHostWindowAndCloses)
{
    EXPECT_EQ (view->isPlatformTypeSupported (kPlatformTypeHWND), kResultTrue);

    ASSERT_EQ (view->attached (host, kPlatformTypeHWND), kResultOk);
    // The host window had no child before attached(), so the child found here is the editor's.
    HWND editor = GetWindow (host, GW_CHILD);
    ASSERT_NE (editor, nullptr) << "no child window in the host's window";

    ViewRect size {};
    ASSERT_EQ (view->getSize (&size), kResultOk);
    EXPECT_EQ (size.getWidth(), 1420);
    EXPECT_EQ (size.getHeight(), 286);

    // Painting, the editor's timer and the plug-in's own messages get to run.
    pumpMessages (300);
    EXPECT_TRUE (IsWindow (editor));

    ASSERT_EQ (view->removed(), kResultOk);
    pumpMessages (50);
    EXPECT_EQ (GetWindow (host, GW_CHILD), nullptr) << "the editor's window outlived its view";
}

TEST_F (EditorView, HostResizeKeepsTheAspectRatioWithinTheLimits)
{
    ASSERT_EQ (view->attached (host, kPlatformTypeHWND), kResultOk);
    EXPECT_EQ (view->canResize(), kResultTrue);

    // The limits seen here are two thirds and twice the 1420 x 286 design size: 1420 * 2 / 3 =
    // 946.7 and 286 * 2 / 3 = 190.7. The tolerance of one pixel leaves room for rounding.
    struct Case { int width, height, expectedWidth, expectedHeight; };
    const Case cases[] = {
        { 2840, 572, 2840, 572 }, // twice the design size
        { 5000, 1000, 2840, 572 },
        { 100, 20, 946, 190 },
    };
    for (const auto& c : cases)
    {
        ViewRect proposed (0, 0, c.width, c.height);
        // The view corrects the rectangle in place, so the checks read the answer from `proposed`.
        view->checkSizeConstraint (&proposed);
        EXPECT_NEAR (proposed.getWidth(), c.expectedWidth, 1) << c.width << " x " << c.height;
        EXPECT_NEAR (proposed.getHeight(), c.expectedHeight, 1) << c.width << " x " << c.height;
    }

    ViewRect twice (0, 0, 2840, 572);
    ASSERT_EQ (view->onSize (&twice), kResultOk);
    pumpMessages (100);
    RECT client {};
    GetClientRect (GetWindow (host, GW_CHILD), &client);
    EXPECT_EQ (client.right - client.left, 2840);
    EXPECT_EQ (client.bottom - client.top, 572);

    // Detach while the host window still exists; TearDown then releases the view and destroys the
    // window.
    view->removed();
}
} // namespace
