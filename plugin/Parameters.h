#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ParameterIds.h"

// The parameter layout and the parameters' texts.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// The eight choice texts of a frequency selector.
juce::StringArray makeFrequencyChoices (const double* table, bool inKilohertz, bool firstIsOut);

// One decimal at most, decimal comma, no trailing ",0": 18 -> "18", 7.1 -> "7,1".
juce::String formatDecimal (double number);

// "+2,5 dB", "−3 dB" (U+2212), "0 dB".
juce::String formatLevel (float value, int maximumStringLength);

// Reads what a user types ("+2,5", "−3 dB", "-3") and snaps it to a 0.5 dB step within ±limit.
float parseLevel (const juce::String& text, float limit);
