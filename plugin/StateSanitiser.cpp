#include "StateSanitiser.h"

#include <cmath>
#include <cstring>

namespace
{
    constexpr uint32_t kStateMagic = 0x21324356; // "VC2!" read as little-endian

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

    // A saved state is elements and attributes, with the five predefined entities and
    // numeric character references: that is all our writer produces. Anything beyond
    // (document type declarations and their entities, processing instructions after
    // the declaration, comments, CDATA) is refused: the parser loops forever on a
    // processing instruction followed by text, and expands entities recursively.
    bool usesOnlyPlainMarkup (const juce::String& text)
    {
        auto body = text.trimStart();
        if (body.startsWith ("<?xml"))
        {
            const int end = body.indexOf ("?>");
            if (end < 0)
                return false;
            body = body.substring (end + 2);
        }
        if (body.contains ("<?") || body.contains ("<!"))
            return false;

        for (int i = body.indexOfChar ('&'); i >= 0; i = body.indexOfChar (i + 1, '&'))
        {
            const auto reference = body.substring (i + 1, body.indexOfChar (i, ';'));
            const bool named = reference == "amp" || reference == "lt" || reference == "gt"
                            || reference == "quot" || reference == "apos";
            const bool decimal = reference.startsWithChar ('#') && reference.length() > 1
                              && reference.substring (1).containsOnly ("0123456789");
            const bool hex = reference.startsWithIgnoreCase ("#x") && reference.length() > 2
                          && reference.substring (2).containsOnly ("0123456789abcdefABCDEF");
            if (body.indexOfChar (i, ';') < 0 || ! (named || decimal || hex))
                return false;
        }
        return true;
    }

    // Well-formed UTF-8 up to the first zero byte (where the text ends anyway): no
    // stray continuation bytes, no truncated sequences, no overlong forms, no
    // surrogates, nothing above U+10FFFF. The framework's string code trusts the
    // lead byte and sizes its buffers by the decoded character, so an overlong form
    // makes it write past the end of a string.
    bool isWellFormedUtf8 (const unsigned char* bytes, int size)
    {
        for (int i = 0; i < size && bytes[i] != 0;)
        {
            const unsigned char lead = bytes[i];
            int extra = 0;
            unsigned char low = 0x80, high = 0xbf; // allowed range of the first continuation byte

            if (lead < 0x80)
                extra = 0;
            else if (lead >= 0xc2 && lead <= 0xdf)
                extra = 1;
            else if (lead >= 0xe0 && lead <= 0xef)
            {
                extra = 2;
                if (lead == 0xe0) low = 0xa0;
                if (lead == 0xed) high = 0x9f;
            }
            else if (lead >= 0xf0 && lead <= 0xf4)
            {
                extra = 3;
                if (lead == 0xf0) low = 0x90;
                if (lead == 0xf4) high = 0x8f;
            }
            else
                return false;

            if (i + extra >= size)
                return false;
            for (int k = 1; k <= extra; ++k)
            {
                const unsigned char c = bytes[i + k];
                if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xbf))
                    return false;
            }
            i += extra + 1;
        }
        return true;
    }

    bool isFiniteNumber (const juce::var& value)
    {
        if (value.isDouble() || value.isInt() || value.isInt64() || value.isBool())
            return std::isfinite ((double) value);

        // sign, digits with at most one point, optional exponent: nothing else
        const auto text = value.toString().trim();
        auto p = text.getCharPointer();
        auto digitsFrom = [&p]
        {
            int count = 0;
            while (juce::CharacterFunctions::isDigit (*p))
                ++p, ++count;
            return count;
        };
        if (*p == '+' || *p == '-')
            ++p;
        int mantissaDigits = digitsFrom();
        if (*p == '.')
        {
            ++p;
            mantissaDigits += digitsFrom();
        }
        if (mantissaDigits == 0)
            return false;
        if (*p == 'e' || *p == 'E')
        {
            ++p;
            if (*p == '+' || *p == '-')
                ++p;
            // The framework's number reader overflows an int on exponents of ten digits.
            while (*p == '0' && juce::CharacterFunctions::isDigit (p[1]))
                ++p;
            const int exponentDigits = digitsFrom();
            if (exponentDigits == 0 || exponentDigits > 4)
                return false;
        }
        return p.isEmpty() && std::isfinite (text.getDoubleValue());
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

    // The text must be well-formed UTF-8: the parser and the string code walk multi-byte
    // sequences by their lead byte and run past the end of broken or overlong ones.
    const int textBytes = juce::jmin (sizeInBytes - 8, length);
    if (! isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (bytes + 8), textBytes))
        return nullptr;

    const auto text = juce::String::fromUTF8 (bytes + 8, textBytes);
    if (! usesOnlyPlainMarkup (text) || nestsDeeperThan (text, kMaxStateNesting))
        return nullptr;

    return juce::parseXML (text);
}

void keepCurrentValuesWhereUnset (juce::ValueTree& restored, juce::AudioProcessorValueTreeState& apvts)
{
    static const juce::Identifier idKey ("id"), valueKey ("value"), paramType ("PARAM");

    auto currentValue = [] (juce::RangedAudioParameter& p) { return (double) p.convertFrom0to1 (p.getValue()); };

    for (auto child : restored)
    {
        auto* parameter = apvts.getParameter (child.getProperty (idKey).toString());
        if (parameter != nullptr && child.hasProperty (valueKey) && ! isFiniteNumber (child.getProperty (valueKey)))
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
}
