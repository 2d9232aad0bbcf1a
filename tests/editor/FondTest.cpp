// The cached picture of the panel's static parts (Fond) against painting
// everything afresh, and the areas a knob repaints against what really changes.

#include "Bouton.h"
#include "EditorTestSupport.h"
#include "Facade.h"
#include "Fond.h"
#include "PanelLayout.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <limits>

using namespace editortest;

namespace
{
    int countDifferences (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
        {
            ADD_FAILURE() << "pictures of different sizes";
            return std::numeric_limits<int>::max();
        }

        int count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return count;
    }

    struct CachedPanelFixture : ::testing::Test
    {
        DarkModeGuard system { true };
        TalvoProcessor processor;
        std::unique_ptr<TalvoEditor> editor { dynamic_cast<TalvoEditor*> (processor.createEditorIfNeeded()) };
        TalvoEditor::Facade& facade = editor->getFacade();
        Fond& fond = *dynamic_cast<Fond*> (facade.getChildComponent (0)->getCachedComponentImage());

        CachedPanelFixture() { editor->setVisible (true); }

        void setWidth (int width) { editor->setSize (width, width * 286 / 1420); }

        juce::Image snapshot (juce::Rectangle<int> area = {})
        {
            return editor->createComponentSnapshot (area.isEmpty() ? editor->getLocalBounds() : area, true, 1.0f);
        }

        // The same picture painted without the cache: every part draws itself in full.
        juce::Image reference (juce::Rectangle<int> area = {})
        {
            facade.setBackdropEnabled (false);
            auto image = snapshot (area);
            facade.setBackdropEnabled (true);
            return image;
        }

        Bouton& knob (const char* title) { return *dynamic_cast<Bouton*> (childWithTitle (facade, title)); }
    };
}

TEST_F (CachedPanelFixture, CachedPictureEqualsPaintingAfreshAtEverySize)
{
    // Whole and fractional scales, the smallest and the largest window.
    for (const auto width : { 946, 1000, 1420, 1777, 2130, 2840 })
    {
        SCOPED_TRACE ("width " + std::to_string (width));
        setWidth (width);
        const auto before = fond.timesComposed();
        const auto cached = snapshot();
        EXPECT_EQ (fond.timesComposed(), before + 1); // the cache was really drawn and used
        EXPECT_EQ (countDifferences (cached, reference()), 0);

        // A part of the window, as a window system repaints it: the picture lands at
        // another origin and is reused there. The renderer itself does not paint
        // a shape quite alike at every origin (painted afresh, such a part differs
        // from the whole window in a few dozen pixels); the cache must not add to that.
        const juce::Rectangle<int> part { width / 3 + 1, width / 37, width / 4, width / 9 };
        const auto whole = reference().getClippedImage (part);
        EXPECT_LE (countDifferences (snapshot (part), whole), countDifferences (reference (part), whole));
        EXPECT_EQ (fond.timesComposed(), before + 1);
    }
}

TEST_F (CachedPanelFixture, PointersMoveOverTheCacheWithoutRedrawingIt)
{
    setWidth (1777);
    snapshot();
    const auto composed = fond.timesComposed();

    // Every level moved, one knob hovered with its readout, the linked right knob
    // following the left one.
    setPlain (processor, ParamIds::lowL, 3.5f);
    setPlain (processor, ParamIds::highL, -4.0f);
    setPlain (processor, ParamIds::output, 2.5f);
    setPlain (processor, ParamIds::lowCut, 5.0f);
    auto& output = knob ("Output");
    output.mouseEnter (mouseEvent (output, { 75, 75 }, { 75, 75 }));
    facade.refresh();

    const auto cached = snapshot();
    EXPECT_EQ (fond.timesComposed(), composed);
    EXPECT_EQ (countDifferences (cached, reference()), 0);
}

