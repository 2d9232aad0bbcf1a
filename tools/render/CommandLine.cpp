/*
 * Turns the argument list into a RenderOptions and then checks that the pieces belong together.
 * One pass reads the arguments from left to right and sets aside as file names those that are no
 * option. Position matters for --set and --preset, which go to the curve started last, or to the
 * common settings while there is none. The checks on combinations follow the pass, so they hold in
 * whatever order the options came. IDs and values stay plain text here, since main() parses before
 * run() loads the module that can judge them; a failure leaves as RenderError.
 */
#include "CommandLine.h"

#include "AudioFiles.h"
#include "FactoryPresets.h"
#include "RenderError.h"

#include <cstdio>
#include <cstdlib>

const char* usageText()
{
    // Adjacent literals join into one string. It has to end in a newline, because main() prints
    // the bundle report straight after it for --help.
    return "usage: talvo-render IN OUT [--preset NAME] [--set ID=VALUE]... [--state FILE] [--save-state FILE] [--float]\n"
           "                    [--allow-short] [--block N] [--plugin PATH] [--response PNG] [--response-csv CSV]\n"
           "                    [--rate HZ]\n"
           "       talvo-render --response PNG [--set ID=VALUE]... [--state FILE] [--rate HZ]\n"
           "                    [--curve NAME [--set ID=VALUE]...]... [--range LOW:HIGH] [--title TEXT]\n"
           "       talvo-render --save-state FILE [--set ID=VALUE]... [--state FILE]\n"
           "       talvo-render --plot CSV --response PNG [--range LOW:HIGH] [--title TEXT]\n"
           "       talvo-render --demo DIR\n"
           "       talvo-render --list-presets\n"
           "\n"
           "Processes IN (WAV, AIFF or FLAC, mono or stereo) through the Talvo VST3 module into OUT,\n"
           "a block at a time. OUT's extension chooses its format (.wav, .aif/.aiff or .flac); it keeps\n"
           "IN's sample rate, channels and bit depth wherever that format can hold them, and says so\n"
           "where it cannot (FLAC holds no float samples: a float input becomes 24-bit FLAC).\n"
           "--float writes 32-bit float (WAV or AIFF), which no level can clip; an integer output\n"
           "that clips is reported with the number of samples and the peak.\n"
           "A file that ends before its header says is refused and nothing is written;\n"
           "--allow-short renders the audio that is there. An OUT that is a folder, a device or a pipe\n"
           "is refused, never replaced.\n"
           "--state FILE must be a Talvo state (as --save-state writes it); any other file is refused.\n"
           "\n"
           "Values are the module's own texts:\n"
           "  --set lowL=+2,5   --set highfreq=\"7,1 kHz\"   --set lowcut=OUT   --set ms=on   --set bypass=off\n"
           "\n"
           "--preset NAME sets all twelve parameters as the factory preset of that name does (the\n"
           "presets hosts list; --list-presets shows them); --set after it changes single values.\n"
           "\n"
           "--curve NAME starts one curve of a family drawn in one picture: the --set after it apply\n"
           "to that curve only, on top of those before the first --curve. Each curve is the left (or,\n"
           "with ms=on, the mid) response. NAME \"GROUP|LABEL\" puts curves of one GROUP under one\n"
           "colour and legend entry. --response-csv then writes one column per curve.\n"
           "--range -12:6 fixes the dB axis; --title replaces the subtitle (the heading with --plot).\n"
           "--plot draws a CSV of that form, e.g. one written by talvo-analog-match.\n";
}

