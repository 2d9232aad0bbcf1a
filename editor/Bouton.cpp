#include "Bouton.h"

#include "Theme.h"

#include <algorithm>
#include <cmath>

using namespace quelmor::theme;

namespace
{
    const juce::String linkSuffix = juce::String (juce::CharPointer_UTF8 ("  (LINK : suit le bouton de gauche)"));
    const juce::String arrow = juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x92 "));

    juce::Point<float> polar (juce::Point<float> centre, float degrees, float radius)
    {
        const auto a = juce::degreesToRadians (degrees);
        return { centre.x + radius * std::sin (a), centre.y - radius * std::cos (a) };
    }

    void fillCircle (juce::Graphics& g, juce::Point<float> centre, float radius)
    {
        g.fillEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
    }

    void strokeCircle (juce::Graphics& g, juce::Point<float> centre, float radius, float thickness)
    {
        g.drawEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius, thickness);
    }
}

Bouton::Bouton (juce::RangedAudioParameter& p, Spec spec, const juce::String& help)
    : parameter (p),
      positions (spec.positions),
      diameter (spec.diameter),
      labels (std::move (spec.labels)),
      majorTicks (std::move (spec.majorTicks)),
      firstIsOff (spec.firstIsOff),
      pixelsPerStep (spec.pixelsPerStep),
      helpText (help),
      attachment (p, [this] (float v) { parameterChanged (v); })
{
    const auto& range = parameter.getNormalisableRange();
    rangeStart = range.start;
    interval = range.interval > 0.0f ? range.interval : 1.0f;

    attachment.sendInitialUpdate();
    setTitle (parameter.getName (40));
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    shownAngle = pointerAngle();
}

Bouton::~Bouton() = default;

void Bouton::parameterChanged (float newValue)
{
    value = newValue;
    updateTooltip();
    repaintChanges();

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

void Bouton::setLinked (bool shouldBeLinked, float valueToShow)
{
    const auto changed = shouldBeLinked != linked || (shouldBeLinked && valueToShow != linkedValue);
    linked = shouldBeLinked;
    linkedValue = valueToShow;
    updateInputState();

    if (changed)
    {
        updateTooltip();
        repaintChanges();

        if (auto* handler = getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
    }
}

void Bouton::setDisabled (bool shouldBeDisabled)
{
    disabled = shouldBeDisabled;
    updateInputState();

    // The whole look changes: everything is repainted.
    shownAngle = pointerAngle();
    shownReadout = readoutShown();
    shownReadoutText = shownReadout ? valueText() : juce::String();
    repaint();
}

// A linked or disabled knob still lies under the mouse, so that its tooltip can
// say why it does not move; it refuses the input itself. Only a disabled one is
// reported as disabled: a linked knob is in use, just not by its own hand.
void Bouton::updateInputState()
{
    setEnabled (! disabled);
    setMouseCursor (takesInput() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

int Bouton::currentIndex() const
{
    const auto index = (int) std::nearbyint ((value - rangeStart) / interval);
    return juce::jlimit (0, positions - 1, index);
}

float Bouton::valueOfIndex (int index) const
{
    return rangeStart + (float) index * interval;
}

juce::String Bouton::valueText() const
{
    const auto shown = linked ? linkedValue : value;
    return parameter.getText (parameter.convertTo0to1 (shown), 16);
}

void Bouton::updateTooltip()
{
    setTooltip (helpText + "\n" + arrow + valueText() + (linked ? linkSuffix : juce::String()));
}

float Bouton::angleOf (float position) const
{
    return position * 270.0f / (float) (positions - 1) - 135.0f;
}

// Linked, the pointer shows the supplied value as it is, even between detents.
float Bouton::pointerAngle() const
{
    const auto position = linked ? juce::jlimit (0.0f, (float) (positions - 1), (linkedValue - rangeStart) / interval)
                                 : (float) currentIndex();
    return angleOf (position);
}

// Under the mouse a linked knob shows only its tooltip, which names the link:
// the readout belongs to a knob that can be turned.
bool Bouton::readoutShown() const noexcept
{
    return (dragging || (hovered && ! linked)) && ! disabled;
}

juce::Rectangle<int> Bouton::pointerArea (float angleDegrees) const
{
    const auto centre = getLocalBounds().toFloat().getCentre();
    const auto r = diameter / 2.0f;

    // Half the widest stroke (4 px) around the line from 0.22 r to 0.97 r, with a
    // pixel more for anti-aliasing and the highlight's offset.
    return juce::Rectangle<float> (polar (centre, angleDegrees, 0.22f * r), polar (centre, angleDegrees, 0.97f * r))
        .expanded (3.0f)
        .getSmallestIntegerContainer();
}

juce::Rectangle<int> Bouton::readoutArea() const
{
    const auto centre = getLocalBounds().toFloat().getCentre();
    return juce::Rectangle<float> (centre.x - 31.0f, centre.y + diameter / 2.0f + 8.5f, 62.0f, 17.0f)
        .expanded (1.5f)
        .getSmallestIntegerContainer();
}

// Repaints what the present state shows differently from what was last asked
// for: the pointer's old and new places, and the readout when it appears,
// disappears or changes its text. Nothing when the picture stays the same, as
// for a value that the host repeats or one that stays on the same detent.
// The window gathers these requests and paints them at its next refresh of the
// display (the framework's vertical-blank timer), so automation that changes a
// value every block costs at most one small paint per displayed frame.
void Bouton::repaintChanges()
{
    const auto angle = pointerAngle();
    const auto readout = readoutShown();
    const auto text = readout ? valueText() : juce::String();

    juce::Rectangle<int> dirty;

    if (angle != shownAngle)
        dirty = pointerArea (shownAngle).getUnion (pointerArea (angle));

    if (readout != shownReadout || text != shownReadoutText)
        dirty = dirty.getUnion (readoutArea());

    shownAngle = angle;
    shownReadout = readout;
    shownReadoutText = text;

    if (! dirty.isEmpty())
        repaint (dirty);
}

//==============================================================================
bool Bouton::hitTest (int x, int y)
{
    // The scale ring belongs to the target, the corners of the box do not.
    const auto centre = getLocalBounds().toFloat().getCentre();
    return centre.getDistanceFrom ({ (float) x, (float) y }) < diameter / 2.0f + 8.0f;
}

void Bouton::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaintChanges();
}

void Bouton::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaintChanges();
}

void Bouton::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() || ! takesInput())
        return;

    dragging = true;
    dragStartIndex = currentIndex();
    attachment.beginGesture();
    repaintChanges();
}

