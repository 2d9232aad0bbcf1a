#pragma once

// The factory presets: named starting points for mixing and mastering jobs, the one
// source of every preset the release ships. The build writes them, through the built
// modules, as VST3 .vstpreset files and as LV2 presets inside Talvo.lv2
// (tools/presets); talvo-render applies them by name (--preset).
//
// Plain data in plain units, no framework: levels in dB on the 0.5 dB steps, frequency
// selectors as their position 0 … 7 (FrequencyTables.h), switches as bools. ENGAGE is
// on in every preset ("bypass" off): a preset that silenced the effect would help no one.

#include <array>
#include <string>
#include <vector>

struct FactoryPreset
{
    const char* name;        // as hosts list it, and the .vstpreset file's name
    const char* description; // the job it is for, one sentence
    int lowCut, lowFreq;     // positions 0 … 7
    float lowL, lowR;        // dB; with LINK on, R equals L, so switching LINK off changes nothing
    float highL, highR;      // dB
    int highFreq, highCut;   // positions 0 … 7
    bool link, ms;
    float output;            // dB
};

const std::vector<FactoryPreset>& factoryPresets();

// The preset of that name, ignoring ASCII letter case; nullptr when there is none.
const FactoryPreset* findFactoryPreset (const std::string& name);

// "Master Width" -> "master-width": the preset's part of its LV2 URI.
std::string presetSlug (const FactoryPreset& preset);

// One parameter's value in a preset: plain (dB, position, 0/1) and normalised
// (0 … 1, the framework's linear mapping of the parameter's range).
struct PresetValue
{
    const char* id;
    double plain, normalised;
};

// All twelve parameters, in the order of ParamIds::all.
std::array<PresetValue, 12> presetValues (const FactoryPreset& preset);
