// Writes the fuzzer's starting points into a folder: states as our writer produces
// them, and mutations of those aimed at the reader's limits and at the inputs that
// once crashed or froze it. Each is written twice: as the blob a host stores and as
// the bare text inside it.

#include "Parameters.h"
#include "TalvoProcessor.h"

#include <iostream>

namespace
{
// Takes the text out of a saved blob: 8 bytes of header come before it and one zero byte after it,
// hence the 9. A blob of 109 bytes holds 100 bytes of text.
juce::String writtenText (TalvoProcessor& processor)
{
    juce::MemoryBlock data;
    processor.getStateInformation (data);
    return juce::String::fromUTF8 (static_cast<const char*> (data.getData()) + 8, (int) data.getSize() - 9);
}

// Takes the normalised value, so 0 and 1 mean the ends of each parameter's own range.
void setAll (TalvoProcessor& processor, float normalised)
{
    for (auto* p : processor.getParameters())
        p->setValueNotifyingHost (normalised);
}

// The insert goes right behind the first self-closed element, so the text must contain one;
// everything around it stays as written.
juce::String insertedAfterFirstParam (const juce::String& text, const juce::String& insert)
{
    const int at = text.indexOf ("/>") + 2;
    return text.substring (0, at) + insert + text.substring (at);
}

// Replaces only the first value in the text. The 7 is the length of the searched prefix with its
// opening quote, and the old value ends at the next quote.
juce::String withValue (const juce::String& text, const juce::String& value)
{
    const int start = text.indexOf ("value=\"") + 7;
    return text.substring (0, start) + value + text.substring (text.indexOfChar (start, '"'));
}

void write (const juce::File& folder, const juce::String& name, const juce::String& text)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    // writeInt is little-endian, so this number becomes the bytes 56 43 32 21, which read "VC2!".
    // The length after it counts UTF-8 bytes, not characters, and leaves out the final zero.
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    // The stream may reserve more memory than it has written; flushing trims the block to its real
    // size, which the next line relies on.
    out.flush();
    folder.getChildFile (name + ".blob").replaceWithData (blob.getData(), blob.getSize());
    // No byte order mark and no change of line endings, so the file holds the same text bytes as
    // the blob.
    folder.getChildFile (name + ".txt").replaceWithText (text, false, false, nullptr);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: talvo_state_seeds FOLDER\n";
        return 2;
    }
    // Must be created before the processor and outlive it, as JUCE's message handling has to be
    // running while the processor exists.
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! folder.createDirectory())
        return 1;

    TalvoProcessor processor;
    // Taken before any setAll, since each later text reflects the processor's state at that
    // moment.
    const auto defaults = writtenText (processor);
    setAll (processor, 1.0f);
    const auto highest = writtenText (processor);
    setAll (processor, 0.0f);
    auto tree = processor.apvts.copyState();
    // Mixes characters that XML has to escape with a line break, a tab, and UTF-8 sequences of two
    // and four bytes, so the writer's own escaping ends up in a seed.
    tree.setProperty ("note", juce::String::fromUTF8 ("a & b < c > d \" e ' f\nline\ttab \xc3\xa9 \xf0\x9f\x98\x80"), nullptr);
    // Adds a child of a type other than PARAM, as an unfamiliar element the reader has to cope
    // with.
    tree.appendChild (juce::ValueTree ("FUTURE").setProperty ("id", "x", nullptr), nullptr);
    processor.apvts.replaceState (tree);
    const auto lowestWithExtras = writtenText (processor);

    write (folder, "defaults", defaults);
    write (folder, "highest", highest);
    write (folder, "lowest-with-extras", lowestWithExtras);
    write (folder, "lower-case-root", defaults.replace ("TALVOESSAI", "talvoessai"));

    const auto param = juce::String ("<PARAM id=\"lowL\" value=\"1\"/>");
    // Each insert is meant for the same place, behind the first parameter. The repeated ones are
    // large: 30000 copies of the 28-byte element make 840,000 bytes. In the two hidden nestings
    // each piece opens an element that is never closed, and the "/>" inside a value or text only
    // looks like an end.
    const std::pair<const char*, juce::String> inserts[] = {
        { "many-elements", juce::String::repeatedString (param, 1000) },
        { "too-many-elements", juce::String::repeatedString (param, 30000) },
        { "nested-64", juce::String::repeatedString ("<n>", 62) + juce::String::repeatedString ("</n>", 62) },
        { "nested-65", juce::String::repeatedString ("<n>", 64) + juce::String::repeatedString ("</n>", 64) },
        { "hidden-nesting-in-values", juce::String::repeatedString ("<n a=\"/>\">", 5000) },
        { "hidden-nesting-in-text", juce::String::repeatedString ("<n>/>", 5000) },
        { "references-within-limits", "<X a=\"" + juce::String::repeatedString ("&amp;", 800) + "\"/>" },
        { "reference-flood", "<X a=\"" + juce::String::repeatedString ("&amp;", 80000) + "\"/>" },
        { "reference-flood-as-text", juce::String::repeatedString ("&amp;", 80000) },
        { "references-at-the-edges", "<X a=\"&#1114111;&#x10FFFF;&#x110000;&#xD800;&#0;\"/>" },
        { "accents-growing-on-save", "<X a=\"" + juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 2000) + "\"/>" },
        { "comment", "<!-- x -->" },
        { "processing-instruction", "<?pi x?>text" },
        { "cdata", "<![CDATA[x]]>" },
    };
    // Each seed starts again from the defaults, so it differs from them by one insert only.
    for (const auto& [name, insert] : inserts)
        write (folder, name, insertedAfterFirstParam (defaults, insert));

    // Covers overflow (1e309 exceeds a double), extreme exponents, text that is no ordinary
    // number, and a negative zero. Dots and minus signs are swapped for letters in the file name,
    // so "-0" is stored as value-m0.
    for (const auto* value : { "1e309", "-1e309", "1e0000000000800000000", "7e-99999", "nan", "", "1.25", "-0" })
        write (folder, juce::String ("value-") + juce::String (value).replaceCharacters (".-", "pm"), withValue (defaults, value));
    // The XML declaration is cut off and the document type put in its place. The entity refers to
    // itself, so expanding it would never end.
    write (folder, "doctype", "<!DOCTYPE TALVOESSAI [<!ENTITY a \"&a;\">]>" + defaults.fromFirstOccurrenceOf ("?>", false, false));
    return 0;
}
