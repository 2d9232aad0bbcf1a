// talvo-guide: the guide's own measurements and pictures.
//
//   talvo-guide measure OUTDIR [BUNDLE]   (by default the bundle of this build)
//   talvo-guide check TEXT MEASUREMENTS_CSV...
//   talvo-guide plot CSV PNG [--title TEXT] [--note TEXT] [--range LOW:HIGH] [--marker DB]... [--columns N]
//                            [--legend GROUP=TEXT]...

#include "GuideMeasure.h"
#include "GuidePlot.h"
#include "QuotedNumbers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Returns the exit code so that callers can write "return usage()"; 2 marks a wrong command line,
// as opposed to 1 for a plot that failed.
int usage()
{
    std::fprintf (stderr, "usage: talvo-guide measure OUTDIR [BUNDLE]\n"
                          "       talvo-guide check TEXT MEASUREMENTS_CSV...\n"
                          "       talvo-guide plot CSV PNG [--title TEXT] [--note TEXT] [--range LOW:HIGH] [--marker DB]... [--columns N]\n"
                          "                        [--legend GROUP=TEXT]...\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "measure" && (argc == 3 || argc == 4))
        return measureForGuide (argc == 4 ? argv[3] : TALVO_BUILT_BUNDLE, argv[2]);
    // All remaining arguments are measurement files, hence the range from the fourth argument to
    // the end.
    if (command == "check" && argc >= 4)
        return checkQuotedNumbers (argv[2], std::vector<std::string> (argv + 3, argv + argc));
    // A measure or check command with the wrong number of arguments also ends up here, as does a
    // call without any command.
    if (command != "plot" || argc < 4)
        return usage();

    PlotRequest request;
    request.csv = argv[2];
    request.png = argv[3];
    // Each option takes exactly one value, which the body consumes with its own increment. A last
    // option without a value is rejected, and a value that itself begins with dashes is still
    // taken as a value.
    for (int i = 4; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (option == "--title")
            request.title = value;
        else if (option == "--note")
            request.note = value;
        else if (option == "--marker")
            request.markers.push_back (std::atof (value.c_str()));
        else if (option == "--legend")
        {
            // Splits at the first equals sign, so the text may contain more of them: "a=b=c" gives
            // group "a" and text "b=c".
            const auto equals = value.find ('=');
            if (equals == std::string::npos)
                return usage();
            request.legend.emplace_back (value.substr (0, equals), value.substr (equals + 1));
        }
        else if (option == "--columns")
            request.legendColumns = std::max (1, std::atoi (value.c_str()));
        else if (option == "--range")
        {
            // Both numbers must be read and the low one must be smaller: "-6:6" is accepted, "6:6"
            // is not. Negating the comparison also turns away NaN, which "low >= high" would let
            // through.
            if (std::sscanf (value.c_str(), "%lf:%lf", &request.lowDb, &request.highDb) != 2 || ! (request.lowDb < request.highDb))
                return usage();
        }
        else
            return usage();
    }
    std::string error;
    if (! drawGuidePlot (request, error))
    {
        std::fprintf (stderr, "talvo-guide: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
