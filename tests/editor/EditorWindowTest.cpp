/*
 * Opens the processor's real editor and checks it as a host would see it: size limits, hit testing
 * and drawing at different scales, theme changes, tooltips and closing. The fixture fixes the
 * system theme to dark before the editor exists. Theme tests then change that answer and call the
 * timer callback by hand, so they control on which tick the change is noticed. The lifecycle test
 * at the end opens and closes editors while a second thread keeps processing audio.
 */
#include "EditorTestSupport.h"
#include "Facade.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace editortest;

namespace
{
    struct EditorFixture : ::testing::Test
    {
        // Declaration order matters: the dark-mode answer must be in place when the editor is
        // created, and the editor must be destroyed before the processor it belongs to.
        DarkModeGuard system { true };
        TalvoProcessor processor;
        std::unique_ptr<TalvoEditor> editor { dynamic_cast<TalvoEditor*> (processor.createEditorIfNeeded()) };

        EditorFixture() { editor->setVisible (true); } // as the host shows it; hit testing needs it

        // What the corner resizer and the host go through.
        juce::Rectangle<int> resizeTo (int width, int height)
        {
            // The flags say that the bottom and right edges are being moved, as when dragging the
            // corner, so the constrainer adjusts the size and leaves the top left in place.
            editor->getConstrainer()->setBoundsForComponent (editor.get(), { 0, 0, width, height },
                                                             false, false, true, true);
            return editor->getBounds();
        }

        juce::Colour tooltipColour (int id) { return editor->getTooltipWindow().findColour (id); }
    };
}

TEST_F (EditorFixture, OpensAtTheDesignSizeWithACornerResizer)
{
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1420, 286));

    juce::Component* corner = nullptr;
    for (auto* child : editor->getChildren())
        if (dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr)
            corner = child;

    ASSERT_NE (corner, nullptr);
    EXPECT_TRUE (corner->isVisible());
    EXPECT_EQ (corner->getBounds().getBottomRight(), juce::Point<int> (1420, 286));
}

TEST_F (EditorFixture, ResizingKeepsTheRatioWithinTheLimits)
{
    // Too wide, too tall, beyond both limits, and the two limits themselves.
    const juce::Rectangle<int> requests[] { { 0, 0, 2000, 300 }, { 0, 0, 1100, 600 }, { 0, 0, 5000, 1000 },
                                            { 0, 0, 300, 60 }, { 0, 0, 2840, 572 }, { 0, 0, 946, 190 } };

    for (auto request : requests)
    {
        const auto result = resizeTo (request.getWidth(), request.getHeight());
        SCOPED_TRACE (request.toString() + " gave " + result.toString());
        EXPECT_GE (result.getWidth(), 946);
        EXPECT_LE (result.getWidth(), 2840);
        EXPECT_GE (result.getHeight(), 190);
        EXPECT_LE (result.getHeight(), 572);
        // Whole pixels cannot hold the ratio exactly: a width of 946 asks for a height of 190.53,
        // so one pixel of slack is allowed.
        EXPECT_NEAR (result.getHeight(), result.getWidth() * 286.0 / 1420.0, 1.0);
    }

    EXPECT_EQ (resizeTo (5000, 1000).getWidth(), 2840);
    EXPECT_EQ (resizeTo (300, 60).getWidth(), 946);
}

TEST_F (EditorFixture, AMousePositionFindsTheSameControlAtEverySize)
{
    auto& facade = editor->getFacade();
    const std::vector<juce::Point<float>> probes { { 296, 118 }, { 520, 118 }, { 520, 88 }, { 786, 150 },
                                                   { 1214, 84 }, { 1214, 144 }, { 1340, 112 }, { 1276, 118 },
                                                   { 60, 60 }, { 700, 270 }, { 596, 60 } };

    // Keeps the component pointers, so later sizes must find the very same objects, not merely
    // similar ones.
    std::vector<juce::Component*> atDesignSize;
    for (auto p : probes)
        atDesignSize.push_back (editor->getComponentAt (p.roundToInt()));

    // Controls, the panel and the strip are all found; the probes hit different things.
    ASSERT_NE (atDesignSize[4], nullptr);
    EXPECT_EQ (atDesignSize[4]->getTitle(), "Link");
    // This probe, at (700, 270), meets no child control and falls through to the facade itself.
    EXPECT_EQ (atDesignSize[9], &facade);

    for (int width : { 946, 1200, 2130, 2840 })
    {
        editor->setSize (width, width * 286 / 1420);
        const auto scale = (float) width / 1420.0f;
        // The facade keeps its design size and is enlarged by a transform; at a width of 2130 the
        // scale is 1.5 and its bounds in the editor are 2130 x 429.
        EXPECT_EQ (facade.getBoundsInParent(), juce::Rectangle<int> (0, 0, 1420, 286).transformedBy (juce::AffineTransform::scale (scale)));

        // Probes scale with the picture: (1214, 84) becomes (2428, 168) at double size.
        for (size_t i = 0; i < probes.size(); ++i)
            EXPECT_EQ (editor->getComponentAt ((probes[i] * scale).roundToInt()), atDesignSize[i])
                << "width " << width << ", probe " << probes[i].toString();
    }
}

