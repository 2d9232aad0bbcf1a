#pragma once

// Parameters addressed the way a user knows them: by their string IDs ("lowL") and
// by the module's own value texts ("+2,5 dB", "7,1 kHz", "OUT", "on").

#include "PluginTarget.h"
#include "Vst3Plugin.h"

#include <string>
#include <vector>

using vst3host::vst3ParameterId;

// The twelve string IDs the module must publish.
const std::vector<std::string>& expectedParameterIds();

// Throws RenderError when one of the expected parameters is missing.
void requireExpectedParameters (const PluginTarget& plugin);

struct ResolvedSetting
{
    std::string id;
    double normalised;
};

// Turns ID=VALUE into a normalised value, or throws RenderError naming what the
// parameter accepts (its choice texts, or its range and step).
ResolvedSetting resolveSetting (const PluginTarget& plugin, const std::string& id, const std::string& value);

// "low cut 24 Hz · low shelf 98 Hz …": the current settings, in the module's texts.
std::string describeSettings (const PluginTarget& plugin, PluginInstance& instance);
