/*
 * Compares each number that a marker in a text quotes with the measurement stored under the
 * marker's key. The CSV files are first merged into one map, then the text is scanned marker by
 * marker, and the number is read backwards from where the marker starts. A marker without a number
 * or a measurement counts as wrong, just like a mismatch, and the scan carries on so that one run
 * reports them all.
 */
#include "QuotedNumbers.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Adds one file's rows to the shared map, so a key that occurs again, in this file or a later one,
// replaces the earlier value. The first line is taken as the header and dropped; an empty file
// fails.
bool readMeasurements (const std::string& path, std::map<std::string, std::string>& values)
{
    std::ifstream in (path, std::ios::binary);
    std::string line;
    if (! std::getline (in, line))
        return false;
    while (std::getline (in, line))
    {
        // key,"name",value
        const auto comma = line.find (',');
        // Searching from the right lets the quoted name hold commas: in k,"a, b",1.5 the value is
        // still 1.5.
        const auto last = line.rfind (',');
        if (comma == std::string::npos || last == comma)
            return false;
        values[line.substr (0, comma)] = line.substr (last + 1);
    }
    return true;
}

// The number that ends closest before `end`, skipping its unit and Markdown
// emphasis: digits with an optional decimal point, an optional sign ("+", "-" or
// U+2212 before them). Returns false when none lies within a short distance.
bool numberBefore (const std::string& text, size_t end, double& value, int& decimals, std::string& written)
{
    size_t i = end, skipped = 0;
    while (i > 0 && ! std::isdigit ((unsigned char) text[i - 1]))
    {
        // A full stop, a unit or closing asterisks are stepped over, up to 12 bytes; the number
        // must stand on the marker's own line.
        if (text[i - 1] == '\n' || ++skipped > 12)
            return false;
        --i;
    }
    const size_t stop = i;
    while (i > 0 && (std::isdigit ((unsigned char) text[i - 1]) || text[i - 1] == '.'))
        --i;
    std::string digits = text.substr (i, stop - i);
    if (digits.empty() || digits.front() == '.')
        return false;
    bool negative = false;
    if (i >= 3 && text.compare (i - 3, 3, "\xE2\x88\x92") == 0)
        negative = true, i -= 3;
    else if (i >= 1 && text[i - 1] == '-')
        negative = true, --i;
    else if (i >= 1 && text[i - 1] == '+')
        --i;
    written = text.substr (i, stop - i);
    const auto point = digits.find ('.');
    decimals = point == std::string::npos ? 0 : (int) (digits.size() - point - 1);
    value = (negative ? -1.0 : 1.0) * std::atof (digits.c_str());
    return true;
}
} // namespace

int checkQuotedNumbers (const std::string& textPath, const std::vector<std::string>& measurementPaths)
{
    std::map<std::string, std::string> measured;
    std::ifstream in (textPath, std::ios::binary);
    bool ok = (bool) in;
    for (const auto& path : measurementPaths)
        ok = ok && readMeasurements (path, measured);
    if (! ok)
    {
        std::fprintf (stderr, "talvo-guide: cannot read %s or its measurements\n", textPath.c_str());
        return 1;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();

    int quoted = 0, wrong = 0;
    for (size_t at = text.find ("<!--#"); at != std::string::npos; at = text.find ("<!--#", at + 1))
    {
        const auto close = text.find ("-->", at);
        const std::string key = text.substr (at + 5, close - at - 5);
        double value = 0.0;
        int decimals = 0;
        std::string written;
        const auto found = measured.find (key);
        if (found == measured.end() || ! numberBefore (text, at, value, decimals, written))
        {
            std::fprintf (stderr, "%s: no number or no measurement for <!--#%s-->\n", textPath.c_str(), key.c_str());
            ++wrong;
            continue;
        }
        ++quoted;
        // A correct rounding lies within half a unit of its last written digit (the
        // measurement itself is printed with a few more digits).
        const double halfUnit = 0.5 / std::pow (10.0, decimals);
        // For a quoted 1.25 the half unit is 0.005, so a measured 1.2549 passes and 1.2551 fails.
        // The tiny factor keeps an exact tie from failing through floating-point error.
        if (std::abs (std::atof (found->second.c_str()) - value) > halfUnit * (1.0 + 1e-9))
        {
            std::fprintf (stderr, "%s: quotes %s for %s, measured %s\n", textPath.c_str(), written.c_str(), key.c_str(),
                          found->second.c_str());
            ++wrong;
        }
    }
    std::printf ("%d quoted numbers checked in %s, %d wrong\n", quoted, textPath.c_str(), wrong);
    // A text in which no number could be compared fails too, so lost markers do not pass
    // unnoticed.
    return wrong == 0 && quoted > 0 ? 0 : 1;
}
