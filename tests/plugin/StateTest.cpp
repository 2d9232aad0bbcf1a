/*
 * Checks what the processor saves and what it accepts back, down to the bytes of the block. Small
 * builders put together state text and wrap it in the binary layout the processor reads; tests
 * hand that to setStateInformation and compare the twelve raw parameter values before and after.
 * Most start from values that all differ from the defaults, so a restore that falls back to
 * defaults is told apart from one that changes nothing. Further tests save again and load the
 * result into a second processor, because a state that was accepted must survive its own next
 * save.
 */
#include "Parameters.h"
#include "TalvoProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>

namespace
{
using RawValues = std::array<float, 12>;

// Slots follow the order of ParamIds::all, so two snapshots can be compared as whole arrays. The
// array has twelve slots and is indexed by that list, so the two must grow together.
RawValues rawValues (TalvoProcessor& p)
{
    RawValues values {};
    for (size_t i = 0; i < ParamIds::all.size(); ++i)
        values[i] = p.apvts.getRawParameterValue (ParamIds::all[i])->load();
    return values;
}

// Takes decibels, a choice index, or 0 and 1, and converts to the 0 to 1 the host call expects.
void setRaw (TalvoProcessor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// A non-default value for every parameter.
void changeEverything (TalvoProcessor& p)
{
    // Each value is also legal on its parameter's own grid, so it is stored as written and
    // compares exactly later.
    const std::pair<const char*, float> values[] = {
        { "lowcut", 4 }, { "lowfreq", 6 }, { "lowL", 2.5f }, { "lowR", -1 }, { "highL", -4.5f }, { "highR", 3 },
        { "highfreq", 7 }, { "highcut", 2 }, { "link", 0 }, { "ms", 1 }, { "output", -5.5f }, { "bypass", 1 },
    };
    for (const auto& [id, value] : values)
        setRaw (p, id, value);
}

// Builds the layout JUCE uses for XML in a binary block: four magic bytes, the text length as a
// little-endian 32-bit integer, the text and a zero byte. The magic number written low byte first
// reads "VC2!". The total is always the text plus 9 bytes.
juce::MemoryBlock blob (const juce::String& xml)
{
    juce::MemoryBlock data;
    juce::MemoryOutputStream out (data, false);
    out.writeInt (0x21324356);
    // Counts bytes, not characters, and leaves out the closing zero.
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    out << xml;
    out.writeByte (0);
    // Cuts the block to what was written before it is returned; the stream may have made it larger
    // while writing.
    out.flush();
    return data;
}

// Inserts the children as they are, without escaping, so that tests can pass broken markup too.
juce::String stateXml (const juce::String& root, const juce::String& children, const juce::String& version = "1")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + " version=\"" + version + "\">" + children + "</" + root + ">";
}

// The value is not escaped either: quotes, ampersands or angle brackets in it go straight into the
// markup.
juce::String param (const juce::String& id, const juce::String& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

void restore (TalvoProcessor& p, const juce::MemoryBlock& data)
{
    p.setStateInformation (data.getData(), (int) data.getSize());
}

float raw (TalvoProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

TEST (SavedState, NewInstanceBlobLayout)
{
    TalvoProcessor processor;
    juce::MemoryBlock data;
    // Saving has to replace what the block held. If it appended instead, the first four bytes
    // would be "stal" and the magic check below would fail.
    data.append ("stale", 5);
    processor.getStateInformation (data);

    // Nine bytes are the frame alone: 4 magic, 4 length, 1 closing zero. Stopping here also keeps
    // the unsigned subtractions below from wrapping.
    ASSERT_GT (data.getSize(), 9u);
    const auto* bytes = static_cast<const char*> (data.getData());
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), data.getSize() - 9);
    EXPECT_EQ (bytes[data.getSize() - 1], 0);

    const juce::String text (juce::CharPointer_UTF8 (bytes + 8), data.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TALVOESSAI version=\"1\">"));
    // The whole state is written on one line.
    EXPECT_FALSE (text.containsChar ('\n'));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "TALVOESSAI");
    EXPECT_EQ (xml->getNumAttributes(), 1);
    juce::StringArray order;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getAttributeName (0), "id");
        EXPECT_EQ (child->getAttributeName (1), "value");
        order.add (child->getStringAttribute ("id"));
    }
    // The ids come in byte order, where capitals precede small letters: "highL" and "highR" stand
    // before "highcut". This is not the order in which the parameters are published.
    EXPECT_EQ (order, juce::StringArray ({ "bypass", "highL", "highR", "highcut", "highfreq", "link", "lowL",
                                           "lowR", "lowcut", "lowfreq", "ms", "output" }));
    // The live tree is not touched by saving.
    EXPECT_FALSE (processor.apvts.state.hasProperty ("version"));
}

