#include "StateSanitiser.h"

#include "StateText.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr uint32_t kStateMagic = 0x21324356; // "VC2!" read as little-endian

    // What a restored "value" means: a usable number, a number beyond every double (to
    // be limited like any other out-of-range value), or nothing usable at all.
    struct StateNumber
    {
        enum Kind { unusable, finite, beyondRange } kind = unusable;
        bool negative = false;
        double value = 0.0;
    };

    StateNumber readStateNumber (const juce::var& value)
    {
        if (value.isDouble() || value.isInt() || value.isInt64() || value.isBool())
        {
            const auto v = (double) value;
            return std::isfinite (v) ? StateNumber { StateNumber::finite, v < 0, v } : StateNumber {};
        }

        // sign, digits with at most one point, optional exponent: nothing else
        const auto text = value.toString().trim();
        auto p = text.getCharPointer();
        auto digitsFrom = [&p] (bool& nonZero)
        {
            int count = 0;
            for (; juce::CharacterFunctions::isDigit (*p); ++p, ++count)
                nonZero = nonZero || *p != '0';
            return count;
        };

        StateNumber number;
        number.negative = *p == '-';
        if (*p == '+' || *p == '-')
            ++p;
        bool mantissaNonZero = false;
        int mantissaDigits = digitsFrom (mantissaNonZero);
        if (*p == '.')
        {
            ++p;
            mantissaDigits += digitsFrom (mantissaNonZero);
        }
        if (mantissaDigits == 0)
            return {};

        bool hugeExponent = false, negativeExponent = false;
        if (*p == 'e' || *p == 'E')
        {
            ++p;
            negativeExponent = *p == '-';
            if (*p == '+' || *p == '-')
                ++p;
            while (*p == '0' && juce::CharacterFunctions::isDigit (p[1]))
                ++p;
            bool unused = false;
            const int exponentDigits = digitsFrom (unused);
            if (exponentDigits == 0)
                return {};
            // The framework's number reader overflows an int on exponents of ten digits;
            // five are already far beyond any double, whatever the mantissa.
            hugeExponent = exponentDigits > 4;
        }
        if (! p.isEmpty())
            return {};

        if (hugeExponent)
        {
            if (negativeExponent || ! mantissaNonZero)
                return { StateNumber::finite, number.negative, 0.0 };
            return { StateNumber::beyondRange, number.negative, 0.0 };
        }

        const auto v = text.getDoubleValue();
        if (std::isinf (v))
            return { StateNumber::beyondRange, v < 0, 0.0 };
        return { StateNumber::finite, v < 0, v };
    }
}

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != kStateMagic)
        return nullptr;

    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return nullptr;

    const int textBytes = juce::jmin (sizeInBytes - 8, length);
    if (checkStateText (bytes + 8, (size_t) textBytes) != StateTextCheck::accepted)
        return nullptr;

    return juce::parseXML (juce::String::fromUTF8 (bytes + 8, textBytes));
}

juce::ValueTree readStateTree (const void* data, int sizeInBytes, juce::AudioProcessorValueTreeState& apvts)
{
    auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()))
        return {};

    auto restored = restoredStateTree (*xml, apvts);

    // Written the way a save writes it, references escaped again, the text must pass
    // with room to spare for the values and the version a save adds.
    juce::MemoryOutputStream written (std::min ((size_t) sizeInBytes, stateLimits::maxBytes) + 4096);
    if (auto again = restored.createXml())
        again->writeTo (written, juce::XmlElement::TextFormat().singleLine());
    constexpr StateTextHeadroom headroom { 1024, 16, 1 };
    if (checkStateText (static_cast<const char*> (written.getData()), written.getDataSize(), headroom) != StateTextCheck::accepted)
        return {};

    return restored;
}

juce::ValueTree restoredStateTree (const juce::XmlElement& xml, juce::AudioProcessorValueTreeState& apvts)
{
    auto restored = juce::ValueTree::fromXml (xml);

    // The root tag is matched ignoring case; the tree keeps ours, so the next save
    // writes it as we always do.
    if (restored.getType() != apvts.state.getType())
    {
        juce::ValueTree renamed (apvts.state.getType());
        renamed.copyPropertiesAndChildrenFrom (restored, nullptr);
        restored = renamed;
    }

    static const juce::Identifier idKey ("id"), valueKey ("value"), paramType ("PARAM");
    auto currentValue = [] (juce::RangedAudioParameter& p) { return (double) p.convertFrom0to1 (p.getValue()); };

    for (auto child : restored)
    {
        auto* parameter = apvts.getParameter (child.getProperty (idKey).toString());
        if (parameter == nullptr || ! child.hasProperty (valueKey))
            continue;

        // The number as read here, so the framework never reads the text on its own.
        const auto number = readStateNumber (child.getProperty (valueKey));
        const auto& range = parameter->getNormalisableRange();
        if (number.kind == StateNumber::finite)
            child.setProperty (valueKey, number.value, nullptr);
        else if (number.kind == StateNumber::beyondRange)
            child.setProperty (valueKey, (double) (number.negative ? range.start : range.end), nullptr);
        else
            child.setProperty (valueKey, currentValue (*parameter), nullptr);
    }

    for (auto* p : apvts.processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr || restored.getChildWithProperty (idKey, parameter->paramID).isValid())
            continue;

        juce::ValueTree child (paramType);
        child.setProperty (idKey, parameter->paramID, nullptr);
        child.setProperty (valueKey, currentValue (*parameter), nullptr);
        restored.appendChild (child, nullptr);
    }
    return restored;
}
