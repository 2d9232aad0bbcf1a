// Tidies the plug-in description that JUCE's LV2 client writes into the bundle:
//
//  - the scale points of choice and switch parameters carry the framework's
//    normalised value (0 … 1), while the parameter's range and the values a host sends
//    are plain (0 … 7): a host would show "12 Hz" at 0.14, which the plug-in reads as
//    "OUT". Each scale point gets the plain value of its step.
//  - the level parameters get their unit, so hosts show "dB" beside the number.
//  - the plug-in is also classed as an equaliser, as its VST3 category says, and as a
//    doap:Project, the class its maintainer and release properties belong to.
//  - the editor's description lists ui:noUserResize (a feature) as extension data and
//    the options interface (extension data) as a feature; each goes where it belongs.
//  - an empty maintainer e-mail is written as the IRI <>, which resolves to the
//    description file itself; it is left out.
//  - the single program is written as a preset without a name that changes nothing;
//    it is left out, so hosts list no empty preset.
//  - every parameter also gets an input control port, after the framework's ports and
//    in the order the parameters are described: symbol = parameter ID, the plain range
//    and default, the unit, the choice texts as scale points, lv2:integer on the
//    selectors and switches. Most hosts set and automate only control ports. The
//    parameters are then no longer listed as patch:writable / patch:readable, so a host
//    that speaks both (Ardour, jalv) shows each one once; patch:Set messages for them
//    are still taken.
//  - nothing is required of the host: the entry point supplies a URID map, options
//    and a block length where the host has none, and runs longer blocks in pieces
//    (urid:map and options become optional features, boundedBlockLength goes); the
//    control sequences may stay unconnected (lv2:connectionOptional).
//
// Usage: talvo-lv2-tidy BUNDLE_DIR DB_PARAMETER... ; exits non-zero when the
// description is not in the expected form, so a framework change cannot go unnoticed.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
[[noreturn]] void fail (const std::string& why)
{
    std::fprintf (stderr, "talvo-lv2-tidy: %s\n", why.c_str());
    std::exit (1);
}

std::vector<std::string> readLines (const std::string& path)
{
    std::ifstream in (path);
    if (! in)
        fail ("cannot read " + path);
    std::vector<std::string> lines;
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    return lines;
}

void writeLines (const std::string& path, const std::vector<std::string>& lines)
{
    std::ofstream out (path, std::ios::trunc);
    for (const auto& line : lines)
        out << line << '\n';
    if (! out)
        fail ("cannot write " + path);
}

bool startsWith (const std::string& text, const std::string& prefix) { return text.compare (0, prefix.size(), prefix) == 0; }

std::string trimmed (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t");
    const auto last = text.find_last_not_of (" \t");
    return first == std::string::npos ? std::string() : text.substr (first, last - first + 1);
}

// "lv2:maximum 7\t ;" -> 7
double numberAfter (const std::string& line, const std::string& key)
{
    const auto text = trimmed (line).substr (key.size());
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    if (end == text.c_str())
        fail ("no number in \"" + line + "\"");
    return value;
}

