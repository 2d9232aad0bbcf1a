#include "EditorTestSupport.h"
#include "PanelLayout.h"
#include "Panneau.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
    struct FaceplateFixture : ::testing::Test
    {
        FaceplateFixture()
        {
            panneau.captions = panel::captions();
            panneau.sections = panel::sections();
            panneau.setSize (1420, 250);
        }

        juce::Image paintWith (bool msMode, bool mono)
        {
            panneau.msMode = msMode;
            panneau.mono = mono;
            return render (panneau);
        }

        // Caption text and unit lines, with a pixel of margin for the shadow.
        static juce::Rectangle<int> captionArea (int x, int y) { return { x - 56, y - 9, 112, 31 }; }

        Panneau panneau;
    };
}

TEST_F (FaceplateFixture, TwoPaintsGiveIdenticalPixels)
{
    const auto first = paintWith (false, false);
    const auto second = paintWith (false, false);
    EXPECT_FALSE (differs (first, second, first.getBounds()));
}

TEST_F (FaceplateFixture, ScrewsSitAtTheFourCorners)
{
    const auto image = paintWith (false, false);

    for (auto [x, y] : { std::pair { 24, 46 }, { 24, 204 }, { 1396, 46 }, { 1396, 204 } })
    {
        SCOPED_TRACE (std::to_string (x) + ", " + std::to_string (y));
        // Polished head a few pixels off the centre, dark recess at it, dark slot beside it.
        EXPECT_GT (image.getPixelAt (x - 4, y - 4).getBrightness(), 0.55f);
        EXPECT_LT (image.getPixelAt (x, y).getBrightness(), 0.25f);
        EXPECT_LT (image.getPixelAt (x - 12, y).getBrightness(), 0.05f);
        // Plain plate well away from the screw.
        EXPECT_LT (image.getPixelAt (x, y + 30).getBrightness(), 0.15f);
    }
}

TEST_F (FaceplateFixture, MidSideRelabelsTheFourChannelCaptionsOnly)
{
    const auto normal = paintWith (false, false);
    const auto midSide = paintWith (true, false);

    const std::vector<juce::Rectangle<int>> channelCaptions { captionArea (520, 194), captionArea (636, 194),
                                                              captionArea (786, 194), captionArea (902, 194) };
    for (auto area : channelCaptions)
        EXPECT_TRUE (differs (normal, midSide, area)) << area.toString();

    EXPECT_TRUE (differencesConfinedTo (normal, midSide, channelCaptions));
}

TEST_F (FaceplateFixture, MonoDimsTheRightLinkAndMidSideCaptionsToAThird)
{
    const auto normal = paintWith (false, false);
    const auto mono = paintWith (false, true);

    const std::vector<juce::Rectangle<int>> dimmed { captionArea (636, 194), captionArea (902, 194),
                                                     captionArea (1214, 108), captionArea (1214, 168) };
    EXPECT_TRUE (differencesConfinedTo (normal, mono, dimmed));

    // Measured on the caption lines alone: the M/S box reaches down to OUTPUT.
    for (auto [x, y] : { std::pair { 636, 194 }, { 902, 194 }, { 1214, 108 }, { 1214, 168 } })
    {
        const juce::Rectangle<int> area { x - 40, y - 8, 80, 16 };
        SCOPED_TRACE (area.toString());
        const auto full = maxOrangeness (normal, area);
        const auto faint = maxOrangeness (mono, area);
        EXPECT_GT (full, 100);
        EXPECT_NEAR ((double) faint / full, 0.35, 0.05);
    }

    // The units under the dimmed captions fade with them.
    EXPECT_TRUE (differs (normal, mono, { 636 - 20, 194 + 8, 40, 12 }));
}

TEST_F (FaceplateFixture, SectionTitlesSitInAGapOfTheFrame)
{
    const auto image = paintWith (false, false);
    // The frame's top edge at y = 30 is drawn away from the title and left
    // open around it.
    auto frameStrength = [&] (int x) { return image.getPixelAt (x, 30).getBrightness(); };
    const auto plate = image.getPixelAt (300, 60).getBrightness();

    EXPECT_GT (frameStrength (260), plate + 0.06f);
    EXPECT_GT (frameStrength (690), plate + 0.06f);
    // Between the title's ends and the frame's ends there is a clear margin:
    // a few pixels into the gap show neither line nor lettering.
    const auto title = panneau.sections[0].title;
    const auto half = (int) std::ceil (quelmor::theme::dinCondensed (14.5f).getStringWidthFloat (title) / 2.0f);
    for (int x : { 472 - half - 4, 472 + half + 4 })
        EXPECT_LT (std::abs (image.getPixelAt (x, 30).getBrightness() - plate), 0.05f) << x;
}