TEST (SavedState, RoundTripRestoresEveryParameter)
{
    TalvoProcessor processor;
    changeEverything (processor);
    const auto saved = rawValues (processor);
    juce::MemoryBlock data;
    processor.getStateInformation (data);

    TalvoProcessor other;
    restore (other, data);
    EXPECT_EQ (rawValues (other), saved);

    // And back on the first: reset everything to defaults, restore.
    TalvoProcessor fresh;
    // The defaults are restored over changed values, which only works if saving writes all
    // parameters, including those still at their default.
    juce::MemoryBlock defaults;
    fresh.getStateInformation (defaults);
    restore (processor, defaults);
    EXPECT_EQ (rawValues (processor), rawValues (fresh));
    restore (processor, data);
    EXPECT_EQ (rawValues (processor), saved);
}

TEST (SavedState, RestoreRules)
{
    // The id names the one parameter the state may change; expected is its plain value afterwards.
    struct Case { const char* name; juce::MemoryBlock data; const char* id; float expected; };
    const auto only = [] (const juce::String& id, const juce::String& value) { return blob (stateXml ("TALVOESSAI", param (id, value))); };
    // Out-of-range numbers are limited, the rest snapped to the half-decibel grid counted from -5:
    // 1.3 lies 12.6 steps up, rounds to 13 and gives 1.5, and 1.25 at 12.5 steps does too. A
    // number too large for a double still counts as a number and ends at the limit on its side;
    // one too small becomes 0. A PARAM without a value goes to its default, so "lowfreq" returns
    // from 6 to 3.
    const Case cases[] = {
        { "only lowfreq", only ("lowfreq", "5"), "lowfreq", 5 },
        { "limited", only ("lowL", "7.3"), "lowL", 5 },
        { "snapped", only ("lowL", "1.3"), "lowL", 1.5f },
        { "snapped half up", only ("lowL", "1.25"), "lowL", 1.5f },
        { "lower-case root", blob (stateXml ("talvoessai", param ("lowL", "-2"))), "lowL", -2 },
        { "version 7", blob (stateXml ("TALVOESSAI", param ("output", "3"), "7")), "output", 3 },
        { "no value gives default", blob (stateXml ("TALVOESSAI", "<PARAM id=\"lowfreq\"/>")), "lowfreq", 3 },
        { "huge is limited", only ("output", "1e300"), "output", 6 },
        { "beyond a double is limited", only ("output", "1e309"), "output", 6 },
        { "beyond a double, negative", only ("output", "-1e309"), "output", -6 },
        { "exponent of twenty digits", only ("output", "1e0000000000800000000"), "output", 6 },
        { "exponent of twenty digits, negative", only ("lowL", "-2.5e12345678901234567890"), "lowL", -5 },
        { "below every double is zero", only ("lowL", "7e-99999"), "lowL", 0 },
        { "zero with a huge exponent", only ("lowL", "0e99999"), "lowL", 0 },
    };
    for (const auto& c : cases)
    {
        TalvoProcessor processor;
        changeEverything (processor);
        auto before = rawValues (processor);
        restore (processor, c.data);

        for (size_t i = 0; i < ParamIds::all.size(); ++i)
        {
            const bool isTarget = juce::String (ParamIds::all[i]) == c.id;
            // Parameters the state does not mention must keep their values instead of going back
            // to defaults.
            EXPECT_EQ (rawValues (processor)[i], isTarget ? c.expected : before[i]) << c.name << ": " << ParamIds::all[i];
        }
    }
}

TEST (SavedState, LengthFieldLargerThanDataIsCutToTheData)
{
    auto data = blob (stateXml ("TALVOESSAI", param ("lowL", "2")));
    // Byte 5 is the second byte of the little-endian length, so 0x40 there stands for 64 x 256 =
    // 16,384. It was 0 before, as the text is only about a hundred bytes long.
    static_cast<uint8_t*> (data.getData())[5] = 0x40; // length now 16 kB more than present
    TalvoProcessor processor;
    restore (processor, data);
    EXPECT_EQ (raw (processor, "lowL"), 2.0f);
}

