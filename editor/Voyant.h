#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// An illuminated push-button bound to a boolean host parameter. A press
// toggles the parameter as one complete gesture. An inverted lamp is lit
// while its parameter is off and glows red; the others glow amber.
class Voyant : public juce::Component,
               public juce::SettableTooltipClient
{
public:
    Voyant (juce::RangedAudioParameter& parameter, bool inverted, const juce::String& helpText);
    ~Voyant() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    void setDisabled (bool shouldBeDisabled);

    bool isOn() const noexcept { return on; }
    bool isDisabled() const noexcept { return disabled; }

    // Called on a click with the lit state the click asks for, before the
    // parameter is written.
    std::function<void (bool)> onClick;

private:
    void parameterChanged (float newValue);

    bool on = false;
    bool inverted;
    bool disabled = false;
    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Voyant)
};
