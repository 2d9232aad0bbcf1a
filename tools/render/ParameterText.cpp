/*
 * Translates between what a user types and the normalised values a module takes, with the module's
 * own texts as the authority. Typed and shown texts are folded to one spelling before they are
 * compared, so decimal commas, spaces and letter case do not matter. Levels are checked by a round
 * trip through the module, choices by a search through its texts. The functions ask a PluginTarget
 * about parameters; only the description of current settings needs a live instance.
 */
#include "ParameterText.h"

#include "RenderError.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>


const std::vector<std::string>& expectedParameterIds()
{
    // Built on the first call and kept, so the reference stays valid for the whole run. The order
    // is the one error messages list the IDs in.
    static const std::vector<std::string> ids { "lowcut", "lowfreq", "lowL", "lowR", "highL", "highR",
                                                "highfreq", "highcut", "link", "ms", "output", "bypass" };
    return ids;
}

void requireExpectedParameters (const PluginTarget& plugin)
{
    for (const auto& id : expectedParameterIds())
        if (! plugin.hasParameter (id))
            throw RenderError ("the module has no parameter \"" + id + "\": is it Talvo?");
}

namespace
{
std::string lowerAscii (std::string text)
{
    // The parameter is unsigned char because tolower is undefined for negative values, which bytes
    // of UTF-8 text can be where char is signed.
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

// Folds the ways one writes a number: U+2212 or "-", "," or ".", spaces, a unit.
std::string foldNumberText (const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // The minus sign is three bytes long: two are skipped here and the third by the loop.
        // "+2,5 dB" folds to "+2.5db".
        if (text.compare (i, 3, "\xE2\x88\x92") == 0)
        {
            out += '-';
            i += 2;
        }
        else if (text[i] == ',')
            out += '.';
        else if (text[i] != ' ')
            out += (char) std::tolower ((unsigned char) text[i]);
    }
    return out;
}

// The unit has to be given in lower case, as the text is folded before the comparison. value may
// be overwritten even when the result is false, so callers look at it only after true.
bool readNumber (const std::string& text, const std::string& unit, double& value)
{
    auto folded = foldNumberText (text);
    if (! unit.empty() && folded.size() > unit.size() && folded.compare (folded.size() - unit.size(), unit.size(), unit) == 0)
        folded.resize (folded.size() - unit.size());
    if (folded.empty())
        return false;
    char* end = nullptr;
    value = std::strtod (folded.c_str(), &end);
    // strtod also reads "inf" and "nan"; isfinite refuses them. Text left after the number, such
    // as a wrong unit, fails the first test.
    return *end == 0 && std::isfinite (value);
}

std::string joinTexts (const std::vector<std::string>& texts)
{
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i)
        out += (i > 0 ? ", " : "") + texts[i];
    return out;
}
} // namespace

ResolvedSetting resolveSetting (const PluginTarget& plugin, const std::string& id, const std::string& value)
{
    if (std::find (expectedParameterIds().begin(), expectedParameterIds().end(), id) == expectedParameterIds().end()
        || ! plugin.hasParameter (id))
        throw RenderError ("unknown parameter \"" + id + "\" (known: " + joinTexts (expectedParameterIds()) + ")");

    // A continuous parameter reports 0 steps; counting it as 1 keeps the divisions by steps below
    // defined.
    const int steps = std::max (plugin.stepCount (id), 1);

    // Levels: a number on the parameter's grid, checked against what the module makes of it.
    if (plugin.units (id) == "dB")
    {
        // The module snaps what it shows, so the first text above the middle names the step.
        const auto middle = plugin.valueText (id, 0.5);
        std::string step = middle;
        // Walks from the middle to the top in thousandths of the range and stops at the first text
        // that differs. The result serves the error message only.
        for (int k = 1; k <= 500 && step == middle; ++k)
            step = plugin.valueText (id, 0.5 + k / 1000.0);
        if (! step.empty() && step[0] == '+')
            step.erase (0, 1);
        const auto range = "from " + plugin.valueText (id, 0.0) + " to " + plugin.valueText (id, 1.0) + " in steps of " + step;
        double typed = 0, normalised = 0, understood = 0;
        // The typed level is converted by the module, shown by it again and compared. On a grid of
        // 0.5 dB, "+2,3" might come back as "+2,5 dB" and is refused instead of being rounded
        // silently. The round trip is needed because a target may report success for any text, as
        // Lv2Target does.
        if (! readNumber (value, "db", typed) || ! plugin.valueFromText (id, value, normalised)
            || ! readNumber (plugin.valueText (id, normalised), "db", understood) || std::abs (typed - understood) > 1e-6)
            throw RenderError (id + " cannot be \"" + value + "\": it takes a level " + range);
        return { id, normalised };
    }

    // Choices and switches: one of the module's texts, or the index.
    std::vector<std::string> texts;
    for (int i = 0; i <= steps; ++i)
        texts.push_back (plugin.valueText (id, (double) i / steps));

    // Texts are tried before the index, so a value that is both means the text.
    const auto wanted = foldNumberText (value);
    for (int i = 0; i <= steps; ++i)
        if (foldNumberText (texts[(size_t) i]) == wanted)
            return { id, (double) i / steps };

    double index = -1;
    // With 4 steps, "3" gives 0.75; "1.5" and "5" are refused.
    if (readNumber (value, "", index) && index == std::floor (index) && index >= 0 && index <= steps)
        return { id, index / steps };

    if (steps == 1)
    {
        const auto word = lowerAscii (value);
        if (word == "true" || word == "yes")
            return { id, 1.0 };
        if (word == "false" || word == "no")
            return { id, 0.0 };
    }
    throw RenderError (id + " cannot be \"" + value + "\": valid values are " + joinTexts (texts)
                       + " (or the index 0 to " + std::to_string (steps) + ")");
}

std::string describeSettings (const PluginTarget& plugin, PluginInstance& instance)
{
    auto text = [&] (const char* id) { return plugin.valueText (id, instance.getParameter (id)); };
    auto on = [&] (const char* id) { return instance.getParameter (id) > 0.5; };

    const bool ms = on ("ms"), link = on ("link");
    const std::string a = ms ? "M " : "L ", b = ms ? "S " : "R ";
    std::string out = "low cut " + text ("lowcut") + " | low shelf " + text ("lowfreq") + " " + a + text ("lowL");
    // With link on, the second side shows the first side's text, whatever its own parameter holds.
    out += " " + b + (link ? text ("lowL") : text ("lowR"));
    out += " | high shelf " + text ("highfreq") + " " + a + text ("highL") + " " + b + (link ? text ("highL") : text ("highR"));
    out += " | high cut " + text ("highcut") + " | output " + text ("output");
    out += ms ? " | M/S" : "";
    out += link ? " | link" : "";
    out += on ("bypass") ? " | bypassed" : "";
    return out;
}