TEST (SavedState, UnknownChildrenAndAttributesAreKeptAndWrittenBack)
{
    TalvoProcessor processor;
    // Three children: an id no parameter has, a known parameter, and an element of another kind.
    restore (processor, blob (stateXml ("TALVOESSAI", param ("future", "42") + param ("lowL", "1") + "<EXTRA note=\"x\"/>")));
    EXPECT_EQ (raw (processor, "lowL"), 1.0f);

    juce::MemoryBlock data;
    processor.getStateInformation (data);
    auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    ASSERT_NE (xml, nullptr);
    auto* first = xml->getChildElement (0);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getStringAttribute ("id"), "future");
    EXPECT_EQ (first->getStringAttribute ("value"), "42");
    EXPECT_NE (xml->getChildByName ("EXTRA"), nullptr);
    // Parameters missing from the restored state follow the restored children, keeping their values.
    EXPECT_EQ (xml->getNumChildElements(), 3 + 11);
    // Children 0 to 2 keep the restored order. The eleven parameters the state lacked are appended
    // from index 3, beginning with "lowcut" at its default 0.
    EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("id"), "lowL");
    EXPECT_EQ (xml->getChildElement (3)->getStringAttribute ("id"), "lowcut");
    EXPECT_EQ (xml->getChildElement (3)->getDoubleAttribute ("value"), 0.0);
}

// Everything a damaged project or a confused host could hand over.
std::vector<std::pair<std::string, juce::MemoryBlock>> unusableBlobs()
{
    std::vector<std::pair<std::string, juce::MemoryBlock>> blobs;
    // The damaged states mostly ask for lowL at 4, while the test using them has it at 2.5, so a
    // state accepted by mistake shows in the values.
    const auto good = blob (stateXml ("TALVOESSAI", param ("lowL", "4")));

    blobs.push_back ({ "empty", {} });
    // Just magic and length, with no text behind them.
    blobs.push_back ({ "8 bytes", juce::MemoryBlock (good.getData(), 8) });
    // The length field still promises the full text. Cutting the length to the data, as is done
    // for an oversized length field, leaves XML that breaks off in the middle.
    blobs.push_back ({ "truncated mid-text", juce::MemoryBlock (good.getData(), good.getSize() / 2) });
    auto badMagic = good;
    static_cast<char*> (badMagic.getData())[0] = 'X';
    blobs.push_back ({ "bad magic", badMagic });
    auto zeroLength = good;
    // Bytes 4 to 7 are the length field.
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    blobs.push_back ({ "zero length", zeroLength });
    auto hugeLength = good;
    // All bits set read as -1 in a signed 32-bit integer.
    std::memset (static_cast<char*> (hugeLength.getData()) + 4, 0xFF, 4);
    blobs.push_back ({ "length with top bit", hugeLength });
    blobs.push_back ({ "wrong root", blob (stateXml ("OTHERPLUGIN", param ("lowL", "4"))) });
    blobs.push_back ({ "not xml", blob ("lowL=4") });
    blobs.push_back ({ "unclosed", blob ("<TALVOESSAI><PARAM id=\"lowL\" value=\"4\"/>") });
    // A broken multi-byte sequence at the very end of the text, inside a quoted value.
    auto brokenUtf8 = blob ("<TALVOESSAI><PARAM id=\"lowL\" value=\"4\"/><X a=\"_");
    // The last byte is the closing zero, so the one before it is the "_" at the end of the text.
    // The byte 0xff occurs nowhere in valid UTF-8.
    static_cast<char*> (brokenUtf8.getData())[brokenUtf8.getSize() - 2] = (char) 0xff;
    blobs.push_back ({ "broken UTF-8", brokenUtf8 });
    // An overlong three-byte form of U+059B, which the string code sizes as two bytes.
    auto overlong = blob ("<?xml version=\"1.0\"?> <TALVOESSAI a=\"___\"><PARAM id=\"lowL\" value=\"4\"/></TALVOESSAI>");
    auto* overlongText = static_cast<char*> (overlong.getData());
    // Swaps the three placeholder bytes for three others, so the length field stays right.
    // Decoded, e0 96 9b gives 0x16 x 64 + 0x1b = 0x59b, which needs only two bytes in proper
    // UTF-8.
    std::memcpy (std::search (overlongText, overlongText + overlong.getSize(), "___", "___" + 3), "\xe0\x96\x9b", 3);
    blobs.push_back ({ "overlong UTF-8", overlong });

    // A fixed seed, so each run gets the same noise and a failing name such as "random 7" can be
    // reproduced.
    juce::Random random (1234);
    for (int n = 0; n < 20; ++n)
    {
        // Sizes run from 0 to 299 bytes, so empty and shorter-than-header blocks can occur as
        // well.
        juce::MemoryBlock noise ((size_t) random.nextInt (300));
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        blobs.push_back ({ "random " + std::to_string (n), noise });
    }

    // Each entity repeats the one before ten times: a is 10 characters, b 100, c 1,000, d 10,000
    // and e 100,000. The six references in the note would grow to 600,000 characters from a few
    // hundred bytes.
    const juce::String laughs = "<?xml version=\"1.0\"?><!DOCTYPE TALVOESSAI [<!ENTITY a \"aaaaaaaaaa\">"
                                "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                                "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
                                "<TALVOESSAI><PARAM id=\"lowL\" value=\"4\" note=\"&e;&e;&e;&e;&e;&e;\"/></TALVOESSAI>";
    blobs.push_back ({ "entity expansion", blob (laughs) });
    blobs.push_back ({ "processing instruction before text",
                       blob ("<?xml version=\"1.0\"?><TALVOESSAI><PARAM id=\"lowL\" value=\"4\"/><?pi?>text</TALVOESSAI>") });
    blobs.push_back ({ "comment", blob ("<TALVOESSAI><!-- --><PARAM id=\"lowL\" value=\"4\"/></TALVOESSAI>") });
    blobs.push_back ({ "unknown entity", blob ("<TALVOESSAI><PARAM id=\"lowL\" value=\"4\" a=\"&x;\"/></TALVOESSAI>") });
    blobs.push_back ({ "self-referring entity",
                       blob ("<!DOCTYPE TALVOESSAI [<!ENTITY a \"&a;\">]><TALVOESSAI><PARAM id=\"lowL\" value=\"&a;\"/></TALVOESSAI>") });

    // None of the elements is closed, so each repeat goes one level deeper.
    const auto deep = "<TALVOESSAI>" + param ("lowL", "4") + juce::String::repeatedString ("<n>", 200000);
    blobs.push_back ({ "deep nesting", blob (deep) });
    // Nesting hidden behind "/>" in values or text: 4,000 levels overflow the 1 MB stack
    // of a Windows thread in the framework's recursive parser.
    for (const int levels : { 4000, 50000 })
    {
        // A "/>" inside quotes or in plain text closes nothing, so each repeat still opens a
        // level, even though a simple search for "/>" would take it for closed.
        const auto head = "<TALVOESSAI>" + param ("lowL", "4");
        blobs.push_back ({ "'/>' in values, " + std::to_string (levels), blob (head + juce::String::repeatedString ("<n a=\"/>\">", levels)) });
        blobs.push_back ({ "'/>' as text, " + std::to_string (levels), blob (head + juce::String::repeatedString ("<n>/>", levels)) });
    }
    // Well-formed, and turned down all the same: 80,000 references of five characters make 400,000
    // characters of text.
    blobs.push_back ({ "80,000 references",
                       blob (stateXml ("TALVOESSAI", param ("lowL", "4") + "<X a=\"" + juce::String::repeatedString ("&amp;", 80000) + "\"/>")) });
    // 0x110000 is the first number past the last Unicode code point.
    blobs.push_back ({ "reference beyond U+10FFFF", blob (stateXml ("TALVOESSAI", param ("lowL", "4") + "<X a=\"&#x110000;\"/>")) });
    // 55296 is 0xD800, the first of the surrogates, which are not characters on their own.
    blobs.push_back ({ "reference to a surrogate", blob (stateXml ("TALVOESSAI", param ("lowL", "4") + "<X a=\"&#55296;\"/>")) });
    return blobs;
}

