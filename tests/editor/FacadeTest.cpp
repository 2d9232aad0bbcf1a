/*
 * Drives the whole panel the way a host, a mouse and an assistive technology would, and checks
 * what comes out: the gestures logged for the host, the texts and states the controls report, and
 * the pixels painted. One fixture wires a processor, the facade over it and the event log
 * together, and the tests look controls up by title. Parameter or mono changes are followed by
 * facade.refresh(), the poll that lets the panel catch up, before its state is read. Where a setup
 * changes parameters, the log is cleared afterwards, so that an expected list holds nothing but
 * what the gesture under test sent.
 */
#include "EditorTestSupport.h"
#include "Facade.h"
#include "PanelLayout.h"
#include "Parameters.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
    // Member order matters: the theme guard comes before anything that may read the theme, and the
    // processor before the facade and the log, which are both built on it and are destroyed before
    // it.
    struct PanelFixture : ::testing::Test
    {
        PanelFixture() { facade.setVisible (true); } // hit testing only finds visible components

        // Throws when the title is missing or belongs to another type (dynamic_cast gives null for
        // both), so a wrong title ends its own test with a message instead of a null dereference.
        template <typename Control>
        Control& control (const char* title)
        {
            auto* found = dynamic_cast<Control*> (childWithTitle (facade, title));
            if (found == nullptr)
                throw std::runtime_error (std::string ("no control ") + title);
            return *found;
        }

        Bouton& knob (const char* title) { return control<Bouton> (title); }
        Voyant& lamp (const char* title) { return control<Voyant> (title); }

        // Relies on the faceplate being the facade's first child, the rearmost one; a child
        // inserted behind it would break this lookup.
        Panneau& faceplate() { return *dynamic_cast<Panneau*> (facade.getChildComponent (0)); }

        DarkModeGuard system { true };
        TalvoProcessor processor;
        TalvoEditor::Facade facade { processor };
        HostLog host { processor };
    };

    // Control centres on the panel, by title.
    const std::vector<std::pair<const char*, juce::Point<int>>> controlCentres {
        { "Low Cut", { 296, 118 } },        { "Low Shelf", { 408, 118 } },
        { "Low Level L/M", { 520, 118 } },  { "Low Level R/S", { 636, 118 } },
        { "High Level L/M", { 786, 118 } }, { "High Level R/S", { 902, 118 } },
        { "High Shelf", { 1015, 118 } },    { "High Cut", { 1127, 118 } },
        { "Output", { 1276, 118 } },        { "Link", { 1214, 84 } },
        { "M/S", { 1214, 144 } },           { "Bypass", { 1340, 112 } },
    };

    // The linked right knobs end their tooltip with this text, so the tests use it as the visible
    // sign of being linked.
    const juce::String linkSuffix = panel::utf8 ("  (LINK : suit le bouton de gauche)");
}

// A knob's tooltip is its help text, then a new line with an arrow and the current value, here the
// value of a fresh processor. A lamp's tooltip is the help text alone.
TEST_F (PanelFixture, HelpTextsAndValueLinesReachTheTooltips)
{
    EXPECT_EQ (knob ("Low Cut").getTooltip(),
               panel::utf8 ("LOW CUT — passe-haut 12 dB/oct (Butterworth), pour nettoyer l'infra-grave.\n"
                            "OUT = hors circuit.\n→ OUT"));
    EXPECT_EQ (knob ("High Shelf").getTooltip(),
               panel::utf8 ("HIGH SHELF — la fréquence du shelf aigu (le milieu de la pente ;\n"
                            "le gain choisi est atteint au double de cette fréquence).\n→ 4,8 kHz"));
    EXPECT_EQ (lamp ("Bypass").getTooltip(),
               panel::utf8 ("ENGAGE — allumé : l'EQ travaille. Éteint : la piste telle quelle, au bit près."));
}

