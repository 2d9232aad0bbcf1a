/*
 * Holds the preset table and turns its rows into what callers need: a lookup by name, a slug, and
 * parameter values. A row stores dB levels, selector positions and switches, and presetValues
 * converts these into plain and normalised pairs using the limits from ParameterIds.h. The table
 * is built once and only read afterwards, so references and pointers into it stay valid until the
 * program's static data is destroyed.
 */
#include "FactoryPresets.h"

#include "FrequencyTables.h"
#include "ParameterIds.h"

#include <cctype>

// Positions of the selectors, named by what they select (FrequencyTables.h).
namespace
{
// The order carries the meaning: an enumerator's number is the selector position stored in the
// preset, so lc24 is 3 and hs4k8 is 2. Inserting or reordering a name silently moves the presets
// that use it. The enums are unscoped so that they convert to the struct's int fields.
enum LowCut { lowCutOut, lc12, lc18, lc24, lc30, lc36, lc43, lc54 };
enum LowShelf { ls74, ls84, ls98, ls116, ls131, ls166, ls230, ls361 };
enum HighShelf { hs18k, hs7k1, hs4k8, hs3k4, hs2k5, hs2k1, hs1k8, hs1k6 };
enum HighCut { highCutOut, hc70k, hc28k, hc18k, hc12k6, hc11k1, hc9k, hc7k5 };

constexpr bool on = true, off = false;
}

// Rows are filled by field order, and neighbouring fields share a type, so two swapped selectors
// or levels still compile. Keep levels within the limits of ParameterIds.h, since nothing clamps
// them later.
const std::vector<FactoryPreset>& factoryPresets()
{
    // name, description,
    //   low cut, low shelf, low L/M, low R/S, high L/M, high R/S, high shelf, high cut, LINK, M/S, OUTPUT
    // Air, Weight and the two tilts are the guide's typical settings, value for value.
    static const std::vector<FactoryPreset> presets {
        { "Air", "Opens the top octave of a mix or a vocal that sounds closed; below 5 kHz it changes little.",
          lowCutOut, ls116, 0, 0, +3, +3, hs18k, highCutOut, on, off, 0 },
        { "Weight", "More body under a thin mix, bass or piano, with the low cut keeping it out of the subsonic range.",
          lc24, ls84, +2.5f, +2.5f, 0, 0, hs4k8, highCutOut, on, off, 0 },
        { "Brighter Tilt", "Turns the whole spectrum about the mids towards the top, for a mix that is dull all over.",
          lowCutOut, ls230, -2, -2, +2, +2, hs2k5, highCutOut, on, off, 0 },
        { "Darker Tilt", "Turns the whole spectrum about the mids towards the bottom, for a mix that is bright and thin.",
          lowCutOut, ls230, +2, +2, -2, -2, hs2k5, highCutOut, on, off, 0 },
        { "Master Polish", "A gentle smile for a finished master: a little lift at both ends, subsonic and ultrasonic content cut.",
          lc18, ls74, +1, +1, +1.5f, +1.5f, hs18k, hc28k, on, off, -0.5f },
        { "Master Width", "Mastering in M/S: brighter sides for width, a leaner low end in the sides, the centre left as it is.",
          lc18, ls131, 0, -1.5f, +0.5f, +2, hs7k1, highCutOut, off, on, 0 },
        { "Mono Bass", "Lowers the low end of the sides by 5 dB (M/S), towards a centred bass for club playback or a vinyl cut.",
          lc24, ls230, 0, -5, 0, 0, hs4k8, highCutOut, off, on, 0 },
        { "Vocal Presence", "Brings a voice forward: rumble cut, less boom from the proximity effect, more presence.",
          lc54, ls166, -1.5f, -1.5f, +2, +2, hs3k4, highCutOut, on, off, 0 },
        { "Acoustic Sparkle", "Acoustic guitar, piano or overheads: handling noise cut, low mids eased, the top lifted.",
          lc43, ls230, -1, -1, +2, +2, hs7k1, highCutOut, on, off, 0 },
        { "Bass Guitar", "A round bass: rumble cut, the fundamental lifted, string and fret noise softened.",
          lc30, ls98, +2, +2, -1, -1, hs2k5, hc12k6, on, off, 0 },
        { "Tame Harshness", "Softens an edgy or brittle recording from the upper mids up, without dulling the lows.",
          lowCutOut, ls116, 0, 0, -2, -2, hs4k8, hc18k, on, off, 0 },
        { "Warmth", "More warmth and a smoother top for a clean digital recording, the output half a dB lower.",
          lc12, ls131, +1.5f, +1.5f, -1, -1, hs7k1, hc18k, on, off, -0.5f },
        { "Lo-Fi Radio", "A small-radio sound for an intro, a breakdown or a voice on the phone: both ends cut hard.",
          lc54, ls361, -5, -5, -5, -5, hs1k6, hc7k5, on, off, +3 },
    };
    return presets;
}