TEST_F (CachedPanelFixture, ChangesOfTheStaticLookRedrawTheCache)
{
    struct Change { const char* what; std::function<void()> apply; };
    const Change changes[] {
        { "mono input: right knobs disabled, captions dimmed", [this] { processor.monoInput = true; facade.refresh(); } },
        { "M/S captions", [this] { setPlain (processor, ParamIds::ms, 1.0f); facade.refresh(); } },
        { "stereo again", [this] { processor.monoInput = false; facade.refresh(); } },
        { "one knob disabled by itself", [this] { knob ("Low Cut").setDisabled (true); } },
        { "another size", [this] { setWidth (2130); } },
        { "light theme", [this] { system.set (false); editor->applyTheme (false); } },
    };

    setWidth (1420);
    snapshot();

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        const auto composed = fond.timesComposed();
        change.apply();
        const auto cached = snapshot();
        EXPECT_EQ (countDifferences (cached, reference()), 0);
        // The theme colours only the strip under the faceplate, outside the cache.
        const auto themeOnly = std::string (change.what) == "light theme";
        EXPECT_EQ (fond.timesComposed(), composed + (themeOnly ? 0 : 1));
    }
}

namespace
{
    // A level knob alone, as in the knob tests, pictured at a given scale.
    struct KnobAreasFixture : ::testing::TestWithParam<float>
    {
        KnobAreasFixture() { knob.setSize (150, 150); }

        juce::Image picture() { return knob.createComponentSnapshot (knob.getLocalBounds(), true, GetParam()); }

        juce::Rectangle<int> inPixels (juce::Rectangle<int> area) const
        {
            return (area.toFloat() * GetParam()).getSmallestIntegerContainer();
        }

        static float angleOfIndex (int index) { return (float) index * 270.0f / 20.0f - 135.0f; }

        TalvoProcessor processor;
        Bouton knob { *processor.apvts.getParameter (ParamIds::lowL), panel::levelKnob(), "help" };
    };

    std::string scaleName (const ::testing::TestParamInfo<float>& info)
    {
        return "x" + std::to_string (juce::roundToInt (info.param * 100.0f));
    }
}

TEST_P (KnobAreasFixture, APointerMoveChangesNothingOutsideItsOldAndNewAreas)
{
    for (const auto from : { 0, 4, 10, 13, 20 })
        for (int to = 0; to <= 20; ++to)
        {
            SCOPED_TRACE (std::to_string (from) + " -> " + std::to_string (to));
            setPlain (processor, ParamIds::lowL, -5.0f + 0.5f * (float) from);
            const auto before = picture();
            setPlain (processor, ParamIds::lowL, -5.0f + 0.5f * (float) to);
            const auto after = picture();

            EXPECT_TRUE (differencesConfinedTo (before, after, { inPixels (knob.pointerArea (angleOfIndex (from))),
                                                                 inPixels (knob.pointerArea (angleOfIndex (to))) }));
            EXPECT_EQ (differs (before, after, before.getBounds()), from != to);
        }
}

TEST_P (KnobAreasFixture, TheReadoutChangesNothingOutsideItsArea)
{
    const juce::Point<float> centre { 75.0f, 75.0f };
    const auto idle = picture();
    knob.mouseEnter (mouseEvent (knob, centre, centre));
    const auto hovered = picture();
    EXPECT_TRUE (differs (idle, hovered, hovered.getBounds()));
    EXPECT_TRUE (differencesConfinedTo (idle, hovered, { inPixels (knob.readoutArea()) }));

    // Hovered, a new value moves the pointer and rewrites the readout.
    setPlain (processor, ParamIds::lowL, 4.5f);
    EXPECT_TRUE (differencesConfinedTo (hovered, picture(), { inPixels (knob.readoutArea()),
                                                              inPixels (knob.pointerArea (angleOfIndex (10))),
                                                              inPixels (knob.pointerArea (angleOfIndex (19))) }));
}

TEST_P (KnobAreasFixture, ALinkedPointerBetweenDetentsStaysInsideItsAreas)
{
    knob.setLinked (true, 0.0f);
    auto before = picture();
    auto shown = 0.0f;

    for (const auto next : { 0.3f, 1.7f, -4.99f, 5.0f, 2.25f })
    {
        SCOPED_TRACE (next);
        knob.setLinked (true, next);
        const auto after = picture();
        const auto angle = [] (float db) { return (db + 5.0f) / 10.0f * 270.0f - 135.0f; };
        EXPECT_TRUE (differencesConfinedTo (before, after, { inPixels (knob.pointerArea (angle (shown))),
                                                             inPixels (knob.pointerArea (angle (next))) }));
        before = after;
        shown = next;
    }
}

INSTANTIATE_TEST_SUITE_P (AtSeveralScales, KnobAreasFixture, ::testing::Values (1.0f, 0.6662f, 1.5f, 2.0f), scaleName);