TEST_F (EditorFixture, DoubleSizeDrawsEverythingTwiceAsLarge)
{
    editor->setSize (2840, 572);
    const auto big = render (*editor);
    editor->setSize (1420, 286);
    const auto small = render (*editor);

    // The brushed hairlines and antialiasing differ in detail; the layout must not.
    // Compare 4 x 4 blocks of the large picture with 2 x 2 blocks of the small one.
    int mismatched = 0, compared = 0;
    for (int y = 0; y + 2 <= 286; y += 2)
        for (int x = 0; x + 2 <= 1420; x += 2, ++compared)
        {
            auto mean = [] (const juce::Image& image, int x0, int y0, int size)
            {
                float sum = 0;
                for (int dy = 0; dy < size; ++dy)
                    for (int dx = 0; dx < size; ++dx)
                        sum += image.getPixelAt (x0 + dx, y0 + dy).getBrightness();
                return sum / (float) (size * size);
            };
            // Both blocks cover the same spot of the design, since the large one starts at doubled
            // coordinates and has twice the side. Averaging evens out fine detail before
            // comparing.
            if (std::abs (mean (small, x, y, 2) - mean (big, 2 * x, 2 * y, 4)) > 0.12f)
                ++mismatched;
        }

    // The picture has 710 x 143 = 101530 blocks, so fewer than 1015 may differ.
    EXPECT_LT (mismatched, compared / 100);
}

TEST_F (EditorFixture, ThemeChangeSwitchesStripAndTooltipsWithoutReopening)
{
    using namespace quelmor::theme;
    juce::LookAndFeel_V4 reference; // the framework's dark scheme, as the editor should apply it
    reference.setColourScheme (juce::LookAndFeel_V4::getDarkColourScheme());
    const auto expectedDarkTip = reference.findColour (juce::TooltipWindow::backgroundColourId);
    // White is what the light theme must show later, so the dark colour has to differ for the
    // comparisons to tell the themes apart.
    ASSERT_NE (expectedDarkTip, juce::Colour (0xFFFFFFFF));

    EXPECT_EQ (&currentPalette(), &darkPalette);
    EXPECT_EQ (tooltipColour (juce::TooltipWindow::backgroundColourId), expectedDarkTip);

    // The setting changes without a notification: picked up at the once-a-second check.
    system.set (false);
    // The system setting is read again on the twentieth tick, so 19 must leave the palette alone.
    // Any timer callback added before this loop would shift the count and break the check below.
    for (int tick = 0; tick < 19; ++tick)
        editor->timerCallback();
    EXPECT_EQ (&currentPalette(), &darkPalette);
    editor->timerCallback();
    EXPECT_EQ (&currentPalette(), &lightPalette);

    EXPECT_EQ (tooltipColour (juce::TooltipWindow::backgroundColourId), juce::Colour (0xFFFFFFFF));
    EXPECT_EQ (tooltipColour (juce::TooltipWindow::textColourId), juce::Colour (0xFF17151F));
    EXPECT_EQ (tooltipColour (juce::TooltipWindow::outlineColourId), juce::Colour (0xFFC6C3D3));
    EXPECT_GT (render (*editor).getPixelAt (700, 280).getBrightness(), 0.9f);

    auto& tip = editor->getTooltipWindow();
    tip.displayTip ({ 400, 100 }, "LINK");
    ASSERT_TRUE (tip.isVisible());
    const auto tipImage = render (tip);
    // Samples the background near the top edge, at half the width, to see that the drawn tip uses
    // the new colours and not only the look-and-feel's table.
    EXPECT_EQ (tipImage.getPixelAt (tipImage.getWidth() / 2, 2), juce::Colour (0xFFFFFFFF));
    tip.hideTip();

    system.set (true);
    for (int tick = 0; tick < 20; ++tick)
        editor->timerCallback();
    EXPECT_EQ (&currentPalette(), &darkPalette);
    EXPECT_EQ (tooltipColour (juce::TooltipWindow::backgroundColourId), expectedDarkTip);
    EXPECT_LT (render (*editor).getPixelAt (700, 280).getBrightness(), 0.1f);
}

