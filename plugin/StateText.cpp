/*
 * Decides whether raw bytes are acceptable as saved-state XML and reports the first rule they
 * break, building no tree. checkStateText finds where the text ends, lowers the limits by the
 * headroom and runs one Scanner over the bytes. The Scanner is a recursive-descent reader whose
 * methods share one position: each expects it at the start of its own construct and leaves it just
 * past that construct on success. Any other result is passed straight up, leaving the position
 * wherever it stopped, so a Scanner serves for one text only.
 */
#include "StateText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace
{
using Check = StateTextCheck;

// Like the tests below, this is false for zero, the byte peek() gives past the end, so a loop
// driven by any of them stops there.
bool isSpace (unsigned char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit (unsigned char c) noexcept { return c >= '0' && c <= '9'; }
// ASCII only: a byte of 0x80 or above is accepted inside attribute values but never in a name.
bool isNameStart (unsigned char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
bool isNameChar (unsigned char c) noexcept { return isNameStart (c) || isDigit (c) || c == '-' || c == '.'; }

// Returns -1 for anything that is not a hex digit, which is how reference() finds the end of a
// number.
int hexDigit (unsigned char c) noexcept
{
    if (isDigit (c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A name held as an offset and length into the scanned bytes, so remembering one copies nothing.
struct Span
{
    std::size_t start = 0, length = 0;
};

class Scanner
{
public:
    // The bytes are borrowed and must outlive the scanner. perElementLimit must not exceed
    // stateLimits::maxAttributesPerElement, the size of the array attributes() fills.
    Scanner (const unsigned char* textToScan, std::size_t length, int attributeLimit, std::size_t perElementLimit) noexcept
        : bytes (textToScan), end (length), maxAttributes (attributeLimit), maxAttributesPerElement (perElementLimit)
    {
    }

    Check document() noexcept
    {
        skipSpace();
        // The space is part of the test: "<?xmlfoo" is not taken as a declaration and goes on to
        // elements(), where '?' cannot start a name.
        if (startsWith ("<?xml") && isSpace (peek (5)))
            if (const auto result = declaration(); result != Check::accepted)
                return result;
        skipSpace();
        if (const auto result = elements(); result != Check::accepted)
            return result;
        skipSpace();
        // elements() stops when the root closes, so a second root or trailing text leaves bytes
        // over and is refused here.
        return pos == end ? Check::accepted : Check::badMarkup;
    }

private:
    // The declaration's values are plain words ("1.0", "UTF-8"): the framework's parser
    // ends the declaration at the first "?>", wherever it stands.
    Check declaration() noexcept
    {
        pos += 5;
        // Each round needs whitespace before it, so two attributes cannot touch. With none after
        // the last value the loop ends, and the "?>" test below decides.
        while (skipSpace())
        {
            if (startsWith ("?>"))
                break;
            Span name;
            if (const auto result = readName (name); result != Check::accepted)
                return result;
            skipSpace();
            if (peek() != '=')
                return Check::badMarkup;
            ++pos;
            skipSpace();
            const auto quote = peek();
            if (quote != '"' && quote != '\'')
                return Check::badMarkup;
            ++pos;
            const auto valueStart = pos;
            // Name characters exclude '?', '>' and both quotes, so no value can contain "?>".
            while (isNameChar (peek()))
                if (++pos - valueStart > stateLimits::maxNameBytes)
                    return Check::valueTooLong;
            if (peek() != quote)
                return Check::badMarkup;
            ++pos;
        }
        if (! startsWith ("?>"))
            return Check::badMarkup;
        pos += 2;
        return Check::accepted;
    }

    // The element tree, walked with a stack of open names instead of recursion.
    Check elements() noexcept
    {
        // open[0] to open[depth - 1] are the start tags still waiting for their end tags. For
        // "<a><b/></a>", a is stored and depth becomes 1, b leaves it alone, and "</a>" matches
        // open[0] and brings it back to 0.
        std::array<Span, stateLimits::maxDepth> open;
        int depth = 0;
        int elementCount = 0;

        do
        {
            if (peek() != '<')
                return Check::badMarkup; // text content, or nothing where an element belongs

            if (peek (1) == '/')
            {
                // Only the first round can get here with depth 0. Refusing it also keeps the index
                // depth - 1 below in range.
                if (depth == 0)
                    return Check::badMarkup;
                pos += 2;
                Span name;
                if (const auto result = readName (name); result != Check::accepted)
                    return result;
                skipSpace();
                if (peek() != '>')
                    return Check::badMarkup;
                ++pos;
                if (! sameName (name, open[(std::size_t) depth - 1]))
                    return Check::mismatchedTag;
                --depth;
            }
            else
            {
                // Comments, CDATA and document types come this way too and fail in readName(), as
                // '!' is no name start.
                ++pos;
                // Tested before it is known whether the element closes itself, so even an empty
                // element inside 64 open ones is refused. It also keeps the write to open within
                // bounds.
                if (depth == stateLimits::maxDepth)
                    return Check::tooDeep;
                if (++elementCount > stateLimits::maxElements)
                    return Check::tooManyElements;
                Span name;
                if (const auto result = readName (name); result != Check::accepted)
                    return result;
                bool closed = false;
                if (const auto result = attributes (closed); result != Check::accepted)
                    return result;
                if (! closed)
                    open[(std::size_t) depth++] = name;
            }
            skipSpace();
        } while (depth > 0);

        return Check::accepted;
    }

    // Attributes up to the end of a start tag; closed tells whether it ended with "/>".
    Check attributes (bool& closed) noexcept
    {
        std::array<Span, stateLimits::maxAttributesPerElement> names;
        std::size_t count = 0;

        for (;;)
        {
            // Remembered because whitespace is optional before the end of the tag but required
            // before an attribute: a="1"b="2" is refused.
            const bool spaced = skipSpace();
            if (peek() == '/' && peek (1) == '>')
            {
                pos += 2;
                closed = true;
                return Check::accepted;
            }
            if (peek() == '>')
            {
                ++pos;
                closed = false;
                return Check::accepted;
            }
            if (! spaced)
                return Check::badMarkup;

            Span name;
            if (const auto result = readName (name); result != Check::accepted)
                return result;
            // A pairwise search, kept cheap by the per-element limit: at most 64 names are
            // compared.
            for (std::size_t i = 0; i < count; ++i)
                if (sameName (name, names[i]))
                    return Check::badMarkup;
            // The first test must come before the name is stored, as it keeps count inside the
            // array.
            if (count == maxAttributesPerElement || ++attributeCount > maxAttributes)
                return Check::tooManyAttributes;
            names[count++] = name;

            skipSpace();
            if (peek() != '=')
                return Check::badMarkup;
            ++pos;
            skipSpace();
            if (const auto result = quotedValue(); result != Check::accepted)
                return result;
        }
    }

    Check quotedValue() noexcept
    {
        const auto quote = peek();
        if (quote != '"' && quote != '\'')
            return Check::badMarkup;
        const auto start = ++pos;

        for (;;)
        {
            // Runs before the closing quote is looked for: 4096 bytes and then the quote pass,
            // 4097 do not. A multi-byte character or reference may step over the limit, and the
            // next round catches it.
            if (pos - start > stateLimits::maxValueBytes)
                return Check::valueTooLong;

            const auto c = peek();
            if (c == quote)
            {
                ++pos;
                return Check::accepted;
            }

            Check result = Check::accepted;
            // The end test comes first so that running out of text is an error, not a character to
            // step over.
            if (pos == end || c == '<' || (c < 0x20 && ! isSpace (c)))
                result = Check::badMarkup;
            else if (c == '&')
                result = reference();
            else if (c >= 0x80)
                result = utf8Sequence();
            else
                ++pos;

            if (result != Check::accepted)
                return result;
        }
    }

    // The five named references and numeric ones for a character that UTF-8 can carry.
    Check reference() noexcept
    {
        if (++referenceCount > stateLimits::maxReferences)
            return Check::tooManyReferences;
        ++pos;

        // The semicolon belongs to each literal, so "&amp" without it matches none and is refused
        // at the '#' test.
        for (const char* named : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        {
            if (startsWith (named))
            {
                pos += std::strlen (named);
                return Check::accepted;
            }
        }

        if (peek() != '#')
            return Check::badReference;
        ++pos;
        const bool hex = peek() == 'x';
        if (hex)
            ++pos;

        // "&#x41;" gives 4, then 4 * 16 + 1 = 65. Eight digits reach at most 0xffffffff, which
        // still fits in 32 bits; leading zeros count as digits.
        uint32_t code = 0;
        int digits = 0;
        for (;; ++pos)
        {
            const int digit = hex ? hexDigit (peek()) : (isDigit (peek()) ? peek() - '0' : -1);
            if (digit < 0)
                break;
            if (++digits > 8) // more than any code point needs, and no overflow below
                return Check::badReference;
            code = code * (hex ? 16u : 10u) + (uint32_t) digit;
        }
        if (digits == 0 || peek() != ';')
            return Check::badReference;
        ++pos;

        if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return Check::badReference;
        return Check::accepted;
    }

    // One multi-byte UTF-8 character: no stray continuation bytes, no truncated
    // sequences, no overlong forms, no surrogates, nothing above U+10FFFF. The
    // framework's string code sizes its buffers by the decoded character and would
    // overrun on anything else.
    Check utf8Sequence() noexcept
    {
        const auto lead = peek();
        int extra = 0;
        unsigned char low = 0x80, high = 0xbf; // allowed range of the first continuation byte

        // 0xc0 and 0xc1 are left out because they could only encode characters below 0x80, which
        // have a one-byte form.
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            // After 0xe0 a byte below 0xa0 would encode something under U+0800, an overlong form;
            // after 0xed one above 0x9f would start a surrogate, from U+D800.
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            // After 0xf0 a byte below 0x90 would be overlong for a character under U+10000; after
            // 0xf4 one above 0x8f would pass U+10FFFF.
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        }
        else
            return Check::badUtf8;

        for (int k = 1; k <= extra; ++k)
        {
            const auto c = peek ((std::size_t) k);
            if (pos + (std::size_t) k >= end || (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xbf)))
                return Check::badUtf8;
        }
        pos += (std::size_t) extra + 1;
        return Check::accepted;
    }

    // Skips no whitespace first, so "< a" and "</ a>" are refused. The span is complete only when
    // the result is accepted.
    Check readName (Span& name) noexcept
    {
        if (! isNameStart (peek()))
            return Check::badMarkup;
        name.start = pos;
        while (isNameChar (peek()))
            if (++pos - name.start > stateLimits::maxNameBytes)
                return Check::nameTooLong;
        name.length = pos - name.start;
        return Check::accepted;
    }

    // Compares bytes, so case matters: "<A></a>" is a mismatch.
    bool sameName (Span a, Span b) const noexcept
    {
        return a.length == b.length && std::memcmp (bytes + a.start, bytes + b.start, a.length) == 0;
    }

    // Returns whether it moved, for callers that need a separator.
    bool skipSpace() noexcept
    {
        const auto start = pos;
        while (isSpace (peek()))
            ++pos;
        return pos != start;
    }

    bool startsWith (const char* literal) const noexcept
    {
        for (std::size_t i = 0; literal[i] != 0; ++i)
            if (peek (i) != (unsigned char) literal[i])
                return false;
        return true;
    }

    // Zero past the end, which no rule accepts as part of a token.
    unsigned char peek (std::size_t ahead = 0) const noexcept
    {
        // Comparing with end - pos avoids overflow in pos + ahead, but relies on pos never passing
        // end. Advance pos only over bytes already matched.
        return ahead < end - pos ? bytes[pos + ahead] : 0;
    }

    const unsigned char* bytes;
    std::size_t end;
    int maxAttributes;
    std::size_t maxAttributesPerElement;
    std::size_t pos = 0;
    int attributeCount = 0;
    int referenceCount = 0;
};
} // namespace

StateTextCheck checkStateText (const char* text, std::size_t size, StateTextHeadroom headroom) noexcept
{
    if (text == nullptr)
        return Check::badMarkup;

    // The framework's string ends at the first zero byte; look for it no further than
    // the size limit, so a huge blob costs no more than a large one.
    const auto maxBytes = stateLimits::maxBytes - std::min (headroom.bytes, stateLimits::maxBytes);
    // One byte beyond the limit is searched so that a text of exactly maxBytes followed by its
    // zero is still found. With no zero in reach, length becomes size, and a larger blob is
    // refused below.
    const auto searched = std::min (size, maxBytes + 1);
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, searched));
    const auto length = zero != nullptr ? (std::size_t) (zero - text) : size;
    if (length > maxBytes)
        return Check::tooLarge;

    // Clamped at both ends: negative headroom cannot raise a limit, and excessive headroom leaves
    // zero. For the per-element limit this also guarantees the bound Scanner's array depends on; a
    // headroom of 4 leaves 60.
    const int maxAttributes = stateLimits::maxAttributes - std::clamp (headroom.attributes, 0, stateLimits::maxAttributes);
    const int perElement = stateLimits::maxAttributesPerElement
                         - std::clamp (headroom.attributesPerElement, 0, stateLimits::maxAttributesPerElement);
    // Read as unsigned so that bytes from 0x80 up compare as 128 to 255, whatever the signedness
    // of char.
    return Scanner (reinterpret_cast<const unsigned char*> (text), length, maxAttributes, (std::size_t) perElement).document();
}

// Returns string literals, so the caller never frees them.
const char* describe (StateTextCheck check) noexcept
{
    switch (check)
    {
        case Check::accepted: return "accepted";
        case Check::tooLarge: return "too large";
        case Check::badMarkup: return "markup outside the saved-state format";
        case Check::badUtf8: return "malformed UTF-8";
        case Check::badReference: return "bad character reference";
        case Check::mismatchedTag: return "mismatched end tag";
        case Check::tooDeep: return "nested too deeply";
        case Check::tooManyElements: return "too many elements";
        case Check::tooManyAttributes: return "too many attributes";
        case Check::tooManyReferences: return "too many references";
        case Check::nameTooLong: return "name too long";
        case Check::valueTooLong: return "value too long";
    }
    // Reached only by a value that is none of the enumerators above.
    return "unknown";
}
