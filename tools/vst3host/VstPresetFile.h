#pragma once

// The VST3 preset file (.vstpreset), as hosts read and write it:
//
//   "VST3", version (int32, 1), the processor's class ID as 32 ASCII hex digits,
//   the offset of the chunk list (int64); the chunks' data; the chunk list:
//   "List", entry count (int32), per entry its ID, offset and size (int64 each).
//
// Chunks: "Comp" the component's state, "Cont" the controller's state, "Info" XML
// meta-information. All integers little-endian. Written in that order, as the SDK's
// PresetFile writes them, so a file of ours reads like any host's.

#include <optional>
#include <string>
#include <vector>

namespace vst3host
{
struct VstPreset
{
    std::string classId; // 32 hex digits
    std::vector<char> componentState;
    std::optional<std::vector<char>> controllerState; // absent when the file has no "Cont"
    std::string metaInfo;                             // the "Info" XML, empty when absent
};

std::vector<char> writeVstPreset (const VstPreset& preset);

// Reads a whole file's bytes. A file without the header, a class ID, a chunk list that
// fits, or a "Comp" chunk gives nothing, with the reason in *error.
std::optional<VstPreset> readVstPreset (const std::vector<char>& bytes, std::string* error = nullptr);

// The meta-information hosts show and sort by: media type, plug-in name and category
// (write-protected), and the preset's name.
std::string vstPresetMetaInfo (const std::string& presetName, const std::string& pluginName, const std::string& category);

// The value of one attribute of the meta-information ("Name"), or empty.
std::string metaInfoAttribute (const std::string& metaInfo, const std::string& id);
} // namespace vst3host