TEST_F (PanelFixture, LinkedRightKnobsShowTheLeftValuesWithoutTouchingTheirOwn)
{
    setPlain (processor, ParamIds::lowR, -3.0f);
    host.events.clear();

    // Drag low left up by 4 steps, with the panel polling between moves.
    dragBy (knob ("Low Level L/M"), { 75, 75 }, { 0, -28 }, 8, [this] { facade.refresh(); });

    // 28 pixels up for 4 steps is 7 pixels a step, and a step is 0.5 dB: 0 + 4 × 0.5 = 2 dB.
    EXPECT_FLOAT_EQ (plain (processor, ParamIds::lowL), 2.0f);
    EXPECT_FLOAT_EQ (plain (processor, ParamIds::lowR), -3.0f);
    // The log lines carry the parameter's id, so any write to the right level, even one made by a
    // poll during the drag, would show up here.
    for (const auto& e : host.events)
        EXPECT_EQ (e.find ("lowR"), std::string::npos) << e;

    auto& lowRight = knob ("Low Level R/S");
    EXPECT_EQ (lowRight.valueText(), "+2 dB");
    EXPECT_TRUE (lowRight.getTooltip().endsWith (linkSuffix));
    EXPECT_TRUE (knob ("High Level R/S").getTooltip().endsWith (linkSuffix));
    EXPECT_FALSE (knob ("Low Level L/M").getTooltip().endsWith (linkSuffix));

    // Pointer at +2 dB (position 14 of 21: 45 degrees), not at its own -3 dB.
    const auto image = render (lowRight);
    // A 3 × 3 box centred 19 pixels out from the knob's centre (75, 75). Angles run clockwise from
    // straight up, hence sine for x and minus cosine for y, which grows downwards: -81 degrees
    // gives x = 56, y = 72, so the box starts at (55, 71).
    const auto at = [] (float degrees)
    {
        const auto a = juce::degreesToRadians (degrees);
        return juce::Rectangle<int> (juce::roundToInt (75 + 19 * std::sin (a)) - 1, juce::roundToInt (75 - 19 * std::cos (a)) - 1, 3, 3);
    };
    EXPECT_GT (maxOrangeness (image, at (45.0f)), 120);
    // The scale spreads 270 degrees over 20 steps from -135, so -3 dB, step 4, lies at 4 × 13.5 -
    // 135 = -81 degrees. No orange there means that the knob's own value is not drawn.
    EXPECT_LT (maxOrangeness (image, at (-81.0f)), 40);
}

TEST_F (PanelFixture, LinkedRightKnobsExplainThemselvesUnderTheMouse)
{
    // The default: LINK on. The right knobs refuse the mouse but are what lies under it.
    for (const auto* title : { "Low Level R/S", "High Level R/S" })
    {
        // Indices 3 and 5 are the two right level knobs in controlCentres; reordering that table
        // breaks this line.
        auto* underMouse = facade.getComponentAt (controlCentres[title[0] == 'L' ? 3 : 5].second);
        ASSERT_EQ (underMouse, &knob (title));
        auto* tooltipClient = dynamic_cast<juce::TooltipClient*> (underMouse); // what the tooltip window asks
        ASSERT_NE (tooltipClient, nullptr);
        EXPECT_TRUE (tooltipClient->getTooltip().endsWith (linkSuffix)) << title;
    }

    // The same drag moves an unlinked level by 4 steps. The empty log also rules out a begin and
    // end pair without a value in between.
    dragBy (knob ("Low Level R/S"), { 75, 75 }, { 0, -28 });
    wheel (knob ("High Level R/S"), 1.0f);
    EXPECT_TRUE (host.events.empty());
}

TEST_F (PanelFixture, ClickingLinkOffCopiesLeftToRightFirst)
{
    setPlain (processor, ParamIds::lowL, 2.0f);
    setPlain (processor, ParamIds::lowR, -3.0f);
    setPlain (processor, ParamIds::highL, -1.5f);
    setPlain (processor, ParamIds::highR, 4.0f);
    facade.refresh();
    host.events.clear();

    press (lamp ("Link"), { 17, 13 });

    // The order is the point: both right levels take the left values while link is still on, and
    // link goes off last, so the host never has link off with the old right values. Each of the
    // three changes is a closed gesture of its own.
    EXPECT_EQ (host.events, (std::vector<std::string> { "begin lowR", "lowR = 2", "end lowR",
                                                         "begin highR", "highR = -1.5", "end highR",
                                                         "begin link", "link = 0", "end link" }));
    facade.refresh();
    // No longer linked, the knob now reads its own parameter; without the copy it would say -3 dB
    // here.
    EXPECT_FALSE (knob ("Low Level R/S").isLinked());
    EXPECT_EQ (knob ("Low Level R/S").valueText(), "+2 dB");
}

TEST_F (PanelFixture, ClickingLinkOnCopiesNothing)
{
    setPlain (processor, ParamIds::link, 0.0f);
    setPlain (processor, ParamIds::lowL, 2.0f);
    host.events.clear();

    // No refresh comes between setting link to 0 and this press, so the lamp has to toggle from
    // the parameter's current value, not from what the last poll saw.
    press (lamp ("Link"), { 17, 13 });

    EXPECT_EQ (host.events, (std::vector<std::string> { "begin link", "link = 1", "end link" }));
    // Linking changes what the right knob shows, not what its parameter holds, so the right level
    // keeps its 0 dB.
    EXPECT_FLOAT_EQ (plain (processor, ParamIds::lowR), 0.0f);
}

