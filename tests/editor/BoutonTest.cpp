/*
 * Drives one knob with synthesized mouse events and checks three things: the pixels it draws, the
 * parameter's value, and the exact sequence of gestures and changes the host hears. Each fixture
 * test starts with its own processor, knob and event log. Tests that first set a value clear the
 * log afterwards, because that setting is recorded too. The last test needs no knob and compares
 * only the label texts made from the frequency tables.
 */
#include "Bouton.h"
#include "EditorTestSupport.h"
#include "PanelLayout.h"
#include "FrequencyTables.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace editortest;

namespace
{
    // A level knob on "lowL" of a real processor, alone in its 150 x 150 box.
    struct LevelKnobFixture : ::testing::Test
    {
        LevelKnobFixture() { knob.setSize (150, 150); }

        // Declared first so that it is destroyed last: the knob is built on one of its parameters,
        // and the log unregisters from it in its destructor.
        TalvoProcessor processor;
        Bouton knob { *processor.apvts.getParameter (ParamIds::lowL), panel::levelKnob(), "help" };
        HostLog host { processor };
        const juce::Point<float> centre { 75.0f, 75.0f };
    };

    // Orange of the pointer, looked for along the ray at the given angle.
    int pointerOrangeAt (const juce::Image& image, float degrees)
    {
        // Zero degrees points straight up and angles grow clockwise, hence sin for x and minus cos
        // for y. At 135° the radius of 18.6 gives an offset of 13.15 both ways, so pixel (88, 88);
        // the 3 x 3 area absorbs rounding.
        const auto a = juce::degreesToRadians (degrees);
        const auto radius = 0.6f * 31.0f;
        const juce::Point<int> p { juce::roundToInt (75.0f + radius * std::sin (a)),
                                   juce::roundToInt (75.0f - radius * std::cos (a)) };
        return maxOrangeness (image, { p.x - 1, p.y - 1, 3, 3 });
    }
}

TEST_F (LevelKnobFixture, PointerSweepsTheArcFromMinus135ToPlus135Degrees)
{
    struct Case { float db; float degrees; };
    const Case cases[] { { -5.0f, -135.0f }, { 0.0f, 0.0f }, { 5.0f, 135.0f } };

    for (const auto& shown : cases)
    {
        setPlain (processor, ParamIds::lowL, shown.db);
        const auto image = render (knob);

        // Looking at all three angles for each value also proves that the pointer is absent where
        // it should not be.
        for (const auto& other : cases)
        {
            SCOPED_TRACE (juce::String (shown.db) + " dB, looking at " + juce::String (other.degrees));
            if (other.degrees == shown.degrees)
                EXPECT_GT (pointerOrangeAt (image, other.degrees), 120);
            else
                EXPECT_LT (pointerOrangeAt (image, other.degrees), 40);
        }
    }
}

TEST_F (LevelKnobFixture, DisabledKnobIsDrawnAtAThirdAndShowsNoReadout)
{
    // The hover brings up the readout, so the enabled picture has one to compare with the disabled
    // picture.
    knob.mouseEnter (mouseEvent (knob, centre, centre));
    const auto enabled = render (knob);
    knob.setDisabled (true);
    const auto disabled = render (knob);

    // The top major tick, between radius r + 4 and r + 11 straight above the centre.
    const juce::Rectangle<int> topTick { 73, 75 - 31 - 10, 5, 5 };
    // The cast keeps this from being an integer division, which would give 0 for any ratio below
    // 1.
    EXPECT_NEAR ((double) maxAlpha (disabled, topTick) / maxAlpha (enabled, topTick), 0.35, 0.04);

    const juce::Rectangle<int> readout { 75 - 31, 75 + 31 + 9, 62, 16 };
    EXPECT_GT (maxAlpha (enabled, readout), 200);
    EXPECT_EQ (maxAlpha (disabled, readout), 0);
}

TEST_F (LevelKnobFixture, DragUpAndLeftMovesWholeStepsInOneGesture)
{
    // 20 px up and 6 px left at 7 px per step: (-6 + 20) / 7 = 2 steps.
    dragBy (knob, centre, { -6.0f, -20.0f });

    // The ten substeps of the drag reach 7 px at the fifth and 14 px at the last, so only two of
    // them change the value, and a single begin and end enclose both.
    EXPECT_EQ (host.events, (std::vector<std::string> { "begin lowL", "lowL = 0.5", "lowL = 1", "end lowL" }));
}