TEST (SavedState, UnusableInputChangesNothing)
{
    for (const auto& [name, data] : unusableBlobs())
    {
        // A new processor for each state, so one that does slip through cannot disturb the cases
        // after it.
        TalvoProcessor processor;
        changeEverything (processor);
        const auto before = rawValues (processor);
        restore (processor, data);
        EXPECT_EQ (rawValues (processor), before) << name;
    }
}

TEST (SavedState, ALowerCaseRootIsSavedAsOurs)
{
    TalvoProcessor processor;
    restore (processor, blob (stateXml ("talvoessai", param ("lowL", "-2"))));
    // If the lower-case root were refused, a plain default state would be saved and the checks
    // below would pass for nothing.
    ASSERT_EQ (raw (processor, "lowL"), -2.0f);

    juce::MemoryBlock data;
    processor.getStateInformation (data);
    auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "TALVOESSAI");
    EXPECT_EQ (xml->getStringAttribute ("version"), "1");
}

// Our writer escapes every character outside plain ASCII as a numeric reference, so a
// value can grow sixfold on its way back to disk. A state whose next save would be
// refused is refused now: a project that loads once must load again.
TEST (SavedState, AStateIsTakenOnlyIfItsNextSaveReadsBack)
{
    // The text is U+00E9 repeated, one character of two bytes in UTF-8 that takes six characters
    // as a numeric reference.
    const auto accents = [] (int count) { return juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), count); };
    // Saved again, 600 accents take 3,600 characters and 2,000 take 12,000. The first must still
    // be accepted, the second not, even though it is much shorter as it arrives.
    for (const auto& [count, taken] : { std::pair { 600, true }, std::pair { 2000, false } })
    {
        TalvoProcessor processor;
        restore (processor, blob (stateXml ("TALVOESSAI", param ("lowL", "3") + "<X note=\"" + accents (count) + "\"/>")));
        // A refused state leaves the new processor at its default of 0 dB.
        EXPECT_EQ (raw (processor, "lowL"), taken ? 3.0f : 0.0f) << count;

        juce::MemoryBlock data;
        processor.getStateInformation (data);
        TalvoProcessor other;
        restore (other, data);
        // Taken or refused, the second processor has to end up where the first one is.
        EXPECT_EQ (raw (other, "lowL"), raw (processor, "lowL")) << count;
        // When the state was refused there is no X child; looking it up gives an invalid tree,
        // whose property reads as an empty string.
        EXPECT_EQ (other.apvts.state.getChildWithName ("X").getProperty ("note").toString(), taken ? accents (count) : juce::String()) << count;
    }
}