TEST_F (PanelFixture, MonoInputDimsAndBlocksTheRightKnobsAndTheLinkAndMidSideLamps)
{
    setPlain (processor, ParamIds::link, 0.0f); // so that every control takes the mouse to begin with
    facade.refresh();
    const auto stereo = render (facade);

    processor.monoInput = true;
    facade.refresh();
    const auto mono = render (facade);

    // Every control stays under the mouse, so that its tooltip can still show;
    // the four that mean nothing on one channel say so by being disabled.
    const std::set<std::string> blocked { "Low Level R/S", "High Level R/S", "Link", "M/S" };
    for (const auto& [title, centre] : controlCentres)
    {
        auto* underMouse = facade.getComponentAt (centre);
        EXPECT_EQ (underMouse, childWithTitle (facade, title)) << title;
        EXPECT_EQ (underMouse->isEnabled(), blocked.count (title) == 0) << title;
    }

    // What changed in the picture: those four controls and their captions.
    std::vector<juce::Rectangle<int>> dimmed { { 561, 43, 150, 150 }, { 827, 43, 150, 150 },
                                               { 1190, 64, 48, 40 }, { 1190, 124, 48, 40 } };
    // Caption boxes are 112 wide, centred on x, and start 9 above y: (636, 194) gives { 580, 185,
    // 112, 31 }.
    for (auto [x, y] : { std::pair { 636, 194 }, { 902, 194 }, { 1214, 108 }, { 1214, 168 } })
        dimmed.push_back ({ x - 56, y - 9, 112, 31 });
    EXPECT_TRUE (differencesConfinedTo (stereo, mono, dimmed));
    // The confinement check alone would also pass if nothing had changed, so one knob and one lamp
    // must be seen to differ.
    EXPECT_TRUE (differs (stereo, mono, { 561, 43, 150, 150 }));
    EXPECT_TRUE (differs (stereo, mono, { 1190, 64, 48, 40 }));

    // Link on does not override mono: the right knobs keep their own values, and
    // even a direct press on the disabled LINK lamp copies nothing.
    setPlain (processor, ParamIds::link, 1.0f);
    // Chosen to differ from the right level's 0 dB: a knob still following the left one would read
    // +3 dB below.
    setPlain (processor, ParamIds::lowL, 3.0f);
    facade.refresh();
    EXPECT_FALSE (knob ("Low Level R/S").isLinked());
    EXPECT_EQ (knob ("Low Level R/S").valueText(), "0 dB");
    host.events.clear();
    press (lamp ("Link"), { 17, 13 });
    dragBy (knob ("Low Level R/S"), { 75, 75 }, { 0, -28 });
    EXPECT_TRUE (host.events.empty());
}

TEST_F (PanelFixture, FaceplateIsRepaintedOnlyWhenMidSideOrMonoChanges)
{
    // JUCE tells a component's cached image about each repaint request, whole or partial, so
    // counting both calls counts the requests without painting. Returning true lets the request
    // carry on to the parent.
    struct CountingCache : juce::CachedComponentImage
    {
        int* count;
        explicit CountingCache (int* c) : count (c) {}
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++*count; return true; }
        bool invalidate (const juce::Rectangle<int>&) override { ++*count; return true; }
        void releaseResources() override {}
    };

    int invalidations = 0;
    // The component takes ownership of the cache and deletes it, which is why the count is kept
    // outside.
    faceplate().setCachedComponentImage (new CountingCache (&invalidations));
    invalidations = 0; // installing the cache repaints once

    // Levels, link and bypass are shown by the controls in front of the faceplate, so changing
    // them must not cost a repaint of the faceplate itself.
    facade.refresh();
    setPlain (processor, ParamIds::lowL, 2.5f);
    setPlain (processor, ParamIds::link, 0.0f);
    setPlain (processor, ParamIds::bypass, 1.0f);
    facade.refresh();
    EXPECT_EQ (invalidations, 0);

    setPlain (processor, ParamIds::ms, 1.0f);
    // The second refresh finds nothing new and must stay quiet: one change adds one repaint,
    // however often the panel polls.
    facade.refresh();
    facade.refresh();
    EXPECT_EQ (invalidations, 1);
    EXPECT_TRUE (faceplate().msMode);

    processor.monoInput = true;
    facade.refresh();
    facade.refresh();
    EXPECT_EQ (invalidations, 2);
    EXPECT_TRUE (faceplate().mono);
}