void Bouton::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;

    // Right and up raise the value, left and down lower it; the two add up.
    // Recomputed from the press point each time, so overshooting an end costs
    // nothing on the way back.
    const auto travel = (float) (e.getDistanceFromDragStartX() - e.getDistanceFromDragStartY());
    const auto steps = (int) (travel / pixelsPerStep);
    const auto index = juce::jlimit (0, positions - 1, dragStartIndex + steps);

    if (index != currentIndex())
        attachment.setValueAsPartOfGesture (valueOfIndex (index));
}

void Bouton::mouseUp (const juce::MouseEvent&)
{
    if (! dragging)
        return;

    dragging = false;
    attachment.endGesture();
    repaintChanges();
}

void Bouton::mouseDoubleClick (const juce::MouseEvent&)
{
    if (! takesInput())
        return;

    const auto normalisedDefault = juce::jlimit (0.0f, 1.0f, parameter.getDefaultValue());
    attachment.setValueAsCompleteGesture (parameter.convertFrom0to1 (normalisedDefault));
}

void Bouton::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Passed on, as if the knob were not there.
    if (! takesInput())
    {
        juce::Component::mouseWheelMove (e, wheel);
        return;
    }

    wheelAccumulator += wheel.deltaX + (wheel.isReversed ? -wheel.deltaY : wheel.deltaY);

    if (std::abs (wheelAccumulator) < 0.11f)
        return;

    // One wheel movement moves at most one position, however large it is.
    const auto step = wheelAccumulator > 0.0f ? 1 : -1;
    const auto index = juce::jlimit (0, positions - 1, currentIndex() + step);
    wheelAccumulator = 0.0f;

    if (index != currentIndex())
        attachment.setValueAsCompleteGesture (valueOfIndex (index));
}

//==============================================================================
void Bouton::paint (juce::Graphics& g)
{
    if (! staticLayersDrawnByOwner)
        paintStaticLayers (g);

    paintPointer (g, disabled ? 0.35f : 1.0f);

    if (readoutShown())
        paintReadout (g);
}

void Bouton::paintStaticLayers (juce::Graphics& g) const
{
    const auto opacity = disabled ? 0.35f : 1.0f;

    paintScale (g, opacity);
    paintBody (g, opacity);
}

