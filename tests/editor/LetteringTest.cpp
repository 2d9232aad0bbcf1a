// The lettering as drawn with the faces this machine resolves, measured on rendered
// pictures of the default panel at its design size and at twice that size.

#include "EditorTestSupport.h"
#include "Facade.h"
#include "InkMeasure.h"
#include "PanelLayout.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace editortest;

namespace
{
    // Runs each test once per parameter value, the scale of the rendered picture. Member order
    // matters: the dark mode guard is set up before the facade exists, and the processor is built
    // before the facade that refers to it and destroyed after it.
    struct LetteringFixture : ::testing::TestWithParam<int>
    {
        DarkModeGuard system { true };
        TalvoProcessor processor;
        TalvoEditor::Facade facade { processor };

        int scale() const { return GetParam(); }

        // The picture is scale() times the component's size in each direction, so a design
        // coordinate must be multiplied before it addresses a pixel.
        juce::Image picture (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, (float) scale()); }

        // A rectangle of the design, in the picture's pixels.
        juce::Rectangle<int> px (int x, int y, int w, int h) const { return { x * scale(), y * scale(), w * scale(), h * scale() }; }

        // Static, so it can't ask scale() itself and takes the scale as an argument. It only
        // prints; the expectations beside each call decide the result.
        static void report (const std::string& what, float value, int atScale)
        {
            std::cout << "[ measured ] " << what << " at " << atScale << "x: " << value << " px\n";
        }
    };

    // Ends the test names in x1 and x2 rather than in the bare index of the parameter.
    std::string scaleName (const ::testing::TestParamInfo<int>& info) { return "x" + std::to_string (info.param); }
}

TEST_P (LetteringFixture, OutputAndEngageReadAsTwoWords)
{
    const auto image = picture (facade);

   #ifdef TALVO_LETTERING_PICTURES
    // Kept for a look at what was measured (the Windows build's under wine, in particular).
    const auto file = juce::File (TALVO_LETTERING_PICTURES).getChildFile ("panel-" + juce::String (scale()) + "x.png");
    // A FileOutputStream opens an existing file at its end. Without the delete, a second run would
    // append its PNG to the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out)) << file.getFullPathName();
   #endif
    // The caption line under OUTPUT (x = 1276) and ENGAGE (x = 1340); the words meet, if at all, halfway.
    const auto gap = ink::wordGap (image, px (1221, 186, 174, 16), 1308 * scale(), ink::orange);

    report ("gap OUTPUT|ENGAGE", (float) gap.between, scale());
    report ("widest gap between letters of OUTPUT or ENGAGE", (float) gap.widestWithinWords, scale());
    // The limit is 10 design pixels, so 10 at 1x and 20 at 2x.
    EXPECT_GE (gap.between, 10 * scale());
    // An absolute gap is not enough for widely spaced letters: if the widest letter gap is 6
    // pixels, the words must stand at least 12 apart to read as two.
    EXPECT_GE (gap.between, 2 * gap.widestWithinWords);
}

TEST_P (LetteringFixture, NeighbouringLevelScalesKeepTheirLabelsApart)
{
    const auto image = picture (facade);

    // "+3" of a left level knob faces "−3" of its right neighbour across the midpoint.
    for (auto [left, right] : { std::pair { 520, 636 }, { 786, 902 } })
    {
        // For 520 and 636 the midpoint is 578, and the window searched runs from 558 to 598 in
        // design pixels.
        const auto middle = (left + right) / 2;
        const auto gap = ink::clearRunAround (image, px (middle - 20, 100, 40, 22), middle * scale(), ink::offWhite);
        report ("gap +3|-3 between knobs at " + std::to_string (left) + " and " + std::to_string (right), (float) gap, scale());
        // A label that reaches the midpoint gives a run of 0 and fails here. A window with no ink
        // at all would give a wide run and pass, which is why each half is then checked for ink.
        EXPECT_GE (gap, 4 * scale()) << left << " | " << right;

        // Both labels are there to be kept apart.
        EXPECT_FALSE (ink::bounds (image, px (middle - 20, 100, 20, 22), ink::offWhite).isEmpty());
        EXPECT_FALSE (ink::bounds (image, px (middle, 100, 20, 22), ink::offWhite).isEmpty());
    }
}

