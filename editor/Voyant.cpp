/*
 * Draws a lamp button bound to one parameter and exposes it to assistive technology. Mouse clicks
 * and accessibility actions both go through toggle(), which writes to the parameter; the
 * attachment then calls parameterChanged(), which updates the lit state and repaints. The
 * displayed state therefore follows the parameter, whoever changed it. Being disabled blocks
 * toggling and dims the drawing but does not stop these updates.
 */
#include "Voyant.h"

#include "Theme.h"

using namespace quelmor::theme;

namespace
{
    struct LampColours
    {
        juce::Colour base;
        // Distance from the bezel to the lens on each side, so it counts twice in the lens's size.
        float lensInset;
    };

    // Inverted lamps (ENGAGE) are red with a deeper lens; the others amber.
    LampColours coloursFor (bool inverted)
    {
        return inverted ? LampColours { juce::Colour (0xFFFF3B24), 5.0f }
                        : LampColours { juce::Colour (0xFFFF8F45), 3.5f };
    }
}

Voyant::Voyant (juce::RangedAudioParameter& parameter, bool invertedLamp, const juce::String& helpText)
    : inverted (invertedLamp),
      attachment (parameter, [this] (float v) { parameterChanged (v); })
{
    setTooltip (helpText);
    // Runs parameterChanged() at once, so the lamp starts in the parameter's state. That callback
    // reads the inverted flag, which must already be set.
    attachment.sendInitialUpdate();
    setTitle (parameter.getName (40));
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

Voyant::~Voyant() = default;

void Voyant::parameterChanged (float newValue)
{
    // An inverted lamp is lit at 0 and dark at 1. A value of exactly 0.5 leaves either kind dark.
    on = inverted ? newValue < 0.5f : newValue > 0.5f;
    repaint();

    // There may be no handler, for instance before the component is on screen, hence the null
    // test.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

// A disabled lamp stays under the mouse, so its tooltip still shows; it refuses the clicks itself.
void Voyant::setDisabled (bool shouldBeDisabled)
{
    disabled = shouldBeDisabled;
    setEnabled (! disabled);
    setMouseCursor (disabled ? juce::MouseCursor::NormalCursor : juce::MouseCursor::PointingHandCursor);
    repaint();
}

void Voyant::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
        toggle();
}

void Voyant::toggle()
{
    // Checked here rather than in mouseDown() so that the accessibility actions are refused too.
    if (disabled)
        return;

    // The listener gets the state being asked for, before the parameter is written. The value sent
    // depends on the lamp's kind: a dark normal lamp sends 1 and a dark inverted one sends 0, and
    // both light up.
    if (onClick)
        onClick (! on);

    // The lamp itself changes only when the parameter reports back.
    attachment.setValueAsCompleteGesture (inverted == on ? 1.0f : 0.0f);
}

void Voyant::paint (juce::Graphics& g)
{
    const auto colours = coloursFor (inverted);
    const auto opacity = disabled ? 0.35f : 1.0f;
    const auto lit = on && ! disabled;

    // The bezel keeps a 3 px margin on all sides. The lower limits stop a very small component
    // from producing negative sizes: a width of 4 gives 0, not -2.
    const auto w = juce::jmax (0.0f, (float) getWidth() - 6.0f);
    const auto h = juce::jmax (0.0f, (float) getHeight() - 6.0f);
    const juce::Rectangle<float> bezel (3.0f, 3.0f, w, h);
    const auto inset = colours.lensInset;
    // For a component 40 px wide the bezel is 34 px, and the lens is 24 px with an inset of 5 or
    // 27 px with 3.5.
    const juce::Rectangle<float> lens (3.0f + inset, 3.0f + inset,
                                       juce::jmax (0.0f, w - 2.0f * inset), juce::jmax (0.0f, h - 2.0f * inset));

    if (lit)
    {
        // Three overlapping layers make a soft halo around the bezel.
        for (int k = 3; k >= 1; --k)
        {
            const auto e = 2.2f * (float) k;
            g.setColour (colours.base.withAlpha ((juce::uint8) 0x12));
            g.fillRoundedRectangle (3.0f - e, 3.0f - e, juce::jmax (0.0f, w + 2.0f * e), juce::jmax (0.0f, h + 2.0f * e),
                                    (float) k + 5.0f);
        }
    }

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF3B3C40), 3.0f, 3.0f,
                                             juce::Colour (0xFF0B0B0D), 3.0f + w, 3.0f + h, false));
    // Opacity is applied to the gradient as a whole and then put back; the plain colours below
    // carry it in their own alpha.
    g.setOpacity (opacity);
    g.fillRoundedRectangle (bezel, 4.0f);
    g.setOpacity (1.0f);
    g.setColour (black.withAlpha (0.8f * opacity));
    g.drawRoundedRectangle (bezel, 4.0f, 1.0f);

    // The lit gradient is radial, with its bright centre 15 % of the lens height above the middle.
    // It needs no opacity factor, because a disabled lamp is never lit.
    if (lit)
        g.setGradientFill (juce::ColourGradient (colours.base.brighter (0.9f),
                                                 lens.getCentreX(), lens.getCentreY() - 0.15f * lens.getHeight(),
                                                 colours.base.darker (0.35f), lens.getX(), lens.getBottom(), true));
    else
        g.setColour (colours.base.darker (2.6f).withAlpha (opacity));

    g.fillRoundedRectangle (lens, 2.5f);

    // The gloss follows the lamp's state even while disabled.
    g.setColour (white.withAlpha ((on ? 0.35f : 0.12f) * opacity));
    // The gloss covers the upper part of the lens: 20 px of height give 0.38 x 20 - 2 = 5.6 px.
    // The inner limit and the outer one keep the height from going negative.
    g.fillRoundedRectangle (lens.getX() + 1.5f, lens.getY() + 1.0f, juce::jmax (0.0f, lens.getWidth() - 3.0f),
                            juce::jmax (0.0f, juce::jmax (0.0f, 0.38f * lens.getHeight()) - 2.0f), 2.0f);

    g.setColour (black.withAlpha (0.6f * opacity));
    g.drawRoundedRectangle (lens, 2.5f, 0.8f);
}