TEST_F (LevelKnobFixture, DragBeyondAnEndStopsThereAndComesBackFromThePressPoint)
{
    setPlain (processor, ParamIds::lowL, 4.0f);
    host.events.clear();

    const auto left = juce::ModifierKeys::leftButtonModifier;
    knob.mouseDown (mouseEvent (knob, centre, centre, left));
    knob.mouseDrag (mouseEvent (knob, centre + juce::Point<float> (0, -70), centre, left)); // 10 steps up
    EXPECT_FLOAT_EQ (plain (processor, ParamIds::lowL), 5.0f);
    // The distance counts from the press point and the value at the press: 4 + 1 × 0.5 = 4.5.
    // Counting 63 px back from the clamped 5 dB would give 9 steps down, 0.5 dB.
    knob.mouseDrag (mouseEvent (knob, centre + juce::Point<float> (0, -7), centre, left)); // back to 1 step up
    EXPECT_FLOAT_EQ (plain (processor, ParamIds::lowL), 4.5f);
    knob.mouseUp (mouseEvent (knob, centre, centre));

    EXPECT_EQ (host.events, (std::vector<std::string> { "begin lowL", "lowL = 5", "lowL = 4.5", "end lowL" }));
}

TEST_F (LevelKnobFixture, WheelMovesOneStepOnceSmallDeltasAddUp)
{
    wheel (knob, 0.05f);
    wheel (knob, 0.05f);
    EXPECT_TRUE (host.events.empty());

    // The third delta brings the sum to 0.15, which is enough for a step where 0.10 was not.
    wheel (knob, 0.05f);
    EXPECT_EQ (host.events, (std::vector<std::string> { "begin lowL", "lowL = 0.5", "end lowL" }));

    // The sum restarted: two more small deltas do nothing; one big one moves one step only.
    host.events.clear();
    wheel (knob, 0.05f);
    wheel (knob, 0.05f);
    EXPECT_TRUE (host.events.empty());
    // The two pending deltas point the other way, yet this one still goes a full step down, from
    // 0.5 to 0.
    wheel (knob, -3.0f);
    EXPECT_EQ (host.events, (std::vector<std::string> { "begin lowL", "lowL = 0", "end lowL" }));
}

TEST_F (LevelKnobFixture, WheelAtAnEndSendsNothing)
{
    setPlain (processor, ParamIds::lowL, 5.0f);
    host.events.clear();

    // Six deltas add up to 0.3, twice what made a step from the default value, so a step is due;
    // at the end of the range not even an empty gesture may reach the host.
    for (int i = 0; i < 6; ++i)
        wheel (knob, 0.05f);

    EXPECT_TRUE (host.events.empty());
    EXPECT_FLOAT_EQ (plain (processor, ParamIds::lowL), 5.0f);
}

TEST_F (LevelKnobFixture, DoubleClickResetsToTheDefaultInOneGesture)
{
    setPlain (processor, ParamIds::lowL, 3.5f);
    host.events.clear();

    knob.mouseDoubleClick (mouseEvent (knob, centre, centre, juce::ModifierKeys::leftButtonModifier, 2));

    EXPECT_EQ (host.events, (std::vector<std::string> { "begin lowL", "lowL = 0", "end lowL" }));
}

TEST_F (LevelKnobFixture, RightButtonPressStartsNothing)
{
    const auto right = juce::ModifierKeys::rightButtonModifier;
    knob.mouseDown (mouseEvent (knob, centre, centre, right));
    // With the left button 40 px would be five whole steps.
    knob.mouseDrag (mouseEvent (knob, centre + juce::Point<float> (0, -40), centre, right));
    knob.mouseUp (mouseEvent (knob, centre, centre));

    EXPECT_TRUE (host.events.empty());
}

