/*
 * Builds the plug-in's parameter layout and converts between parameter values and their texts. The
 * frequency selectors get fixed choice texts made from the tables, while the level parameters
 * carry formatLevel and parseLevel as their conversion functions. Both directions share the same
 * conventions, a decimal comma and a typographic minus, so text that is shown can be read back.
 */
#include "Parameters.h"

#include "FrequencyTables.h"

#include <cmath>

using juce::String;

String formatDecimal (double number)
{
    auto text = String (number, 1);
    // Must run before the point becomes a comma, or the ending would never match.
    if (text.endsWith (".0"))
        text = text.dropLastCharacters (2);
    return text.replaceCharacter ('.', ',');
}

// The table must hold at least eight values, as the loop has a fixed length.
juce::StringArray makeFrequencyChoices (const double* table, bool inKilohertz, bool firstIsOut)
{
    juce::StringArray choices;
    for (int i = 0; i < 8; ++i)
    {
        if (firstIsOut && i == 0)
        {
            // Position 0 switches the filter out, so its table entry is never read.
            choices.add ("OUT");
            continue;
        }
        // For example, 7100 with inKilohertz set becomes 7.1 and reads "7,1 kHz".
        const double value = inKilohertz ? table[i] / 1000.0 : table[i];
        choices.add (formatDecimal (value) + (inKilohertz ? " kHz" : " Hz"));
    }
    return choices;
}

static const juce::juce_wchar minusSign = 0x2212;

String formatLevel (float value, int /*maximumStringLength*/)
{
    // Keeps a tiny remainder such as -0.004 from showing as a signed zero.
    if (std::abs (value) < 0.01f)
        value = 0.0f;

    const auto digits = formatDecimal (std::abs (value));
    String sign;
    if (value > 0.0f)
        sign = "+";
    else if (value < 0.0f)
        sign = String::charToString (minusSign);
    return sign + digits + " dB";
}

float parseLevel (const String& text, float limit)
{
    // Both replacements come before the filter, which would otherwise drop the typographic minus
    // and the comma: "−3 dB" would read as 3. The filter then strips units and spaces.
    const auto cleaned = text.replaceCharacter (minusSign, '-')
                             .replaceCharacter (',', '.')
                             .retainCharacters ("+-0123456789.");
    // Text without digits reads as 0, so it sets 0 dB.
    const auto value = (float) cleaned.getDoubleValue();
    // std::round rounds halves away from zero, so 0,25 reads as 0,5 and −0,25 as −0,5.
    const float snapped = std::round (value * 2.0f) * 0.5f;
    // Limiting comes last: with a limit of 5, "7,3" snaps to 7.5 and ends at 5. The limit must
    // itself be a multiple of 0.5 to keep the result on a step.
    return juce::jlimit (-limit, limit, snapped);
}

namespace
{
    // The parsing lambda captures limit by value because it outlives this call. The skew of 1
    // keeps the range linear, which the normalised values in presetValues rely on.
    std::unique_ptr<juce::AudioParameterFloat> makeLevel (const char* id, const char* name, float limit)
    {
        auto attributes = juce::AudioParameterFloatAttributes()
                              .withLabel ("dB")
                              .withStringFromValueFunction (formatLevel)
                              .withValueFromStringFunction ([limit] (const String& text) { return parseLevel (text, limit); });
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                            juce::NormalisableRange<float> (-limit, limit, 0.5f, 1.0f),
                                                            0.0f, attributes);
    }

    std::unique_ptr<juce::AudioParameterChoice> makeChoice (const char* id, const char* name,
                                                            juce::StringArray choices, int defaultIndex)
    {
        return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex);
    }

    std::unique_ptr<juce::AudioParameterBool> makeSwitch (const char* id, const char* name, bool defaultOn)
    {
        return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultOn);
    }
}

// Parameters are added in the order of ParamIds::all. The numbers ending the makeChoice calls are
// default positions, not frequencies: 0 means "OUT" for both cuts.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (makeChoice (ParamIds::lowCut, "Low Cut", makeFrequencyChoices (kLowCutHz.data(), false, true), 0));
    layout.add (makeChoice (ParamIds::lowFreq, "Low Shelf", makeFrequencyChoices (kLowShelfHz.data(), false, false), 3));
    layout.add (makeLevel (ParamIds::lowL, "Low Level L/M", kShelfLevelLimitDb));
    layout.add (makeLevel (ParamIds::lowR, "Low Level R/S", kShelfLevelLimitDb));
    layout.add (makeLevel (ParamIds::highL, "High Level L/M", kShelfLevelLimitDb));
    layout.add (makeLevel (ParamIds::highR, "High Level R/S", kShelfLevelLimitDb));
    layout.add (makeChoice (ParamIds::highFreq, "High Shelf", makeFrequencyChoices (kHighShelfHz.data(), true, false), 2));
    layout.add (makeChoice (ParamIds::highCut, "High Cut", makeFrequencyChoices (kHighCutHz.data(), true, true), 0));
    layout.add (makeSwitch (ParamIds::link, "Link", true));
    layout.add (makeSwitch (ParamIds::ms, "M/S", false));
    layout.add (makeLevel (ParamIds::output, "Output", kOutputLevelLimitDb));
    layout.add (makeSwitch (ParamIds::bypass, "Bypass", false));
    return layout;
}