const FactoryPreset* findFactoryPreset (const std::string& name)
{
    // Takes its text by value, so the caller's name and the table stay unchanged.
    auto lower = [] (std::string text)
    {
        // The cast to unsigned char matters because std::tolower is undefined for negative char
        // values, which bytes of non-ASCII text can be.
        for (auto& c : text)
            c = (char) std::tolower ((unsigned char) c);
        return text;
    };
    // The first match wins, so two names differing only in case would hide the later row.
    for (const auto& preset : factoryPresets())
        if (lower (preset.name) == lower (name))
            return &preset;
    return nullptr;
}

std::string presetSlug (const FactoryPreset& preset)
{
    std::string slug;
    // Each character that is not alphanumeric becomes its own hyphen, without merging: "Lo-Fi
    // Radio" gives "lo-fi-radio". Names that differ only in punctuation would therefore share a
    // slug.
    for (const char* c = preset.name; *c != 0; ++c)
        slug += std::isalnum ((unsigned char) *c) ? (char) std::tolower ((unsigned char) *c) : '-';
    return slug;
}

std::array<PresetValue, 12> presetValues (const FactoryPreset& p)
{
    // Maps -limit … +limit linearly onto 0 … 1: +2.5 dB with a limit of 5 gives 7.5 / 10 = 0.75,
    // and 0 dB gives 0.5.
    auto level = [] (const char* id, float db, float limit) { return PresetValue { id, db, (db + limit) / (2.0 * limit) }; };
    // Dividing by the number of choices less one puts the last position at exactly 1; with eight
    // choices, position 3 gives 3/7.
    auto position = [] (const char* id, int index) { return PresetValue { id, (double) index, index / (kNumFrequencyChoices - 1.0) }; };
    auto toggle = [] (const char* id, bool value) { return PresetValue { id, value ? 1.0 : 0.0, value ? 1.0 : 0.0 }; };

    // The order must follow ParamIds::all. Bypass is a constant here because FactoryPreset has no
    // field for it.
    const std::array<PresetValue, 12> values {
        position (ParamIds::lowCut, p.lowCut),
        position (ParamIds::lowFreq, p.lowFreq),
        level (ParamIds::lowL, p.lowL, kShelfLevelLimitDb),
        level (ParamIds::lowR, p.lowR, kShelfLevelLimitDb),
        level (ParamIds::highL, p.highL, kShelfLevelLimitDb),
        level (ParamIds::highR, p.highR, kShelfLevelLimitDb),
        position (ParamIds::highFreq, p.highFreq),
        position (ParamIds::highCut, p.highCut),
        toggle (ParamIds::link, p.link),
        toggle (ParamIds::ms, p.ms),
        level (ParamIds::output, p.output, kOutputLevelLimitDb),
        toggle (ParamIds::bypass, false),
    };
    return values;
}