TEST_F (LevelKnobFixture, LinkedOrDisabledKnobRefusesTheMouseButKeepsItsTooltip)
{
    // 38 px from the centre lies outside the radius of 31 but within the ticks around it.
    EXPECT_TRUE (knob.hitTest (75, 75 - 38)); // on the scale ring
    EXPECT_FALSE (knob.hitTest (2, 2));       // box corner

    auto tryEverything = [&]
    {
        dragBy (knob, centre, { 0.0f, -30.0f });
        wheel (knob, 1.0f);
        knob.mouseDoubleClick (mouseEvent (knob, centre, centre, juce::ModifierKeys::leftButtonModifier, 2));
    };

    // Still the target under the mouse, so the tooltip window finds it and its text.
    auto tooltipUnderMouse = [&]
    {
        // An empty string stands for a mouse that does not find the knob, so the checks below fail
        // if either hit testing or click interception is switched off.
        return knob.hitTest (75, 75) && interceptsClicks (knob) ? knob.getTooltip() : juce::String();
    };

    knob.setLinked (true, 2.0f);
    EXPECT_TRUE (tooltipUnderMouse().endsWith (panel::utf8 ("(LINK : suit le bouton de gauche)")));
    EXPECT_EQ (knob.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
    EXPECT_TRUE (knob.isEnabled()); // linked is not disabled: it follows the left knob
    tryEverything();

    knob.setLinked (false, 0.0f);
    knob.setDisabled (true);
    EXPECT_EQ (tooltipUnderMouse(), knob.getTooltip());
    EXPECT_FALSE (knob.isEnabled());
    tryEverything();

    EXPECT_TRUE (host.events.empty());

    knob.setDisabled (false);
    EXPECT_EQ (knob.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    // The same actions must produce events once the knob is free again; otherwise the empty log
    // above would prove nothing.
    tryEverything();
    EXPECT_FALSE (host.events.empty());
}

TEST_F (LevelKnobFixture, HoveringALinkedKnobShowsNoReadout)
{
    const juce::Rectangle<int> readout { 44, 75 + 31 + 8, 62, 18 };
    const auto idle = render (knob);

    knob.mouseEnter (mouseEvent (knob, centre, centre));
    // Establishes that hovering does change this area, without which the check after linking could
    // pass on a knob that never shows a readout.
    EXPECT_TRUE (differs (idle, render (knob), readout));

    knob.setLinked (true, 0.0f);
    EXPECT_FALSE (differs (idle, render (knob), readout));
}

TEST_F (LevelKnobFixture, LinkedKnobShowsTheSuppliedValueAndSaysSo)
{
    setPlain (processor, ParamIds::lowL, -1.0f);
    knob.setLinked (true, 2.5f);

    EXPECT_TRUE (knob.getTooltip().endsWith (panel::utf8 ("\n→ +2,5 dB  (LINK : suit le bouton de gauche)")));
    // Linking changes only what is displayed; the parameter keeps its own −1 dB, which the tooltip
    // returns to after unlinking.
    EXPECT_FLOAT_EQ (plain (processor, ParamIds::lowL), -1.0f);

    // Unlinking with an unchanged own value still restores the own reading.
    knob.setLinked (false, 2.5f);
    EXPECT_EQ (knob.getTooltip(), panel::utf8 ("help\n→ −1 dB"));
}

TEST (Bouton, FrequencyKnobLabelsFollowTheTables)
{
    // Joined into one string so that a failure prints the whole scale.
    auto texts = [] (const Bouton::Spec& spec)
    {
        juce::StringArray result;
        for (const auto& label : spec.labels)
            result.add (label.text);
        return result.joinIntoString (" ");
    };

    // In these four calls a last argument of true goes with a leading OUT, and fractions are
    // written with a decimal comma.
    EXPECT_EQ (texts (panel::frequencyKnob (kLowCutHz, false, true)), "OUT 12 18 24 30 36 43 54");
    EXPECT_EQ (texts (panel::frequencyKnob (kLowShelfHz, false, false)), "74 84 98 116 131 166 230 361");
    EXPECT_EQ (texts (panel::frequencyKnob (kHighShelfHz, true, false)), "18 7,1 4,8 3,4 2,5 2,1 1,8 1,6");
    EXPECT_EQ (texts (panel::frequencyKnob (kHighCutHz, true, true)), "OUT 70 28 18 12,6 11,1 9 7,5");
}
