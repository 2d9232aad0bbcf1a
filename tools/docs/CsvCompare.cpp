// talvo-csv-compare: checks that freshly measured numbers still match the ones kept
// beside the guide's pictures. Text cells must be equal; numeric cells may differ by
// the given tolerance, so rounding in the last printed digit does not fail a check.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// A row is one line of the file, and the quotes themselves are dropped from the cells. A final
// line break adds no row, but an empty line becomes a row with one empty cell. The ok flag only
// tells whether the file opened, so an empty file gives no rows and still counts as read.
std::vector<std::vector<std::string>> readCsv (const std::string& path, bool& ok)
{
    std::ifstream in (path, std::ios::binary);
    ok = (bool) in;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline (in, line))
    {
        // Commas inside double quotes belong to the cell (names with a decimal comma).
        std::vector<std::string> cells (1);
        // Starts afresh on each line, so a quoted cell cannot span two lines.
        bool quoted = false;
        for (char c : line)
        {
            if (c == '"')
                quoted = ! quoted;
            else if (c == ',' && ! quoted)
                cells.emplace_back();
            else if (c != '\r')
                cells.back() += c;
        }
        rows.push_back (cells);
    }
    return rows;
}

// The text counts as a number only if strtod consumes it to the end: "2.50" does, while "12 Hz"
// stops at the space and is compared as text.
bool asNumber (const std::string& text, double& value)
{
    // Without this check an empty cell would pass as the number 0, because strtod would stop at
    // the terminating zero straight away.
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtod (text.c_str(), &end);
    return *end == 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: talvo-csv-compare EXPECTED.csv ACTUAL.csv TOLERANCE\n");
        return 2;
    }
    // Text that is not a number reads as 0 here, which demands equal values in numeric cells.
    const double tolerance = std::atof (argv[3]);
    bool expectedOk = false, actualOk = false;
    const auto expected = readCsv (argv[1], expectedOk);
    const auto actual = readCsv (argv[2], actualOk);
    if (! expectedOk || ! actualOk)
    {
        std::fprintf (stderr, "cannot read %s\n", expectedOk ? argv[2] : argv[1]);
        return 1;
    }
    // Rows are paired by index below, so the counts must agree before the loop starts.
    if (expected.size() != actual.size())
    {
        std::fprintf (stderr, "%s: %zu rows, measured %zu\n", argv[1], expected.size(), actual.size());
        return 1;
    }

    int mismatches = 0;
    double largest = 0.0;
    for (size_t r = 0; r < expected.size(); ++r)
    {
        if (expected[r].size() != actual[r].size())
        {
            std::fprintf (stderr, "%s: row %zu has %zu cells, measured %zu\n", argv[1], r + 1, expected[r].size(), actual[r].size());
            return 1;
        }
        for (size_t c = 0; c < expected[r].size(); ++c)
        {
            double a = 0, b = 0;
            const bool numeric = asNumber (expected[r][c], a) && asNumber (actual[r][c], b);
            // Both cells must parse for the tolerance to apply; a number against a word is
            // compared as text and fails. With a tolerance of 0.01, 1.234 against 1.239 passes. A
            // NaN on either side fails, since the comparison with it is false.
            const bool same = numeric ? std::abs (a - b) <= tolerance : expected[r][c] == actual[r][c];
            if (numeric)
                largest = std::max (largest, std::abs (a - b));
            // The count goes up for each mismatch, but only the first ten are printed; the summary
            // below still gives the full number.
            if (! same && ++mismatches <= 10)
                std::fprintf (stderr, "%s: row %zu, column %zu (%s): kept %s, measured %s\n", argv[1], r + 1, c + 1,
                              expected[0][c].c_str(), expected[r][c].c_str(), actual[r][c].c_str());
        }
    }
    if (mismatches > 0)
    {
        std::fprintf (stderr, "%s: %d cell(s) differ by more than %g; run ./scripts/docs to regenerate\n", argv[1], mismatches, tolerance);
        return 1;
    }
    std::printf ("%s: %zu rows match (largest difference %g)\n", argv[1], expected.size(), largest);
    return 0;
}