void Bouton::paintScale (juce::Graphics& g, float opacity) const
{
    const auto centre = getLocalBounds().toFloat().getCentre();
    const auto r = diameter / 2.0f;

    for (int p = 0; p < positions; ++p)
    {
        const auto major = std::find (majorTicks.begin(), majorTicks.end(), p) != majorTicks.end();
        const auto angle = angleOf ((float) p);
        g.setColour (textPrimary.withAlpha ((major ? 0.95f : 0.7f) * opacity));
        g.drawLine ({ polar (centre, angle, r + 4.0f), polar (centre, angle, r + (major ? 11.0f : 8.0f)) },
                    major ? 1.6f : 1.1f);
    }

    for (const auto& label : labels)
    {
        const auto special = firstIsOff && label.position == 0;
        const auto font = dinAlternate (special ? 10.5f : 11.0f);
        const auto angle = juce::degreesToRadians (angleOf ((float) label.position));

        // Labels on the sides sit further out, by half their width.
        const auto textWidth = font.getStringWidthFloat (label.text);
        const auto distance = r + 13.0f + std::abs (std::sin (angle)) * textWidth / 2.0f
                              + std::abs (std::cos (angle)) * 5.0f;
        const juce::Rectangle<float> box (centre.x + distance * std::sin (angle) - 22.0f,
                                          centre.y - distance * std::cos (angle) - 6.5f, 44.0f, 13.0f);

        g.setFont (font);
        g.setColour (juce::Colour (0x8C000000));
        g.drawText (label.text, box.translated (0.0f, 0.8f), juce::Justification::centred, false);
        g.setColour ((special ? alert : textPrimary).withAlpha (opacity));
        g.drawText (label.text, box, juce::Justification::centred, false);
    }
}

void Bouton::paintBody (juce::Graphics& g, float opacity) const
{
    const auto centre = getLocalBounds().toFloat().getCentre();
    const auto cx = centre.x, cy = centre.y;
    const auto r = diameter / 2.0f;

    for (int k = 4; k >= 1; --k)
    {
        g.setColour (black.withAlpha (0.13f * opacity));
        fillCircle (g, { cx, cy + 3.2f }, r + 1.3f * (float) k);
    }

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF3C3C40), cx - r, cy - r,
                                             juce::Colour (0xFF060607), cx + 0.7f * r, cy + r, false));
    g.setOpacity (opacity);
    fillCircle (g, centre, r);
    g.setOpacity (1.0f);

    for (int i = 0; i < 72; ++i)
    {
        const auto angle = 5.0f * (float) i;
        g.setColour (i % 2 != 0 ? black.withAlpha (0.45f * opacity) : white.withAlpha (0.07f * opacity));
        g.drawLine ({ polar (centre, angle, 0.84f * r), polar (centre, angle, r - 0.5f) }, 1.1f);
    }

    g.setColour (black.withAlpha (0.9f * opacity));
    strokeCircle (g, centre, r, 1.0f);

    const auto s = 0.8f * r;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF35353A), cx - s, cy - s,
                                             juce::Colour (0xFF0B0B0D), cx + 0.6f * s, cy + s, false));
    g.setOpacity (opacity);
    fillCircle (g, centre, s);
    g.setOpacity (1.0f);
    g.setColour (black.withAlpha (0.8f * opacity));
    strokeCircle (g, centre, s, 1.0f);

    const auto c = 0.66f * r;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF2A2A2E), cx, cy - c,
                                             juce::Colour (0xFF121214), cx, cy + c, false));
    g.setOpacity (opacity);
    fillCircle (g, centre, c);
    g.setOpacity (1.0f);

    const juce::Point<float> sheenCentre (cx - 0.35f * c, cy - 0.55f * c);
    g.setGradientFill (juce::ColourGradient (white.withAlpha (0.16f * opacity), sheenCentre,
                                             white.withAlpha (0.0f), sheenCentre.translated (0.9f * c, 0.0f), true));
    fillCircle (g, centre, c);

    g.setColour (white.withAlpha (0.1f * opacity));
    strokeCircle (g, centre.translated (0.0f, -0.5f), c, 0.8f);
}