RenderOptions parseCommandLine (int argc, char** argv)
{
    RenderOptions options;
    std::vector<std::string> positional;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Moves i onto the value, so that the loop does not read it again as an option. The text
        // is taken even when it starts with a dash, which "--range -12:6" depends on.
        auto value = [&]() -> std::string
        {
            if (i + 1 >= argc)
                throw RenderError (arg + " needs a value");
            return argv[++i];
        };

        if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg == "--set")
        {
            const auto setting = value();
            // The first '=' splits, so a value may hold another one. "lowL=" passes with an empty
            // value and is left for resolveSetting to judge; "=2" is refused here, as it names no
            // parameter.
            const auto equals = setting.find ('=');
            if (equals == std::string::npos || equals == 0)
                throw RenderError ("--set takes ID=VALUE, got \"" + setting + "\"");
            // Before the first --curve this is the common list, afterwards the newest curve's own.
            // Order is kept, so a later --set of the same ID is applied later and wins.
            auto& target = options.curves.empty() ? options.settings : options.curves.back().settings;
            target.emplace_back (setting.substr (0, equals), setting.substr (equals + 1));
        }
        else if (arg == "--preset")
        {
            // A factory preset is its twelve values, set as --set would set them.
            const auto name = value();
            const auto* preset = findFactoryPreset (name);
            if (preset == nullptr)
                throw RenderError ("no factory preset \"" + name + "\" (--list-presets lists them)");
            auto& target = options.curves.empty() ? options.settings : options.curves.back().settings;
            for (const auto& v : presetValues (*preset))
            {
                // %g gives at most six significant digits and no trailing zeros: 2.5 becomes "2.5"
                // and 24.0 becomes "24". From here on a preset value takes the same way through
                // resolveSetting as a typed one.
                char text[32];
                std::snprintf (text, sizeof text, "%g", v.plain);
                target.emplace_back (v.id, text);
            }
        }
        else if (arg == "--list-presets")
            options.listPresets = true;
        else if (arg == "--curve")
        {
            const auto name = value();
            if (name.empty() || name.find ('"') != std::string::npos)
                throw RenderError ("--curve takes a name without double quotes, got \"" + name + "\"");
            // The curve starts without settings of its own; run() puts the common ones in front of
            // them.
            options.curves.push_back ({ name, {} });
        }
        else if (arg == "--allow-short")
            options.allowShort = true;
        else if (arg == "--float")
            options.floatOutput = true;
        else if (arg == "--plot")
            options.plotCsv = value();
        else if (arg == "--title")
            options.title = value();
        else if (arg == "--range")
        {
            const auto text = value();
            char* end = nullptr;
            // Traced for "-12:6": the first strtod stops at the colon, the second starts at "6"
            // and has to reach the end of the text. Without a colon the second number is not read
            // at all.
            const double low = std::strtod (text.c_str(), &end);
            const bool colon = end != text.c_str() && *end == ':';
            const char* highStart = colon ? end + 1 : end;
            const double high = colon ? std::strtod (highStart, &end) : 0.0;
            // Written as ! (low < high) so that NaN, which fails any comparison, is refused too.
            // It also refuses 0:0, the pair RenderOptions keeps for a range chosen from the
            // curves.
            if (! colon || end == highStart || *end != 0 || ! (low < high) || low < -200.0 || high > 200.0)
                throw RenderError ("--range takes LOW:HIGH in dB, LOW below HIGH, got \"" + text + "\"");
            options.rangeLowDb = low;
            options.rangeHighDb = high;
        }
        else if (arg == "--state")
            options.stateFile = value();
        else if (arg == "--save-state")
            options.saveStateFile = value();
        else if (arg == "--plugin")
            options.plugin = value();
        else if (arg == "--response")
            options.responsePng = value();
        else if (arg == "--response-csv")
            options.responseCsv = value();
        else if (arg == "--demo")
            options.demoDir = value();
        else if (arg == "--block" || arg == "--rate")
        {
            const auto text = value();
            char* end = nullptr;
            // strtod takes the longest number it finds, so "512x" has to be caught by looking at
            // where it stopped, and an empty text by its not having moved.
            const double number = std::strtod (text.c_str(), &end);
            if (end == text.c_str() || *end != 0)
                throw RenderError (arg + " takes a number, got \"" + text + "\"");
            if (arg == "--block")
            {
                // The range tests come before the cast, whose result would be undefined for a
                // number too large for an int. The last test refuses fractions such as 512.5.
                if (number < 1 || number > 65536 || number != (int) number)
                    throw RenderError ("--block takes a whole number from 1 to 65536");
                options.blockSize = (int) number;
            }
            else
            {
                // The negated form refuses NaN as well, which would slip through "number < 8000 ||
                // number > 768000".
                if (! (number >= 8000 && number <= 768000))
                    throw RenderError ("--rate takes a sample rate from 8000 to 768000 Hz");
                options.responseRate = number;
            }
        }
        else if (arg.size() > 1 && arg[0] == '-' && arg != "-")
            throw RenderError ("unknown option " + arg);
        else
            positional.push_back (arg);
    }

    // File names come as a pair or not at all: one name alone, or three, is an error and not a
    // guess at which is meant.
    if (positional.size() == 2)
    {
        options.input = positional[0];
        options.output = positional[1];
    }
    else if (! positional.empty())
        throw RenderError ("expected IN and OUT, got " + std::to_string (positional.size()) + " file name(s)");

    // --set, --state or --rate alone produce nothing, so at least one option with a result is
    // required; --help and --list-presets are answered by main() without calling run().
    if (! options.help && ! options.listPresets && options.demoDir.empty() && options.input.empty() && options.responsePng.empty()
        && options.responseCsv.empty() && options.saveStateFile.empty())
        throw RenderError ("nothing to do: give IN and OUT, --response, --save-state or --demo");
    // renderFile dereferences the result of containerForPath without testing it, so an unknown
    // extension has to stop here.
    if (! options.output.empty() && ! containerForPath (options.output))
        throw RenderError ("OUT " + options.output + " has no known extension: name it .wav, .aif, .aiff or .flac");
    if (options.floatOutput && containerForPath (options.output) == Container::flac)
        throw RenderError ("FLAC holds integer samples only; for --float name OUT .wav or .aif");
    // run() returns right after drawing the CSV, so an input file or a curve given along with
    // --plot would be ignored without a word.
    if (! options.plotCsv.empty() && (options.responsePng.empty() || ! options.input.empty() || ! options.curves.empty()))
        throw RenderError ("--plot draws a CSV into the --response picture, and does nothing else");
    if (! options.curves.empty() && ! options.demoDir.empty())
        throw RenderError ("--curve does not go with --demo");
    return options;
}