TEST_P (LetteringFixture, ScaleLabelsStayClearOfTheSectionFrames)
{
    std::vector<juce::Line<float>> frameLines;
    for (const auto& s : panel::sections())
    {
        // Each of the four edges is shortened by 7 at both ends, so the corners are left out and
        // only the straight parts are measured against.
        frameLines.push_back ({ s.x, s.y + 7.0f, s.x, s.y + s.h - 7.0f });
        frameLines.push_back ({ s.x + s.w, s.y + 7.0f, s.x + s.w, s.y + s.h - 7.0f });
        frameLines.push_back ({ s.x + 7.0f, s.y, s.x + s.w - 7.0f, s.y });
        frameLines.push_back ({ s.x + 7.0f, s.y + s.h, s.x + s.w - 7.0f, s.y + s.h });
    }

    // Starts at the largest float so that the first distance measured replaces it.
    auto nearest = std::numeric_limits<float>::max();

    for (auto* child : facade.getChildren())
    {
        auto* knob = dynamic_cast<Bouton*> (child);
        if (knob == nullptr)
            continue;

        // The knob alone: what lies beyond its ticks is its scale labels.
        auto image = picture (*knob);
        // Centre and radius are converted to picture pixels here, because the loop below works on
        // the picture. With a body diameter of 40, everything within 20 + 12 = 32 design pixels is
        // erased, or 64 pixels at 2x.
        const auto centre = knob->getLocalBounds().toFloat().getCentre() * (float) scale();
        const auto ticksEnd = (knob->bodyDiameter() / 2.0f + 12.0f) * (float) scale(); // ticks end at r + 11
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (centre.getDistanceFrom ({ (float) x + 0.5f, (float) y + 0.5f }) < ticksEnd)
                    image.setPixelAt (x, y, juce::Colours::transparentBlack);

        // Frame lines are in the facade's coordinates and the picture in the knob's own. A
        // vertical line at x = 400 beside a knob placed at 380 lies at 20 in the knob, so at pixel
        // 40 of the 2x picture.
        const auto origin = knob->getPosition().toFloat();
        for (const auto& line : frameLines)
        {
            const juce::Line<float> local ((line.getStart() - origin) * (float) scale(), (line.getEnd() - origin) * (float) scale());
            // Alpha alone marks ink here, as the body and ticks have been made transparent; the
            // threshold of 80 out of 255 skips the faintest edge pixels. Dividing by the scale
            // brings the distance back to design pixels, so one limit of 2 serves both sizes.
            const auto distance = ink::distanceToSegment (image, image.getBounds(),
                                                          [] (juce::Colour c) { return c.getAlpha() > 80; }, local) / (float) scale();
            EXPECT_GE (distance, 2.0f) << knob->getTitle();
            nearest = juce::jmin (nearest, distance);
        }
    }

    report ("nearest scale label ink to a section frame (design px)", nearest, scale());
}

TEST_P (LetteringFixture, MakerAndProductNamesStayInsideTheirBoxes)
{
    // Relies on the facade's Panneau being its child 0. Only that component is rendered, so the
    // facade's other children add no ink to the measurement.
    Panneau& faceplate = *dynamic_cast<Panneau*> (facade.getChildComponent (0));
    const auto image = picture (faceplate);

    // lookIn is larger than box so that spilled ink is found rather than cropped away. For QUELMOR
    // the box spans x 62 to 232 and the search 40 to 236, which shows up to 22 design pixels of
    // overflow on the left and 4 on the right.
    struct Case { const char* text; juce::Rectangle<int> box; ink::Predicate inked; juce::Rectangle<int> lookIn; };
    const Case cases[] {
        { "QUELMOR", px (62, 56, 170, 24), ink::offWhite, px (40, 54, 196, 29) },
        { "TALVO", px (62, 92, 175, 44), ink::orange, px (40, 88, 196, 60) },
    };

    for (const auto& c : cases)
    {
        const auto found = ink::bounds (image, c.lookIn, c.inked);
        std::cout << "[ measured ] " << c.text << " ink " << found.toString() << " in box " << c.box.toString()
                  << " at " << scale() << "x\n";
        // A few stray pixels would also fit inside the box, so the ink must first span more than a
        // third of its width, for QUELMOR more than 56 pixels at 1x.
        EXPECT_GT (found.getWidth(), c.box.getWidth() / 3) << c.text;
        EXPECT_TRUE (c.box.contains (found)) << c.text << ": ink " << found.toString() << ", box " << c.box.toString();
    }
}

INSTANTIATE_TEST_SUITE_P (AtOneAndTwoTimes, LetteringFixture, ::testing::Values (1, 2), scaleName);
