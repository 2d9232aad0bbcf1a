#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// An illuminated push-button bound to a boolean host parameter. A press
// toggles the parameter as one complete gesture. An inverted lamp is lit
// while its parameter is off and glows red; the others glow amber. A disabled
// lamp refuses clicks but still shows its tooltip. Assistive technologies see a
// toggle button.
class Voyant : public juce::Component,
               public juce::SettableTooltipClient
{
public:
    Voyant (juce::RangedAudioParameter& parameter, bool inverted, const juce::String& helpText);
    ~Voyant() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // A toggle button with the lamp's lit state; pressing it is a click.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // What a user reads on the panel under this lamp ("Link"): its title for
    // assistive technologies.
    void setAccessibleTitle (const juce::String& title);

    void setDisabled (bool shouldBeDisabled);

    bool isOn() const noexcept { return on; }
    bool isDisabled() const noexcept { return disabled; }

    // Called on a click with the lit state the click asks for, before the
    // parameter is written.
    std::function<void (bool)> onClick;

private:
    class Accessibility;

    void parameterChanged (float newValue);
    void toggle();

    bool on = false;
    bool inverted;
    bool disabled = false;
    juce::String accessibleTitle;
    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Voyant)
};
