/*
 * Converts presets between the VstPreset struct and the bytes of a .vstpreset file, and builds and
 * queries the small XML text carried in the "Info" chunk. Writing appends header, chunk data and
 * chunk list to one growing buffer, then patches the list's position into the header. Reading goes
 * the other way, from header to list to chunks, and checks each position against the buffer before
 * using it. Both directions share the size constants and the little-endian helpers, so a layout
 * change must be made on both sides.
 */
#include "VstPresetFile.h"

#include <cstdint>
#include <cctype>
#include <cstring>

namespace vst3host
{
namespace
{
constexpr size_t classIdSize = 32;
// 48 bytes; the list offset fills the last eight, 40 to 47, which is why both directions address
// it as headerSize - 8.
constexpr size_t headerSize = 4 + 4 + classIdSize + 8;
constexpr size_t entrySize = 4 + 8 + 8;

void putLittleEndian (std::vector<char>& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back ((char) ((value >> (8 * i)) & 0xff));
}

// Does no bounds check: the caller must ensure that at + bytes lies within the buffer.
uint64_t getLittleEndian (const std::vector<char>& in, size_t at, int bytes)
{
    uint64_t value = 0;
    // Starts at the most significant byte, so 3A 01 gives 0x01, then 0x013A = 314. The unsigned
    // char cast keeps bytes from 0x80 up from sign-extending over the higher bits.
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | (unsigned char) in[at + (size_t) i];
    return value;
}

std::string escapeXml (const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string unescapeXml (std::string text)
{
    // "&amp;" must come last: "&amp;lt;" stands for the text "&lt;", and decoding the ampersand
    // first would turn it into "<".
    static const std::pair<const char*, char> references[] { { "&lt;", '<' }, { "&gt;", '>' }, { "&quot;", '"' },
                                                             { "&apos;", '\'' }, { "&amp;", '&' } };
    // The search resumes after the replaced character, so an ampersand just produced is not
    // decoded again.
    for (const auto& [reference, c] : references)
        for (size_t at = text.find (reference); at != std::string::npos; at = text.find (reference, at + 1))
            text.replace (at, std::strlen (reference), 1, c);
    return text;
}
} // namespace

std::vector<char> writeVstPreset (const VstPreset& preset)
{
    std::vector<char> out { 'V', 'S', 'T', '3' };
    putLittleEndian (out, 1, 4);
    auto classId = preset.classId;
    // Forces exactly 32 characters, padding or cutting as needed, since everything after the ID
    // sits at fixed positions.
    classId.resize (classIdSize, '0');
    out.insert (out.end(), classId.begin(), classId.end());
    putLittleEndian (out, 0, 8); // the list's offset, known at the end

    struct Entry
    {
        const char* id;
        uint64_t offset, size;
    };
    std::vector<Entry> entries;
    auto chunk = [&] (const char* id, const char* data, size_t size)
    {
        // The offset is taken before the data is appended, and counts from the start of the file.
        entries.push_back ({ id, out.size(), size });
        out.insert (out.end(), data, data + size);
    };
    chunk ("Comp", preset.componentState.data(), preset.componentState.size());
    if (preset.controllerState)
        chunk ("Cont", preset.controllerState->data(), preset.controllerState->size());
    if (! preset.metaInfo.empty())
        chunk ("Info", preset.metaInfo.data(), preset.metaInfo.size());

    // With a 10-byte component state and no other chunk, the list starts at 48 + 10 = 58 and the
    // file ends at 58 + 8 + 20 = 86.
    const uint64_t listOffset = out.size();
    for (int i = 0; i < 8; ++i)
        out[headerSize - 8 + (size_t) i] = (char) ((listOffset >> (8 * i)) & 0xff);
    out.insert (out.end(), { 'L', 'i', 's', 't' });
    putLittleEndian (out, entries.size(), 4);
    for (const auto& e : entries)
    {
        out.insert (out.end(), e.id, e.id + 4);
        putLittleEndian (out, e.offset, 8);
        putLittleEndian (out, e.size, 8);
    }
    return out;
}

std::optional<VstPreset> readVstPreset (const std::vector<char>& bytes, std::string* error)
{
    auto refuse = [error] (const char* why) -> std::optional<VstPreset>
    {
        if (error != nullptr)
            *error = why;
        return std::nullopt;
    };
    if (bytes.size() < headerSize || std::memcmp (bytes.data(), "VST3", 4) != 0)
        return refuse ("no VST3 preset header");

    VstPreset preset;
    preset.classId.assign (bytes.data() + 8, classIdSize);
    for (char c : preset.classId)
        if (! std::isxdigit ((unsigned char) c))
            return refuse ("the class ID is not 32 hexadecimal digits");

    const uint64_t listOffset = getLittleEndian (bytes, headerSize - 8, 8);
    // The size check above keeps the subtraction from wrapping. The range tests must precede
    // memcmp, and leave room for the tag and the entry count.
    if (listOffset < headerSize || listOffset > bytes.size() - 8 || std::memcmp (bytes.data() + listOffset, "List", 4) != 0)
        return refuse ("no chunk list where the header says");
    const uint64_t count = getLittleEndian (bytes, listOffset + 4, 4);
    // Dividing the remaining space avoids the overflow that multiplying a huge count could cause.
    // For the 86-byte file, (86 - 58 - 8) / 20 allows one entry.
    if (count > (bytes.size() - listOffset - 8) / entrySize)
        return refuse ("the chunk list runs past the end of the file");

    // A separate flag, because a "Comp" chunk of size zero is accepted and leaves componentState
    // empty.
    bool haveComponent = false;
    for (uint64_t i = 0; i < count; ++i)
    {
        const size_t at = listOffset + 8 + i * entrySize;
        const uint64_t offset = getLittleEndian (bytes, at + 4, 8), size = getLittleEndian (bytes, at + 12, 8);
        // Chunks must end at or before the list. Comparing size with the remaining distance avoids
        // offset + size, which could wrap. Entries with unknown IDs are checked too, then ignored;
        // when an ID repeats, the last one wins.
        if (offset > listOffset || size > listOffset - offset)
            return refuse ("a chunk lies outside the data area");
        const auto* begin = bytes.data() + offset;
        if (std::memcmp (bytes.data() + at, "Comp", 4) == 0)
        {
            preset.componentState.assign (begin, begin + size);
            haveComponent = true;
        }
        else if (std::memcmp (bytes.data() + at, "Cont", 4) == 0)
            preset.controllerState = std::vector<char> (begin, begin + size);
        else if (std::memcmp (bytes.data() + at, "Info", 4) == 0)
            preset.metaInfo.assign (begin, begin + size);
    }
    if (! haveComponent)
        return refuse ("no component state (\"Comp\" chunk)");
    return preset;
}

std::string vstPresetMetaInfo (const std::string& presetName, const std::string& pluginName, const std::string& category)
{
    auto attribute = [] (const char* id, const std::string& value, bool writeProtected)
    {
        return std::string ("\t<Attr id=\"") + id + "\" value=\"" + escapeXml (value) + "\" type=\"string\""
               + (writeProtected ? " flags=\"writeProtected\"" : "") + "/>\n";
    };
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MetaInfo>\n" + attribute ("MediaType", "VstPreset", true)
           + attribute ("PlugInName", pluginName, true) + attribute ("PlugInCategory", category, true)
           + attribute ("Name", presetName, false) + "</MetaInfo>\n";
}

std::string metaInfoAttribute (const std::string& metaInfo, const std::string& id)
{
    const auto tag = metaInfo.find ("<Attr id=\"" + id + "\"");
    if (tag == std::string::npos)
        return {};
    const auto end = metaInfo.find ('>', tag);
    const auto value = metaInfo.find (" value=\"", tag);
    // A value found beyond this tag's end belongs to a later element, so the attribute counts as
    // having none.
    if (value == std::string::npos || value > end)
        return {};
    // 8 is the length of the searched text, from its leading space to the opening quote.
    const auto first = value + 8, last = metaInfo.find ('"', first);
    return last == std::string::npos ? std::string() : unescapeXml (metaInfo.substr (first, last - first));
}
} // namespace vst3host