TEST_F (PanelFixture, StripShadowOnlyInTheLightTheme)
{
    auto brightnessAt = [] (const juce::Image& image, int y) { return image.getPixelAt (700, y).getBrightness(); };

    quelmor::theme::setCurrentPalette (quelmor::theme::lightPalette);
    const auto light = render (facade);
    quelmor::theme::setCurrentPalette (quelmor::theme::darkPalette);
    const auto dark = render (facade);

    for (const auto* image : { &light, &dark })
        EXPECT_EQ (image->getPixelAt (700, 250), juce::Colour (0xFF000000)); // hairline under the faceplate

    // Row 252 lies just under the hairline and row 262 ten pixels further down, past the shadow.
    // The light strip must darken towards the faceplate by more than 0.08 of full brightness,
    // while the dark one stays even within 0.01.
    EXPECT_LT (brightnessAt (light, 252), brightnessAt (light, 262) - 0.08f);
    EXPECT_NEAR (brightnessAt (light, 262), juce::Colour (0xFFF4F3F8).getBrightness(), 0.05f);
    EXPECT_NEAR (brightnessAt (dark, 252), brightnessAt (dark, 262), 0.01f);
    EXPECT_NEAR (brightnessAt (dark, 262), juce::Colour (0xFF0D0D10).getBrightness(), 0.02f);
}

//==============================================================================
// What assistive technologies get, through the controls' own accessibility handlers.
namespace
{
    // Creates a fresh handler for a control and owns it; the control must outlive it. A component
    // that is neither a Bouton nor a Voyant makes the reference cast throw std::bad_cast.
    struct Accessible
    {
        explicit Accessible (juce::Component& c)
            : handler (dynamic_cast<Bouton*> (&c) != nullptr ? dynamic_cast<Bouton&> (c).createAccessibilityHandler()
                                                             : dynamic_cast<Voyant&> (c).createAccessibilityHandler())
        {
        }

        // Needs a handler that has a value interface. The tests call it for knobs, whose interface
        // is asserted to be non-null below.
        juce::AccessibilityValueInterface& value() { return *handler->getValueInterface(); }

        std::unique_ptr<juce::AccessibilityHandler> handler;
    };
}

TEST_F (PanelFixture, KnobsAreSlidersTitledAsThePanelReadsAndLampsAreToggles)
{
    // The first text finds the control, the second is what its handler announces; the two differ
    // on purpose.
    const std::pair<const char*, const char*> titles[] {
        { "Low Cut", "Low cut" },          { "Low Shelf", "Low frequency, shelf" },
        { "Low Level L/M", "Low frequency, left" }, { "Low Level R/S", "Low frequency, right" },
        { "High Level L/M", "High frequency, left" }, { "High Level R/S", "High frequency, right" },
        { "High Shelf", "High frequency, shelf" }, { "High Cut", "High cut" }, { "Output", "Output" },
    };

    for (const auto& [name, title] : titles)
    {
        Accessible a (knob (name));
        EXPECT_EQ (a.handler->getRole(), juce::AccessibilityRole::slider) << name;
        EXPECT_EQ (a.handler->getTitle(), title);
        ASSERT_NE (a.handler->getValueInterface(), nullptr);
        EXPECT_EQ (a.value().getCurrentValueAsString(), knob (name).valueText()) << name;
        EXPECT_TRUE (a.handler->getHelp().isNotEmpty()) << name;
    }

    Accessible level (knob ("Low Level L/M"));
    const auto range = level.value().getRange();
    EXPECT_EQ (range.getMinimumValue(), -5.0);
    EXPECT_EQ (range.getMaximumValue(), 5.0);
    EXPECT_EQ (range.getInterval(), 0.5);

    // The titles follow the captions into M/S.
    setPlain (processor, ParamIds::ms, 1.0f);
    facade.refresh();
    // The handler was created before the switch to M/S, so its title must be worked out when asked
    // for, not stored at creation.
    EXPECT_EQ (level.handler->getTitle(), "Low frequency, mid");
    EXPECT_EQ (Accessible (knob ("High Level R/S")).handler->getTitle(), "High frequency, side");

    for (const auto* name : { "Link", "M/S", "Bypass" })
    {
        Accessible a (lamp (name));
        EXPECT_EQ (a.handler->getRole(), juce::AccessibilityRole::toggleButton) << name;
        EXPECT_TRUE (a.handler->getCurrentState().isCheckable()) << name;
        EXPECT_EQ (a.handler->getCurrentState().isChecked(), lamp (name).isOn()) << name;
    }
    EXPECT_EQ (Accessible (lamp ("Bypass")).handler->getTitle(), "Engage");
    EXPECT_TRUE (Accessible (lamp ("Bypass")).handler->getCurrentState().isChecked()); // engaged
}

