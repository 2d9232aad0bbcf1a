/*
 * Pins down what a user and a host see of the parameters: the texts shown and typed, then the ids,
 * order, names, defaults and ranges of the set a processor publishes. The text functions are
 * called directly with tables of cases, while the parameter tests build a TalvoProcessor and read
 * its parameter tree. The two halves meet in the last test, which sends typed text through a
 * parameter object and expects the level parser's limiting. Parameters are looked up by id in most
 * places, but their position is checked too, since the order is part of what a host sees.
 */
#include "Parameters.h"
#include "TalvoProcessor.h"

#include <gtest/gtest.h>

namespace
{
// The formatter writes the true minus sign U+2212, not the ASCII hyphen, so expected texts are
// built with it. The parser has to accept both.
const juce::String minus = juce::String::charToString (0x2212);

TEST (TextFunctions, FormatDecimal)
{
    const std::pair<double, const char*> cases[] = { { 18, "18" }, { 7.1, "7,1" }, { 0.5, "0,5" }, { 12.6, "12,6" }, { 0, "0" } };
    for (const auto& [value, text] : cases)
        EXPECT_EQ (formatDecimal (value), juce::String (text)) << value;
}

TEST (TextFunctions, FormatLevel)
{
    // Values that round to zero must lose their sign as well: 0.004 and -0.004 both read "0 dB",
    // never "+0 dB".
    const std::pair<float, juce::String> cases[] = {
        { 0.0f, "0 dB" }, { 0.004f, "0 dB" }, { -0.004f, "0 dB" }, { 0.5f, "+0,5 dB" },
        { -0.5f, minus + "0,5 dB" }, { 5.0f, "+5 dB" }, { -6.0f, minus + "6 dB" }, { 2.5f, "+2,5 dB" },
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ (formatLevel (value, 10), text) << value;
}

TEST (TextFunctions, ParseLevel)
{
    struct Case { juce::String text; float limit, expected; };
    // Parsing rounds to half decibels, then limits: 1,26 is 2.52 steps, rounds to 3 and gives 1.5,
    // while 1,24 is 2.48 steps and gives 1.0. Ties go away from zero on both sides, so 0,25 gives
    // 0.5 and -0,25 gives -0.5. Text without a number counts as 0 dB, and a point works like a
    // comma.
    const Case cases[] = {
        { "+2,5 dB", 5, 2.5f }, { minus + "3", 5, -3.0f }, { "-3", 5, -3.0f }, { "1,26", 5, 1.5f },
        { "1,24", 5, 1.0f }, { "0,25", 5, 0.5f }, { "-0,25", 5, -0.5f }, { "abc", 5, 0.0f }, { "", 5, 0.0f },
        { "9", 5, 5.0f }, { "-9", 5, -5.0f }, { "9", 6, 6.0f }, { minus + "2,5 dB", 5, -2.5f }, { "2.5", 5, 2.5f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseLevel (c.text, c.limit), c.expected) << c.text << " limit " << c.limit;
}

TEST (TextFunctions, FormatThenParseIsIdentityOnEverySetting)
{
    // Steps -12 to 12 are -6 to +6 dB, the widest level range in use. Halves are exact in a float,
    // so the comparison can be exact too.
    for (int step = -12; step <= 12; ++step)
    {
        const float value = (float) step * 0.5f;
        EXPECT_EQ (parseLevel (formatLevel (value, 0), 6.0f), value);
    }
}

TEST (FrequencyChoices, Texts)
{
    auto* processor = new TalvoProcessor();
    std::unique_ptr<TalvoProcessor> owner (processor);
    const std::pair<const char*, juce::StringArray> expected[] = {
        { "lowcut", { "OUT", "12 Hz", "18 Hz", "24 Hz", "30 Hz", "36 Hz", "43 Hz", "54 Hz" } },
        { "lowfreq", { "74 Hz", "84 Hz", "98 Hz", "116 Hz", "131 Hz", "166 Hz", "230 Hz", "361 Hz" } },
        { "highfreq", { "18 kHz", "7,1 kHz", "4,8 kHz", "3,4 kHz", "2,5 kHz", "2,1 kHz", "1,8 kHz", "1,6 kHz" } },
        { "highcut", { "OUT", "70 kHz", "28 kHz", "18 kHz", "12,6 kHz", "11,1 kHz", "9 kHz", "7,5 kHz" } },
    };
    for (const auto& [id, choices] : expected)
    {
        // The cast gives null for a missing id as well as for a parameter of another type, so the
        // assertion covers both before the pointer is used.
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor->apvts.getParameter (id));
        ASSERT_NE (choice, nullptr) << id;
        EXPECT_EQ (choice->choices, choices) << id;
    }
}

TEST (ParameterSet, OrderNamesAndDefaults)
{
    TalvoProcessor processor;
    struct Expected { const char* id; const char* name; float rawDefault; juce::String text; };
    // rawDefault is the plain value, not the normalised one: for a choice it is the index, so 3
    // for "lowfreq" means the fourth entry, "116 Hz".
    const Expected expected[] = {
        { "lowcut", "Low Cut", 0, "OUT" }, { "lowfreq", "Low Shelf", 3, "116 Hz" },
        { "lowL", "Low Level L/M", 0, "0 dB" }, { "lowR", "Low Level R/S", 0, "0 dB" },
        { "highL", "High Level L/M", 0, "0 dB" }, { "highR", "High Level R/S", 0, "0 dB" },
        { "highfreq", "High Shelf", 2, "4,8 kHz" }, { "highcut", "High Cut", 0, "OUT" },
        { "link", "Link", 1, "On" }, { "ms", "M/S", 0, "Off" }, { "output", "Output", 0, "0 dB" },
        { "bypass", "Bypass", 0, "Off" },
    };
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 12);
    for (int i = 0; i < 12; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->paramID, juce::String (expected[i].id));
        EXPECT_EQ (p->getName (100), juce::String (expected[i].name));
        EXPECT_EQ (processor.apvts.getRawParameterValue (expected[i].id)->load(), expected[i].rawDefault) << expected[i].id;
        EXPECT_EQ (p->getCurrentValueAsText(), expected[i].text) << expected[i].id;
        EXPECT_EQ (p->getVersionHint(), 1);
    }
    // Compares pointers: the bypass the host is given must be the very object in the tree, or the
    // two could disagree.
    EXPECT_EQ (processor.getBypassParameter(), processor.apvts.getParameter ("bypass"));
}

TEST (ParameterSet, LevelRangesAndLabels)
{
    TalvoProcessor processor;
    // Four levels stop at 5 dB and the output at 6, so a limit shared by mistake shows up in the
    // typed "99" below.
    const std::pair<const char*, float> levels[] = { { "lowL", 5 }, { "lowR", 5 }, { "highL", 5 }, { "highR", 5 }, { "output", 6 } };
    for (const auto& [id, limit] : levels)
    {
        auto* p = processor.apvts.getParameter (id);
        const auto& range = p->getNormalisableRange();
        EXPECT_EQ (range.start, -limit) << id;
        EXPECT_EQ (range.end, limit) << id;
        EXPECT_EQ (range.interval, 0.5f) << id;
        EXPECT_EQ (range.skew, 1.0f) << id;
        EXPECT_EQ (p->getLabel(), juce::String ("dB")) << id;
        // Typed text goes through the level parser with this parameter's own limit.
        EXPECT_EQ (p->convertFrom0to1 (p->getValueForText ("99")), limit) << id;
    }
}
} // namespace
