#include "StateSanitiser.h"

#include <cmath>
#include <cstring>

namespace
{
    constexpr uint32_t kStateMagic = 0x21324356; // "VC2!" read as little-endian

    bool hasDocumentTypeDeclaration (const juce::String& text)
    {
        return text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY");
    }

    // Upper bound of the element nesting: every "<name" opens, every "</" and "/>" closes.
    // Markup inside comments can only make the estimate larger, never smaller.
    bool nestsDeeperThan (const juce::String& text, int limit)
    {
        int depth = 0;
        auto p = text.getCharPointer();
        juce::juce_wchar previous = 0;
        while (! p.isEmpty())
        {
            const auto c = p.getAndAdvance();
            if (c == '<')
            {
                const auto next = *p;
                if (next == '/')
                    --depth;
                else if (next != '?' && next != '!')
                    if (++depth > limit)
                        return true;
            }
            else if (c == '>' && previous == '/')
            {
                --depth;
            }
            previous = c;
        }
        return false;
    }

    bool isFiniteNumber (const juce::var& value)
    {
        if (value.isDouble() || value.isInt() || value.isInt64() || value.isBool())
            return std::isfinite ((double) value);

        const auto text = value.toString().trim();
        if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE"))
            return false;
        return std::isfinite (text.getDoubleValue());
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

    const auto text = juce::String::fromUTF8 (bytes + 8, juce::jmin (sizeInBytes - 8, length));
    if (hasDocumentTypeDeclaration (text) || nestsDeeperThan (text, kMaxStateNesting))
        return nullptr;

    return juce::parseXML (text);
}

void keepCurrentValuesWhereUnusable (juce::ValueTree& restored, juce::AudioProcessorValueTreeState& apvts)
{
    static const juce::Identifier idKey ("id"), valueKey ("value");

    for (auto child : restored)
    {
        if (! child.hasProperty (valueKey))
            continue;

        auto* parameter = apvts.getParameter (child.getProperty (idKey).toString());
        if (parameter == nullptr || isFiniteNumber (child.getProperty (valueKey)))
            continue;

        const auto current = parameter->convertFrom0to1 (parameter->getValue());
        child.setProperty (valueKey, (double) current, nullptr);
    }
}