void Bouton::paintPointer (juce::Graphics& g, float opacity) const
{
    const auto centre = getLocalBounds().toFloat().getCentre();
    const auto r = diameter / 2.0f;

    const auto angle = pointerAngle();

    const auto inner = polar (centre, angle, 0.22f * r);
    const auto outer = polar (centre, angle, 0.97f * r);
    g.setColour (black.withAlpha (0.7f * opacity));
    g.drawLine ({ inner, outer }, 4.0f);
    g.setColour (accent.withAlpha (opacity));
    g.drawLine ({ inner, outer }, 2.4f);

    const juce::Point<float> highlightOffset (-0.3f, -0.4f);
    g.setColour (accentLight.withAlpha (0.55f * opacity));
    g.drawLine ({ inner + highlightOffset, polar (centre, angle, 0.64f * r) + highlightOffset }, 0.8f);
}

void Bouton::paintReadout (juce::Graphics& g) const
{
    const auto centre = getLocalBounds().toFloat().getCentre();
    const juce::Rectangle<float> box (centre.x - 31.0f, centre.y + diameter / 2.0f + 8.5f, 62.0f, 17.0f);

    g.setColour (juce::Colour (0xE0070708));
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (accent.withAlpha ((juce::uint8) 0x80));
    g.drawRoundedRectangle (box, 4.0f, 0.8f);
    drawShadowedText (g, valueText(), box, accentLight, dinAlternate (12.0f), juce::Justification::centred, 0.55f);
}

//==============================================================================
void Bouton::setAccessibleTitle (const juce::String& title)
{
    if (accessibleTitle == title)
        return;

    accessibleTitle = title;

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
}

// The same rules as the mouse: nothing while linked or disabled, otherwise the
// nearest position, written as one complete gesture, and only if it moves.
void Bouton::setFromAssistant (float newValue)
{
    if (! takesInput() || ! std::isfinite (newValue))
        return;

    const auto index = juce::jlimit (0, positions - 1, (int) std::nearbyint ((newValue - rangeStart) / interval));

    if (index != currentIndex())
        attachment.setValueAsCompleteGesture (valueOfIndex (index));
}

class Bouton::Accessibility : public juce::AccessibilityHandler
{
public:
    explicit Accessibility (Bouton& b)
        : juce::AccessibilityHandler (b, juce::AccessibilityRole::slider, {}, { std::make_unique<Value> (b) }),
          knob (b)
    {
    }

    juce::String getTitle() const override
    {
        return knob.accessibleTitle.isNotEmpty() ? knob.accessibleTitle : knob.getTitle();
    }

    juce::String getDescription() const override
    {
        if (knob.disabled)
            return "Unavailable on a mono track";
        if (knob.linked)
            return "Linked: follows the left (or mid) knob";
        return {};
    }

    juce::String getHelp() const override { return knob.helpText; }

private:
    class Value : public juce::AccessibilityValueInterface
    {
    public:
        explicit Value (Bouton& b) : knob (b) {}

        bool isReadOnly() const override { return ! knob.takesInput(); }
        double getCurrentValue() const override { return knob.linked ? knob.linkedValue : knob.value; }
        juce::String getCurrentValueAsString() const override { return knob.valueText(); }
        void setValue (double newValue) override { knob.setFromAssistant ((float) newValue); }

        // Accepts the texts the knob shows ("+2,5 dB", "4,8 kHz", "OUT") and, for the
        // levels, whatever the parameter's own reader understands ("2.5"). Anything
        // else changes nothing.
        void setValueAsString (const juce::String& text) override
        {
            for (int i = 0; i < knob.positions; ++i)
            {
                const auto v = knob.valueOfIndex (i);
                if (knob.parameter.getText (knob.parameter.convertTo0to1 (v), 16).equalsIgnoreCase (text.trim()))
                    return knob.setFromAssistant (v);
            }

            if (dynamic_cast<juce::AudioParameterFloat*> (&knob.parameter) != nullptr && text.containsAnyOf ("0123456789"))
                knob.setFromAssistant (knob.parameter.convertFrom0to1 (knob.parameter.getValueForText (text.trim())));
        }

        AccessibleValueRange getRange() const override
        {
            const auto top = knob.valueOfIndex (knob.positions - 1);
            return { { (double) knob.rangeStart, (double) top }, (double) knob.interval };
        }

    private:
        Bouton& knob;
    };

    Bouton& knob;
};

std::unique_ptr<juce::AccessibilityHandler> Bouton::createAccessibilityHandler()
{
    return std::make_unique<Accessibility> (*this);
}
