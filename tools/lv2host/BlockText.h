#pragma once

// The text form in which JUCE's LV2 client stores the plug-in's state blob: the byte
// count, a dot, then six bits per character from JUCE's own alphabet
// (".ABC…xyz0123456789+", least significant bits first). It is not RFC 4648 Base64.

#include <optional>
#include <string>
#include <vector>

namespace lv2host
{
std::string encodeBlockText (const std::vector<char>& bytes);

// Nothing when the text is not in that form.
std::optional<std::vector<char>> decodeBlockText (const std::string& text);
} // namespace lv2host