TEST_F (EditorFixture, OpensInTheLightThemeWhenTheSystemIsLight)
{
    // The old editor must go first, because createEditorIfNeeded returns the active editor while
    // there is one. With the setting changed in between and no timer tick called, the light theme
    // can only come from opening.
    editor.reset();
    system.set (false);
    editor.reset (dynamic_cast<TalvoEditor*> (processor.createEditorIfNeeded()));

    EXPECT_EQ (&quelmor::theme::currentPalette(), &quelmor::theme::lightPalette);
    EXPECT_EQ (tooltipColour (juce::TooltipWindow::backgroundColourId), juce::Colour (0xFFFFFFFF));
}

TEST_F (EditorFixture, ClosingWhileATooltipShowsIsClean)
{
    auto& tip = editor->getTooltipWindow();
    tip.displayTip ({ 500, 120 }, editor->getFacade().getChildComponent (3)->getTitle());
    ASSERT_TRUE (tip.isVisible());

    // The tip is still visible here, so the editor is torn down with its tooltip window showing.
    editor.reset();
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

namespace
{
    // A host audio thread calling processBlock until destroyed.
    struct AudioThread
    {
        explicit AudioThread (TalvoProcessor& p) : processor (p), thread ([this] { run(); }) {}
        // Clearing the flag lets run() finish its current block and leave the loop; the join is
        // required, as destroying a joinable std::thread terminates the program.
        ~AudioThread() { running = false; thread.join(); }

        void run()
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            while (running)
            {
                // The buffer is processed in place, so every pass starts again from silence with a
                // single 0.5 sample.
                buffer.clear();
                buffer.setSample (0, 0, 0.5f);
                processor.processBlock (buffer, midi);
                ++blocks;
            }
        }

        // True once at least one more block has gone through.
        bool waitForABlock()
        {
            // The block counted may already have been under way at the call. The five-second
            // deadline turns a stalled audio thread into a failed assertion instead of a hang.
            const auto seen = blocks.load();
            const auto deadline = juce::Time::getMillisecondCounter() + 5000;
            while (blocks.load() == seen && juce::Time::getMillisecondCounter() < deadline)
                std::this_thread::yield();
            return blocks.load() > seen;
        }

        TalvoProcessor& processor;
        std::atomic<bool> running { true };
        std::atomic<int> blocks { 0 };
        // Must stay the last member: members are initialized in declaration order, and the thread
        // starts using running and blocks at once.
        std::thread thread;
    };
}

TEST (EditorLifecycle, OpeningAndClosingWhileTheProcessorRuns)
{
    DarkModeGuard system (false);
    TalvoProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    // Started only after prepareToPlay, and declared after the processor so that the thread is
    // joined before the processor is destroyed.
    AudioThread audio (processor);

    for (int i = 0; i < 100; ++i)
    {
        // Owned by the loop body, so each editor closes at the end of its iteration while audio
        // keeps running.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        auto* talvo = dynamic_cast<TalvoEditor*> (editor.get());
        ASSERT_NE (talvo, nullptr);
        ASSERT_EQ (processor.getActiveEditor(), talvo);

        // Sweeps the level from −5 dB (i = 0) through 0 (i = 10) to 5 dB (i = 20), then starts
        // over, so the open editor faces parameter changes too.
        setPlain (processor, ParamIds::lowL, (float) (i % 21) * 0.5f - 5.0f);
        talvo->timerCallback();
        if (i % 10 == 0)
            render (*talvo);

        // Blocks keep coming while each editor is open.
        ASSERT_TRUE (audio.waitForABlock()) << "iteration " << i;
    }

    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}
