#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

// The twelve parameters, their IDs and their texts.
namespace ParamIds
{
    inline constexpr const char* lowCut = "lowcut";
    inline constexpr const char* lowFreq = "lowfreq";
    inline constexpr const char* lowL = "lowL";
    inline constexpr const char* lowR = "lowR";
    inline constexpr const char* highL = "highL";
    inline constexpr const char* highR = "highR";
    inline constexpr const char* highFreq = "highfreq";
    inline constexpr const char* highCut = "highcut";
    inline constexpr const char* link = "link";
    inline constexpr const char* ms = "ms";
    inline constexpr const char* output = "output";
    inline constexpr const char* bypass = "bypass";

    // Creation order, which is also the order a host lists them in.
    inline constexpr std::array<const char*, 12> all { lowCut, lowFreq, lowL, lowR, highL, highR,
                                                       highFreq, highCut, link, ms, output, bypass };
}

inline constexpr float kShelfLevelLimitDb = 5.0f;
inline constexpr float kOutputLevelLimitDb = 6.0f;

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// The eight choice texts of a frequency selector.
juce::StringArray makeFrequencyChoices (const double* table, bool inKilohertz, bool firstIsOut);

// One decimal at most, decimal comma, no trailing ",0": 18 -> "18", 7.1 -> "7,1".
juce::String formatDecimal (double number);

// "+2,5 dB", "−3 dB" (U+2212), "0 dB".
juce::String formatLevel (float value, int maximumStringLength);

// Reads what a user types ("+2,5", "−3 dB", "-3") and snaps it to a 0.5 dB step within ±limit.
float parseLevel (const juce::String& text, float limit);