std::string plainNumber (double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// A parameter as the description defines it, for its control port.
struct Parameter
{
    std::string id, label; // label with its quotes, as written
    double defaultValue = 0, minimum = 0, maximum = 1;
    bool enumeration = false, toggled = false, decibels = false;
    std::vector<std::pair<std::string, double>> scalePoints; // label as written, plain value
};

std::string controlPorts (const std::vector<Parameter>& parameters, int firstIndex)
{
    std::ostringstream os;
    int index = firstIndex;
    for (const auto& p : parameters)
    {
        os << "\t] , [\n"
              "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
              "\t\tlv2:index " << index++ << " ;\n"
              "\t\tlv2:symbol \"" << p.id << "\" ;\n"
              "\t\tlv2:name " << p.label << " ;\n"
              "\t\tlv2:default " << plainNumber (p.defaultValue) << " ;\n"
              "\t\tlv2:minimum " << plainNumber (p.minimum) << " ;\n"
              "\t\tlv2:maximum " << plainNumber (p.maximum) << " ;\n";
        if (p.decibels)
            os << "\t\tunits:unit units:db ;\n";
        if (p.enumeration)
            os << "\t\tlv2:portProperty lv2:integer , lv2:enumeration" << (p.toggled ? " , lv2:toggled" : "") << " ;\n";
        if (! p.scalePoints.empty())
        {
            os << "\t\tlv2:scalePoint";
            for (size_t i = 0; i < p.scalePoints.size(); ++i)
                os << (i == 0 ? " [ " : " , [ ") << "rdfs:label " << p.scalePoints[i].first << " ; rdf:value "
                   << plainNumber (p.scalePoints[i].second) << " ]";
            os << " ;\n";
        }
    }
    return os.str();
}

void tidyDescription (const std::string& path, const std::set<std::string>& decibelParameters)
{
    auto lines = readLines (path);
    std::vector<std::string> out;
    std::string subject, predicate;
    double minimum = 0, maximum = 1;
    int scalePoints = 0, units = 0, classes = 0, portsAdded = 0, optionalPorts = 0, featureLines = 0;
    std::vector<Parameter> parameters;
    std::string pendingScaleLabel;
    int highestPort = -1;

    for (const auto& line : lines)
    {
        if (! line.empty() && line[0] != '\t' && line[0] != '@' && line[0] != ' ')
            subject = trimmed (line);

        const auto text = trimmed (line);
        const bool inParameter = startsWith (subject, "plug:") && ! parameters.empty() && "plug:" + parameters.back().id == subject;
        if (text == "a lv2:Parameter ;" && startsWith (subject, "plug:"))
        {
            parameters.push_back ({});
            parameters.back().id = subject.substr (5);
            parameters.back().decibels = decibelParameters.count (parameters.back().id) != 0;
        }
        if (startsWith (text, "lv2:minimum "))
            minimum = numberAfter (line, "lv2:minimum ");
        if (startsWith (text, "lv2:maximum "))
            maximum = numberAfter (line, "lv2:maximum ");
        if (startsWith (text, "lv2:index "))
            highestPort = std::max (highestPort, (int) numberAfter (line, "lv2:index "));

        if (inParameter)
        {
            auto& p = parameters.back();
            if (startsWith (line, "\trdfs:label "))
                p.label = text.substr (11, text.size() - 11 - 2);
            if (startsWith (line, "\t\trdfs:label "))
                pendingScaleLabel = text.substr (11, text.size() - 11 - 2);
            if (startsWith (text, "lv2:default "))
                p.defaultValue = numberAfter (line, "lv2:default ");
            if (startsWith (text, "lv2:minimum "))
                p.minimum = minimum;
            if (startsWith (text, "lv2:maximum "))
                p.maximum = maximum;
            if (startsWith (text, "lv2:portProperty "))
            {
                p.enumeration = text.find ("lv2:enumeration") != std::string::npos;
                p.toggled = text.find ("lv2:toggled") != std::string::npos;
            }
        }

        if (startsWith (text, "rdf:value ") && startsWith (subject, "plug:"))
        {
            const double normalised = numberAfter (line, "rdf:value ");
            const double plain = minimum + normalised * (maximum - minimum);
            if (std::abs (plain - std::round (plain)) > 1e-3)
                fail ("scale point " + text + " of " + subject + " is not on a step");
            out.push_back (line.substr (0, line.find ("rdf:value")) + "rdf:value " + plainNumber (std::round (plain)) + " ;");
            if (inParameter)
                parameters.back().scalePoints.emplace_back (pendingScaleLabel, std::round (plain));
            ++scalePoints;
            continue;
        }

        // The plug-in's own predicates: features and the parameter lists.
        if (startsWith (line, "\t") && ! startsWith (line, "\t\t") && ! startsWith (text, "]"))
            predicate = text.substr (0, text.find (' '));
        if (startsWith (subject, "<http"))
        {
            if (predicate == "lv2:requiredFeature" || predicate == "patch:writable" || predicate == "patch:readable")
            {
                ++featureLines;
                continue;
            }
            if (predicate == "lv2:optionalFeature" && text == "lv2:hardRTCapable ;")
            {
                out.push_back (line.substr (0, line.find ('l')) + "lv2:hardRTCapable , urid:map , opts:options ;");
                continue;
            }
            if (text == "lv2:symbol \"in\" ;" || text == "lv2:symbol \"out\" ;")
            {
                out.push_back (line);
                out.push_back (line.substr (0, line.find ('l')) + "lv2:portProperty lv2:connectionOptional ;");
                ++optionalPorts;
                continue;
            }
            if (text == "] ;" && predicate == "lv2:port")
            {
                std::istringstream portLines (controlPorts (parameters, highestPort + 1));
                for (std::string portLine; std::getline (portLines, portLine);)
                    out.push_back (portLine);
                portsAdded = (int) parameters.size();
            }
        }

        if (startsWith (text, "foaf:mbox <>"))
            continue;

        if (text == "a lv2:Plugin ;" && startsWith (subject, "<http"))
        {
            out.push_back (line.substr (0, line.find ('a')) + "a lv2:Plugin , lv2:EQPlugin , doap:Project ;");
            ++classes;
            continue;
        }

        out.push_back (line);

        if (text == "rdfs:range atom:Float ;" && decibelParameters.count (subject.substr (5)) != 0)
        {
            out.push_back (line.substr (0, line.find ('r')) + "units:unit units:db ;");
            ++units;
        }
    }

    if (scalePoints == 0 || classes != 1 || units != (int) decibelParameters.size() || portsAdded == 0 || optionalPorts != 2
        || featureLines == 0)
        fail (path + " is not in the form this tool knows (scale points " + std::to_string (scalePoints) + ", classes "
              + std::to_string (classes) + ", units " + std::to_string (units) + ", control ports " + std::to_string (portsAdded)
              + ", optional sequences " + std::to_string (optionalPorts) + ", feature lines " + std::to_string (featureLines) + ")");
    writeLines (path, out);
}

void tidyEditorDescription (const std::string& path)
{
    const auto lines = readLines (path);
    std::vector<std::string> out;
    std::string predicate;
    int moved = 0;
    for (const auto& line : lines)
    {
        const auto text = trimmed (line);
        if (startsWith (line, "\tlv2:"))
            predicate = text;
        if (predicate == "lv2:extensionData" && text == "ui:noUserResize ,")
        {
            ++moved;
            continue;
        }
        if (predicate == "lv2:optionalFeature" && text == "opts:interface ,")
        {
            out.push_back (line.substr (0, line.find ('o')) + "ui:noUserResize ,");
            ++moved;
            continue;
        }
        out.push_back (line);
    }
    if (moved != 2)
        fail (path + " is not in the form this tool knows");
    writeLines (path, out);
}

// Drops every preset whose label is empty: the lines from its subject to the "." ending it.
void tidyManifest (const std::string& path)
{
    const auto lines = readLines (path);
    std::vector<std::string> out, block;
    bool inPreset = false, emptyLabel = false;

    for (const auto& line : lines)
    {
        const auto text = trimmed (line);
        if (! inPreset && startsWith (text, "<") && text.find (":preset") != std::string::npos)
        {
            inPreset = true;
            emptyLabel = false;
            block.clear();
        }
        if (! inPreset)
        {
            out.push_back (line);
            continue;
        }
        block.push_back (line);
        emptyLabel = emptyLabel || text == "rdfs:label \"\" ;";
        if (text.size() >= 2 && text.compare (text.size() - 2, 2, " .") == 0)
        {
            inPreset = false;
            if (! emptyLabel)
                out.insert (out.end(), block.begin(), block.end());
            else if (! out.empty() && trimmed (out.back()).empty())
                out.pop_back();
        }
    }
    if (inPreset)
        fail (path + " ends inside a preset");
    writeLines (path, out);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        fail ("usage: talvo-lv2-tidy BUNDLE_DIR DB_PARAMETER...");
    const std::string bundle = argv[1];
    const std::set<std::string> decibelParameters (argv + 2, argv + argc);
    tidyDescription (bundle + "/dsp.ttl", decibelParameters);
    tidyEditorDescription (bundle + "/ui.ttl");
    tidyManifest (bundle + "/manifest.ttl");
    return 0;
}