//==============================================================================
void Voyant::setAccessibleTitle (const juce::String& title)
{
    if (accessibleTitle == title)
        return;

    // Stored before the notification, since a screen reader may ask for the title in response and
    // getTitle() reads this field.
    accessibleTitle = title;

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
}

class Voyant::Accessibility : public juce::AccessibilityHandler
{
public:
    // Press and toggle do the same as a click, including onClick and the complete parameter
    // gesture. The lambdas hold a reference to the lamp, which is sound because the component owns
    // its handler.
    explicit Accessibility (Voyant& v)
        : juce::AccessibilityHandler (v, juce::AccessibilityRole::toggleButton,
                                      juce::AccessibilityActions()
                                          .addAction (juce::AccessibilityActionType::press, [&v] { v.toggle(); })
                                          .addAction (juce::AccessibilityActionType::toggle, [&v] { v.toggle(); })),
          lamp (v)
    {
    }

    // An empty accessible title falls back to the component's title, which the constructor takes
    // from the parameter's name.
    juce::String getTitle() const override { return lamp.accessibleTitle.isNotEmpty() ? lamp.accessibleTitle : lamp.getTitle(); }
    juce::String getHelp() const override { return lamp.getTooltip(); }
    // The wording assumes that a mono track is the reason for disabling; disabling the lamp for
    // another cause would need another text.
    juce::String getDescription() const override { return lamp.disabled ? "Unavailable on a mono track" : juce::String(); }

    juce::AccessibleState getCurrentState() const override
    {
        // Starts from the base state to keep what the framework reports, such as focus. A dark
        // lamp stays checkable, so it is announced as off rather than as having no state.
        const auto state = juce::AccessibilityHandler::getCurrentState().withCheckable();
        return lamp.on ? state.withChecked() : state;
    }

private:
    Voyant& lamp;
};

std::unique_ptr<juce::AccessibilityHandler> Voyant::createAccessibilityHandler()
{
    return std::make_unique<Accessibility> (*this);
}