TEST (SavedState, OurOwnEscapedTextSurvivesARoundTrip)
{
    // Whatever an unknown attribute holds, the state we write must read back.
    const auto awkward = juce::String::fromUTF8 ("a & b < c > d \" e ' f\nline\ttab \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
    TalvoProcessor processor;
    // Works on a copy and swaps it in with replaceState, with the text on the root as well as on a
    // parameter's element, as both are written out as attributes.
    auto tree = processor.apvts.copyState();
    tree.setProperty ("note", awkward, nullptr);
    tree.getChild (0).setProperty ("note", awkward, nullptr);
    processor.apvts.replaceState (tree);
    // Set after the swap, since replacing the state also sets the parameters from the tree.
    setRaw (processor, "lowL", 3.0f);

    juce::MemoryBlock data;
    processor.getStateInformation (data);
    TalvoProcessor other;
    restore (other, data);
    EXPECT_EQ (raw (other, "lowL"), 3.0f);
    EXPECT_EQ (other.apvts.state.getProperty ("note").toString(), awkward);
}

TEST (SavedState, UnusableValuesKeepTheCurrentSetting)
{
    // Texts that are not complete decimal numbers, including those that start like one: "1e",
    // "1.2.3" and "0x10" must not be read as 1 or 0. The words for infinity are refused too,
    // unlike 1e309, which is a number and gets limited. An empty value keeps the setting, whereas
    // a missing value attribute gives the default.
    const char* values[] = { "nan", "NaN", "-nan", "inf", "-inf", "abc", "", "1e", "--", "  ", "1.2.3", "0x10", "1e+", "e5", "+-1" };
    for (const auto* value : values)
    {
        TalvoProcessor processor;
        changeEverything (processor);
        const auto before = rawValues (processor);
        juce::String children;
        // Gives all twelve parameters the same text, so choices and switches are covered along
        // with the levels.
        for (const auto* id : ParamIds::all)
            children << param (id, value);
        restore (processor, blob (stateXml ("TALVOESSAI", children)));
        EXPECT_EQ (rawValues (processor), before) << "value \"" << value << "\"";
    }
}

TEST (SavedState, NoRestoreLeavesAParameterOutsideItsRange)
{
    // The same texts go to levels, choices and switches, whose ranges differ: -99 ends at -5 for a
    // shelf level, at -6 for the output and at 0 for a choice. On the level grid 0.26 is nearer to
    // 0.5 than to 0.
    const char* values[] = { "inf", "-inf", "1e300", "-1e300", "7.3", "-99", "3.999", "0.26" };
    for (const auto* value : values)
    {
        TalvoProcessor processor;
        juce::String children;
        for (const auto* id : ParamIds::all)
            children << param (id, value);
        restore (processor, blob (stateXml ("TALVOESSAI", children)));
        for (auto* p : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            const float v = processor.apvts.getRawParameterValue (ranged->paramID)->load();
            const auto& range = ranged->getNormalisableRange();
            EXPECT_TRUE (std::isfinite (v) && v >= range.start && v <= range.end) << ranged->paramID << " from " << value;
            // Snapping a legal value returns it unchanged, so this catches values that are within
            // the range but between two steps.
            EXPECT_EQ (range.snapToLegalValue (v), v) << ranged->paramID << " from " << value;
        }
    }
}
} // namespace