TEST_F (PanelFixture, AssistantsSetValuesAsOneGestureThroughTheParameter)
{
    Accessible level (knob ("Low Level L/M"));
    host.events.clear();

    // 2.3 lies 0.2 from 2.5 and 0.3 from 2.0, so it becomes 2.5. The next call uses a typographic
    // minus and a decimal comma, and the last one is clamped from 99 to the maximum of 5.
    level.value().setValue (2.3); // snaps to the nearest position, like the knob
    level.value().setValueAsString (panel::utf8 ("−1,5 dB"));
    level.value().setValueAsString ("-1.5"); // no change, nothing sent
    level.value().setValueAsString ("loud"); // not a value, nothing sent
    level.value().setValue (99.0);

    EXPECT_EQ (host.events, (std::vector<std::string> { "begin lowL", "lowL = 2.5", "end lowL",
                                                         "begin lowL", "lowL = -1.5", "end lowL",
                                                         "begin lowL", "lowL = 5", "end lowL" }));
    EXPECT_EQ (level.value().getCurrentValueAsString(), "+5 dB");

    Accessible shelf (knob ("High Shelf"));
    host.events.clear();
    shelf.value().setValueAsString (panel::utf8 ("2,5 kHz"));
    shelf.value().setValueAsString ("2,5"); // a choice only takes its own texts
    // A choice reaches the host as its index, here 4, and the refused text leaves no gesture
    // behind.
    EXPECT_EQ (host.events, (std::vector<std::string> { "begin highfreq", "highfreq = 4", "end highfreq" }));

    // A lamp pressed by an assistant is a click: LINK off copies the levels first.
    Accessible link (lamp ("Link"));
    host.events.clear();
    link.handler->getActions().invoke (juce::AccessibilityActionType::press);
    // Three gestures of begin, value and end: low copy, high copy, link. The size is asserted
    // first because front() and back() need a non-empty log.
    ASSERT_EQ (host.events.size(), 9u);
    EXPECT_EQ (host.events.front(), "begin lowR");
    EXPECT_EQ (host.events.back(), "end link");
}

TEST_F (PanelFixture, LinkedAndDisabledControlsSayWhyAndRefuseAssistantsToo)
{
    // Linked (the default): read-only, showing the left value, and saying it follows it.
    setPlain (processor, ParamIds::lowL, 3.0f);
    facade.refresh();
    Accessible right (knob ("Low Level R/S"));
    host.events.clear();

    EXPECT_TRUE (right.value().isReadOnly());
    EXPECT_EQ (right.value().getCurrentValueAsString(), "+3 dB");
    // The number has to agree with the text: both give the left level's 3 dB, not the knob's own 0
    // dB.
    EXPECT_DOUBLE_EQ (right.value().getCurrentValue(), 3.0);
    EXPECT_TRUE (right.handler->getDescription().startsWith ("Linked"));
    right.value().setValue (-2.0);
    right.value().setValueAsString ("0 dB");
    EXPECT_TRUE (host.events.empty());

    // Mono: the right knobs and the LINK and M/S lamps are disabled, and nothing moves them.
    processor.monoInput = true;
    facade.refresh();
    Accessible ms (lamp ("M/S"));
    EXPECT_FALSE (right.handler->getComponent().isEnabled());
    EXPECT_FALSE (ms.handler->getComponent().isEnabled());
    // Link is still on, but mono ends the following, so the knob is now read-only because it is
    // disabled. The handler made earlier has to report this without being recreated.
    EXPECT_TRUE (right.value().isReadOnly());
    EXPECT_TRUE (right.handler->getDescription().isNotEmpty());
    right.value().setValue (-2.0);
    ms.handler->getActions().invoke (juce::AccessibilityActionType::press);
    Accessible (lamp ("Link")).handler->getActions().invoke (juce::AccessibilityActionType::toggle);
    EXPECT_TRUE (host.events.empty());

    // The left knob is neither.
    Accessible left (knob ("Low Level L/M"));
    // The input is still mono here, and the left knob stays writable with nothing to explain.
    EXPECT_FALSE (left.value().isReadOnly());
    EXPECT_TRUE (left.handler->getDescription().isEmpty());
}
