/*
 * Runs short XML texts through checkStateText and compares each verdict with the expected one,
 * covering markup, character references, UTF-8, limits and texts built to overload a reader. Each
 * test hands a table of named cases to expectAll, which sends them through check one at a time.
 * The small builders make texts of a chosen depth, count or byte size, so the limit cases follow
 * the constants in stateLimits. A text gets a single verdict, so where it breaks several rules the
 * expected value also fixes which one is reported.
 */
#include "StateText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Check = StateTextCheck;

std::string repeated (const std::string& s, std::size_t times)
{
    std::string out;
    out.reserve (s.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += s;
    return out;
}

// The value goes in raw, without escaping, so a case can put a bare '<', a broken reference or
// stray bytes between the quotes. The 27 bytes of markup around it are accepted by themselves,
// which leaves the value as the cause of a refusal.
std::string withValue (const std::string& value) { return "<R><P id=\"x\" value=\"" + value + "\"/></R>"; }

// Passing the length lets a zero byte inside the text reach the checker instead of cutting the
// string short here.
Check check (const std::string& text) { return checkStateText (text.data(), text.size()); }

struct Case
{
    const char* name;
    // Holds a zero byte only when built with an explicit length; from a plain literal the string
    // would end before it.
    std::string text;
    Check expected;
};

void expectAll (std::initializer_list<Case> cases)
{
    // EXPECT_EQ does not stop the loop, so one run reports each failing case by name. The second
    // check call belongs to the failure message and runs only when the comparison fails.
    for (const auto& c : cases)
        EXPECT_EQ (check (c.text), c.expected) << c.name << ": got " << describe (check (c.text));
}

TEST (StateText, MarkupOurWriterProducesIsAccepted)
{
    // The length 12 in the zero byte case covers 4 bytes of markup, the zero and the 7 letters of
    // "garbage".
    expectAll ({
        { "writer's form", "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TALVOESSAI version=\"1\"><PARAM id=\"bypass\" value=\"0.0\"/></TALVOESSAI>", Check::accepted },
        { "no declaration", "<R a=\"1\"/>", Check::accepted },
        { "whitespace everywhere", " \r\n<?xml version = '1.0' ?>\n<R\ta = \"1\"\n><P />\n</R >\n", Check::accepted },
        { "single quotes", "<R a='say \"hi\"'/>", Check::accepted },
        { "names with punctuation", "<ns:R a-b.c_d=\"\" _e=\"\"/>", Check::accepted },
        { "text after the zero byte is not text", std::string ("<R/>\0garbage", 12), Check::accepted },
        { "tab, newline and '>' in a value", withValue ("a\tb\nc>d"), Check::accepted },
    });
}

TEST (StateText, MarkupBeyondElementsAndAttributesIsRefused)
{
    // An end tag that differs from its start tag, even in case alone, has a verdict of its own;
    // the other refusals here share badMarkup. In the zero byte case the text ends for the checker
    // right after the 1, so the quote that follows does not count and the value is unterminated.
    expectAll ({
        { "empty", "", Check::badMarkup },
        { "only a declaration", "<?xml version=\"1.0\"?>", Check::badMarkup },
        { "comment", "<R><!-- x --></R>", Check::badMarkup },
        { "processing instruction", "<R><?pi x?></R>", Check::badMarkup },
        { "instruction named like the declaration", "<?xml-stylesheet href=\"a\"?><R/>", Check::badMarkup },
        { "declaration not first", "<R/><?xml version=\"1.0\"?>", Check::badMarkup },
        { "'?>' inside the declaration", "<?xml version=\"?>\"?><R/>", Check::badMarkup },
        { "document type", "<!DOCTYPE R [<!ENTITY a \"b\">]><R/>", Check::badMarkup },
        { "CDATA", "<R><![CDATA[x]]></R>", Check::badMarkup },
        { "text content", "<R>text</R>", Check::badMarkup },
        { "'/>' as text", "<R>/></R>", Check::badMarkup },
        { "text after the root", "<R/>x", Check::badMarkup },
        { "second root", "<R/><R/>", Check::badMarkup },
        { "unclosed", "<R><P/>", Check::badMarkup },
        { "end tag first", "</R>", Check::badMarkup },
        { "mismatched end tag", "<R><P></Q></R>", Check::mismatchedTag },
        { "end tag of the wrong case", "<R></r>", Check::mismatchedTag },
        { "duplicate attribute", "<R a=\"1\" a=\"2\"/>", Check::badMarkup },
        { "attributes without space", "<R a=\"1\"b=\"2\"/>", Check::badMarkup },
        { "unquoted value", "<R a=1/>", Check::badMarkup },
        { "unterminated value", "<R a=\"1/>", Check::badMarkup },
        { "'<' in a value", withValue ("<"), Check::badMarkup },
        { "control character in a value", withValue ("\x01"), Check::badMarkup },
        { "zero byte ends a value", std::string ("<R a=\"1\0\"/>", 11), Check::badMarkup },
        { "name starting with a digit", "<1R/>", Check::badMarkup },
        { "non-ASCII name", "<R\xc3\xa9/>", Check::badMarkup },
        { "byte order mark", "\xef\xbb\xbf<R/>", Check::badMarkup },
    });
}

TEST (StateText, ReferencesMustNameACharacter)
{
    // Both edges of the range are probed: 1114111 is 0x10FFFF, the last code point, 1114112 is one
    // past it, and 57343 is 0xDFFF, the last surrogate. The number of digits is limited apart from
    // the value: 65 passes with 7 digits and is refused with 9. The 20-digit number must not wrap
    // round into the legal range.
    expectAll ({
        { "named", withValue ("&amp;&lt;&gt;&quot;&apos;"), Check::accepted },
        { "decimal", withValue ("&#65;&#233;&#1114111;&#0000065;"), Check::accepted },
        { "hexadecimal", withValue ("&#x41;&#xe9;&#x10FFFF;&#x0000004a;"), Check::accepted },
        { "unknown name", withValue ("&x;"), Check::badReference },
        { "upper-case name", withValue ("&AMP;"), Check::badReference },
        { "upper-case X", withValue ("&#X41;"), Check::badReference },
        { "no semicolon", withValue ("&amp"), Check::badReference },
        { "no digits", withValue ("&#;"), Check::badReference },
        { "bare ampersand", withValue ("a & b"), Check::badReference },
        { "zero", withValue ("&#0;"), Check::badReference },
        { "surrogate", withValue ("&#xD800;"), Check::badReference },
        { "low surrogate, decimal", withValue ("&#57343;"), Check::badReference },
        { "beyond U+10FFFF", withValue ("&#x110000;"), Check::badReference },
        { "beyond U+10FFFF, decimal", withValue ("&#1114112;"), Check::badReference },
        { "too many digits to be a character", withValue ("&#000000065;"), Check::badReference },
        { "digits that overflow 32 bits", withValue ("&#99999999999999999999;"), Check::badReference },
    });
}

TEST (StateText, OnlyWellFormedUtf8)
{
    // Overlong forms spell a character in more bytes than it needs: c0 af and f0 80 80 af both
    // decode to 0x2F, which is one byte. f4 8f bf bf is U+10FFFF and passes, f4 90 80 80 is
    // U+110000 and does not. The text cut off after e2 also lacks its closing quote, yet the
    // encoding is what gets reported.
    expectAll ({
        { "two, three and four bytes", withValue ("\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"), Check::accepted },
        { "stray continuation byte", withValue ("\x80"), Check::badUtf8 },
        { "truncated sequence", withValue ("\xe2\x82"), Check::badUtf8 },
        { "truncated at the very end", "<R a=\"\xe2", Check::badUtf8 },
        { "overlong two bytes", withValue ("\xc0\xaf"), Check::badUtf8 },
        { "overlong three bytes", withValue ("\xe0\x96\x9b"), Check::badUtf8 },
        { "overlong four bytes", withValue ("\xf0\x80\x80\xaf"), Check::badUtf8 },
        { "encoded surrogate", withValue ("\xed\xa0\x80"), Check::badUtf8 },
        { "beyond U+10FFFF", withValue ("\xf4\x90\x80\x80"), Check::badUtf8 },
        { "invalid lead byte", withValue ("\xf5\x80\x80\x80"), Check::badUtf8 },
    });
}

std::string nested (int depth)
{
    return repeated ("<n>", (std::size_t) depth) + repeated ("</n>", (std::size_t) depth);
}

std::string elementsWithAttributes (int elements, int attributesEach)
{
    // The root counts as an element, hence elements - 1 children: 3 elements give the root and two
    // P.
    std::string text = "<R>";
    for (int e = 0; e < elements - 1; ++e)
    {
        text += "<P";
        // Numbered names keep the attributes distinct, because a repeated name would be refused as
        // badMarkup before a limit is met.
        for (int a = 0; a < attributesEach; ++a)
            text += " a" + std::to_string (a) + "=\"\"";
        text += "/>";
    }
    return text + "</R>";
}

std::string paddedTo (std::size_t size)
{
    // The two tags take 3 + 4 = 7 bytes, so size must be at least 7; a smaller one would wrap
    // round to a huge count.
    return "<R>" + std::string (size - 7, ' ') + "</R>";
}

TEST (StateText, LimitsHoldExactly)
{
    using namespace stateLimits;
    // Limits are tried at the last accepted value and one past it, and each text must stay inside
    // the other limits or a different verdict comes back. The total for attributes is reached with
    // maxAttributes / 32 children of 32 each, and for references with 512 per value, so those
    // constants must be multiples of 32 and 512. The attribute or reference added on the root is
    // then the one too many.
    expectAll ({
        { "deepest", nested (maxDepth), Check::accepted },
        { "one level deeper", nested (maxDepth + 1), Check::tooDeep },
        { "a closed element one level deeper", repeated ("<n>", maxDepth) + "<m/>", Check::tooDeep },
        { "most elements", elementsWithAttributes (maxElements, 0), Check::accepted },
        { "one element more", elementsWithAttributes (maxElements + 1, 0), Check::tooManyElements },
        { "most attributes on one element", elementsWithAttributes (2, maxAttributesPerElement), Check::accepted },
        { "one attribute more on one element", elementsWithAttributes (2, maxAttributesPerElement + 1), Check::tooManyAttributes },
        { "most attributes in all", elementsWithAttributes (1 + maxAttributes / 32, 32), Check::accepted },
        { "attributes in all, one over", "<R x=\"\">" + elementsWithAttributes (1 + maxAttributes / 32, 32) + "</R>", Check::tooManyAttributes },
        { "longest name", "<" + std::string (maxNameBytes, 'n') + "/>", Check::accepted },
        { "name one byte longer", "<" + std::string (maxNameBytes + 1, 'n') + "/>", Check::nameTooLong },
        { "longest value", withValue (std::string (maxValueBytes, 'v')), Check::accepted },
        { "value one byte longer", withValue (std::string (maxValueBytes + 1, 'v')), Check::valueTooLong },
        { "most references", "<R>" + repeated ("<P a=\"" + repeated ("&amp;", 512) + "\"/>", (std::size_t) maxReferences / 512) + "</R>", Check::accepted },
        { "one reference more", "<R b=\"&lt;\">" + repeated ("<P a=\"" + repeated ("&amp;", 512) + "\"/>", (std::size_t) maxReferences / 512) + "</R>", Check::tooManyReferences },
        { "largest text", paddedTo (maxBytes), Check::accepted },
        { "one byte larger", paddedTo (maxBytes + 1), Check::tooLarge },
    });
}

// Inputs that once crashed or froze a host through the reader: each is now refused
// early, and never reaches the framework's recursive parser.
TEST (StateText, KnownAttacksAreRefused)
{
    // The repeat counts decide which limit answers. The 10-byte nested tag makes 200003 bytes at
    // 20000 repeats and is refused for depth, but 500003 bytes at 50000, where size is reported
    // instead. Likewise 40000 references break the value limit and 80000 the size limit. Changing
    // maxBytes can therefore change the verdicts expected here.
    expectAll ({
        { "'/>' inside values hides nesting", "<R>" + repeated ("<n a=\"/>\">", 20000), Check::tooDeep },
        { "'/>' as text hides nesting", "<R>" + repeated ("<n>/>", 20000), Check::badMarkup },
        { "many references in a value", withValue (repeated ("&amp;", 40000)), Check::valueTooLong },
        { "many references as text", "<R>" + repeated ("&amp;", 40000) + "</R>", Check::badMarkup },
        { "many short values with references", "<R>" + repeated ("<P a=\"&amp;\"/>", 15000) + "</R>", Check::tooManyElements },
        { "hidden nesting at full size", "<R>" + repeated ("<n a=\"/>\">", 50000), Check::tooLarge },
        { "references at full size", withValue (repeated ("&amp;", 80000)), Check::tooLarge },
    });
}
} // namespace
