#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// A stepped rotary knob bound to one host parameter. Its detent positions are
// spread over a 270° arc; it writes the parameter only as host gestures and
// shows a value readout while hovered or dragged. While linked it displays a
// value supplied by its owner instead of its own and ignores every input, but
// still shows its tooltip, which says why. Assistive technologies see it as a
// slider (see createAccessibilityHandler).
class Bouton : public juce::Component,
               public juce::SettableTooltipClient
{
public:
    struct Label
    {
        int position = 0;
        juce::String text;
    };

    struct Spec
    {
        int positions = 2;
        float diameter = 50.0f;
        std::vector<Label> labels;
        std::vector<int> majorTicks;
        bool firstIsOff = false;   // position 0 means out of circuit: its label is red and smaller
        float pixelsPerStep = 10.0f;
    };

    Bouton (juce::RangedAudioParameter& parameter, Spec spec, const juce::String& helpText);
    ~Bouton() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;

    // A slider whose title is the caption the user reads on the panel, whose value
    // is the knob's value text, and which writes its parameter as one gesture, only
    // when the mouse could too.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // What a user reads on the panel for this knob ("Low frequency, left"): its title
    // for assistive technologies.
    void setAccessibleTitle (const juce::String& title);

    // Called by the owner at every poll of the link state.
    void setLinked (bool shouldBeLinked, float valueToShow);
    void setDisabled (bool shouldBeDisabled);

    bool isLinked() const noexcept { return linked; }
    float bodyDiameter() const noexcept { return diameter; }
    bool isDisabled() const noexcept { return disabled; }

    // What does not move while the value changes: the scale with its lettering
    // and the body, at the knob's present opacity. Its look depends only on the
    // spec, the size and the disabled state.
    void paintStaticLayers (juce::Graphics&) const;

    // Set by the owner while it has drawn the static layers from a picture of its
    // own, for the paint under way: paint() then draws only the pointer and the
    // readout.
    void setStaticLayersDrawnByOwner (bool drawnByOwner) noexcept { staticLayersDrawnByOwner = drawnByOwner; }

    // The areas a change repaints: the pointer at a given angle (degrees, 0 up)
    // and the value readout, each with the reach of its strokes and shadow.
    juce::Rectangle<int> pointerArea (float angleDegrees) const;
    juce::Rectangle<int> readoutArea() const;

    int currentIndex() const;
    juce::String valueText() const;

private:
    class Accessibility;

    bool takesInput() const noexcept { return ! linked && ! disabled; }
    void setFromAssistant (float newValue);
    void parameterChanged (float newValue);
    void updateTooltip();
    void updateInputState();
    float angleOf (float position) const;
    float pointerAngle() const;
    bool readoutShown() const noexcept;
    void repaintChanges();
    float valueOfIndex (int index) const;
    void paintScale (juce::Graphics&, float opacity) const;
    void paintBody (juce::Graphics&, float opacity) const;
    void paintPointer (juce::Graphics&, float opacity) const;
    void paintReadout (juce::Graphics&) const;

    juce::RangedAudioParameter& parameter;
    int positions;
    float diameter;
    std::vector<Label> labels;
    std::vector<int> majorTicks;
    bool firstIsOff;
    float pixelsPerStep;
    juce::String helpText;
    juce::String accessibleTitle;
    juce::ParameterAttachment attachment;
    float value = 0.0f;
    float rangeStart = 0.0f;
    float interval = 1.0f;
    float linkedValue = 0.0f;
    float wheelAccumulator = 0.0f;
    int dragStartIndex = 0;
    bool hovered = false, dragging = false, linked = false, disabled = false;

    // What the last repaint request asked to be shown, so that a change repaints
    // only the pointer and the readout it moves, and nothing when the picture stays.
    float shownAngle = 0.0f;
    bool shownReadout = false;
    juce::String shownReadoutText;
    bool staticLayersDrawnByOwner = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Bouton)
};
