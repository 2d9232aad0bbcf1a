// talvo-analog-match: how close the digital shelves and the fitted high cut come to
// their analog targets. Evaluates the same designs the engine runs, at 44.1, 48 and
// 96 kHz, and writes the largest deviation up to 20 kHz per frequency step and rate
// (CSV and Markdown tables, the high cut's passband and stopband apart) and, per rate,
// the digital-minus-analog curves behind the match pictures.

#include "FilterDesign.h"
#include "FilterResponse.h"
#include "FrequencyTables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Measures each filter step by designing it at each rate and comparing its level with the analog
// formula over a logarithmic frequency grid. A Setting designs one filter on construction and then
// gives both levels at any frequency; largestDeviation sweeps Settings over the grid and keeps the
// worst point of each band. main gathers the tables in memory, writes them into the given
// directory, then does the same for a few quoted figures and the plotted curves. Failed writes are
// collected in one flag that decides the exit code.
constexpr double kRates[] = { 44100.0, 48000.0, 96000.0 };
// Also the end of the frequency grids; it stays below 22050 Hz, half of the lowest rate.
constexpr double kTopHz = 20000.0;

enum class Filter { LowShelf, HighShelf, HighCut };

struct Step
{
    Filter filter;
    double frequencyHz;
};

const char* filterName (Filter f)
{
    return f == Filter::LowShelf ? "low shelf" : f == Filter::HighShelf ? "high shelf" : "high cut";
}

std::vector<Step> allSteps()
{
    std::vector<Step> steps;
    for (double f : kLowShelfHz)
        steps.push_back ({ Filter::LowShelf, f });
    for (double f : kHighShelfHz)
        steps.push_back ({ Filter::HighShelf, f });
    // Starts at 1, so the table's first entry gets no row and no curve.
    for (size_t i = 1; i < kHighCutHz.size(); ++i)
        steps.push_back ({ Filter::HighCut, kHighCutHz[i] });
    return steps;
}

std::vector<double> logGrid (int count)
{
    std::vector<double> grid;
    // Equal ratios between points: 20 * 1000^(i / (count - 1)). With 2001 points, i = 0 gives 20
    // Hz, i = 1000 about 632 Hz and i = 2000 gives 20 kHz. The count must be at least 2, or the
    // exponent divides by zero.
    for (int i = 0; i < count; ++i)
        grid.push_back (20.0 * std::pow (kTopHz / 20.0, (double) i / (count - 1)));
    return grid;
}

bool isShelf (const Step& s) { return s.filter != Filter::HighCut; }

// Only meaningful for shelves: a high cut would come out as High, so callers test isShelf first.
ShelvingKind kindOf (const Step& s) { return s.filter == Filter::LowShelf ? ShelvingKind::Low : ShelvingKind::High; }

// Digital and analog levels (dB) of one setting at one frequency.
struct Pair
{
    double digital, analog;
};

// One filter at one level and rate. Only the coefficients that match the step's filter are
// designed; at() makes the same isShelf choice, so the other member is never read.
struct Setting
{
    Step step;
    double levelDb; // shelves only
    double rate;
    FirstOrderCoefficients shelf;
    BiquadCoefficients cut;

    Setting (Step s, double level, double sampleRate) : step (s), levelDb (level), rate (sampleRate)
    {
        if (isShelf (s))
            shelf = designShelving (s.frequencyHz, level, kindOf (s), sampleRate);
        else
            cut = designHighCut (s.frequencyHz, sampleRate);
    }

    Pair at (double f) const
    {
        if (isShelf (step))
        {
            const auto kind = kindOf (step);
            const double k = shelvingGainFactor (levelDb, kind);
            const double analog = shelvingPrototypePower (f, shelvingPrototypeCorner (step.frequencyHz, kind), k, kind);
            return { levelResponseDb (shelf, f, rate), 10.0 * std::log10 (analog) };
        }
        // The target's power is 1 / (1 + ratio^4), a second-order Butterworth low-pass. At the
        // corner the ratio is 1, giving -3.01 dB; an octave above it is 1 / 17, or -12.3 dB.
        const double ratio = f / step.frequencyHz;
        return { levelResponseDb (cut, f, rate), 10.0 * std::log10 (1.0 / (1.0 + ratio * ratio * ratio * ratio)) };
    }
};

std::string stepText (const Step& s)
{
    // %g drops trailing zeros, so 7500 becomes "7.5 kHz" and 11100 becomes "11.1 kHz".
    char text[32];
    if (s.frequencyHz >= 1000.0)
        std::snprintf (text, sizeof text, "%g kHz", s.frequencyHz / 1000.0);
    else
        std::snprintf (text, sizeof text, "%g Hz", s.frequencyHz);
    return text;
}

std::string rateName (double rate)
{
    // 44100 needs its own name because the integer cast would shorten it to "44k"; 48000 gives
    // "48k". The exact comparison works since the rates come straight from kRates.
    return rate == 44100.0 ? "44k1" : std::to_string ((int) (rate / 1000.0)) + "k";
}

bool writeText (const std::string& path, const std::string& text)
{
    // Binary mode keeps each newline a single character on Windows too, so the output does not
    // depend on the platform.
    std::ofstream out (path, std::ios::binary);
    out << text;
    return (bool) out;
}

struct Deviation
{
    // `found` tells a band without any grid point from one whose deviation is really 0.
    double db = 0.0, atHz = 0.0, atLevelDb = 0.0;
    bool found = false;
};

// A high cut's passband reaches down to 1 dB below its target's top; the stopband is
// the rest of the audio band. The shelves are passband throughout.
constexpr double kPassbandEdgeDb = -1.0;

// The edge lies where ratio^4 = 10^0.1 - 1, at about 0.713 times the corner: for a 7500 Hz cut the
// passband ends near 5350 Hz. Shelves leave `stopband` unfound.
struct Deviations
{
    Deviation passband, stopband;
};

// Largest |digital − analog| from 20 Hz to 20 kHz, apart for the passband and the
// stopband; the shelves over every level they offer (±0.5 to ±5 dB).
Deviations largestDeviation (const Step& step, double rate, const std::vector<double>& grid)
{
    Deviations worst;
    // A high cut has no level, so this single placeholder makes the loop below run once.
    std::vector<double> levels { 0.0 };
    if (isShelf (step))
    {
        levels.clear();
        // Counts in half decibels, so the levels are exact: -5, -4.5 and so on up to 5, twenty in
        // all without 0.
        for (int half = -10; half <= 10; ++half)
            if (half != 0)
                levels.push_back (0.5 * half);
    }
    for (double level : levels)
    {
        // Designed once per level, outside the frequency loop, since the coefficients do not
        // depend on the frequency.
        const Setting setting (step, level, rate);
        for (double f : grid)
        {
            const auto p = setting.at (f);
            const double d = std::abs (p.digital - p.analog);
            // The analog level decides the band, so a point falls in the same band at every rate.
            // Shelves are exempt, because a shelf that lowers the level by more than 1 dB would
            // otherwise land in the stopband.
            auto& band = isShelf (step) || p.analog >= kPassbandEdgeDb ? worst.passband : worst.stopband;
            // The first point of a band is taken even when its deviation is 0. After that only a
            // larger one replaces it, so a tie keeps the earlier level and frequency.
            if (! band.found || d > band.db)
                band = { d, f, level, true };
        }
    }
    return worst;
}

std::string cell (const Deviation& d)
{
    // Happens for the stopband when the corner is above about 28 kHz, since 0.713 times the corner
    // then lies beyond the grid. The text brings its own closing bar, so cells can be chained.
    if (! d.found)
        return " – |";
    char text[32];
    std::snprintf (text, sizeof text, " %.3f |", d.db);
    return text;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: talvo-analog-match OUTDIR\n"
                              "Writes analog-deviation.csv, analog-deviation-shelves.md, analog-deviation-high-cut.md and\n"
                              "analog-difference-{shelves,high-cut}-RATE.csv into OUTDIR\n"
                              "and prints the deviation table.\n");
        return 2;
    }
    const std::string dir = argv[1];
    const auto steps = allSteps();
    const auto grid = logGrid (2001);

    std::ostringstream csv, shelves, cuts;
    csv << "filter,step_hz,rate_hz,passband_db,passband_at_hz,passband_at_level_db,stopband_db,stopband_at_hz\n";
    // The rate columns are spelled out in both headers and must match kRates in number and order.
    shelves << "| filter | step | 44.1 kHz | 48 kHz | 96 kHz |\n|---|---|---:|---:|---:|\n";
    cuts << "| high cut | 44.1 kHz passband | 44.1 kHz stopband | 48 kHz passband | 48 kHz stopband | 96 kHz passband | 96 kHz stopband |\n"
            "|---|---:|---:|---:|---:|---:|---:|\n";
    for (const auto& step : steps)
    {
        // Shelf rows have a filter column and one cell per rate; high cut rows have no filter
        // column and two cells per rate.
        auto& table = isShelf (step) ? shelves : cuts;
        table << "| ";
        if (isShelf (step))
            table << filterName (step.filter) << " | ";
        table << stepText (step) << " |";
        for (double rate : kRates)
        {
            const auto d = largestDeviation (step, rate, grid);
            char line[200];
            // A band without points appears here as 0.000000 at 0.000, where the Markdown tables
            // show a dash.
            std::snprintf (line, sizeof line, "%s,%g,%g,%.6f,%.3f,%g,%.6f,%.3f\n", filterName (step.filter), step.frequencyHz, rate,
                           d.passband.db, d.passband.atHz, d.passband.atLevelDb, d.stopband.db, d.stopband.atHz);
            csv << line;
            table << cell (d.passband);
            if (! isShelf (step))
                table << cell (d.stopband);
        }
        table << "\n";
    }

    // Single numbers the guide's text quotes (key,name,value, as talvo-guide writes them).
    std::ostringstream quoted;
    quoted << "key,name,value\n";
    auto quote = [&quoted, &grid] (const char* key, double stepHz, double rate, bool stopband)
    {
        // Uses the same grid as the tables, so a quoted figure agrees with its row there.
        const auto d = largestDeviation ({ Filter::HighCut, stepHz }, rate, grid);
        const auto& band = stopband ? d.stopband : d.passband;
        // A Deviation does not keep the analog level, so the filter is set up again to read its
        // target at the worst frequency. The level of 0 has no effect on a high cut.
        const Setting setting ({ Filter::HighCut, stepHz }, 0.0, rate);
        char line[600];
        std::snprintf (line, sizeof line, "%s.db,\"high cut %g Hz at %g Hz: largest %s deviation (dB)\",%.6f\n"
                                          "%s.khz,\"high cut %g Hz at %g Hz: where (kHz)\",%.4f\n"
                                          "%s.target,\"high cut %g Hz at %g Hz: analog target there (dB)\",%.4f\n",
                       key, stepHz, rate, stopband ? "stopband" : "passband", band.db, key, stepHz, rate, band.atHz / 1000.0,
                       key, stepHz, rate, setting.at (band.atHz).analog);
        quoted << line;
    };
    quote ("hc11k1.44k1.pass", 11100.0, 44100.0, false);
    quote ("hc12k6.48k.pass", 12600.0, 48000.0, false);
    quote ("hc7k5.44k1.stop", 7500.0, 44100.0, true);

    // The chain stops at the first file that fails; the ones after it are not tried.
    bool ok = writeText (dir + "/analog-quoted.csv", quoted.str()) && writeText (dir + "/analog-deviation.csv", csv.str()) && writeText (dir + "/analog-deviation-shelves.md", shelves.str())
              && writeText (dir + "/analog-deviation-high-cut.md", cuts.str());

    // The pictures' curves: digital minus analog, per rate, for the high shelves at
    // +5 dB (the low shelves stay within a few thousandths of a dB) and for the high cut
    // at every corner, one column per step.
    const auto plotGrid = logGrid (241);
    for (double rate : kRates)
        for (const Filter family : { Filter::HighShelf, Filter::HighCut })
        {
            std::vector<Setting> settings;
            for (const auto& step : steps)
                if (step.filter == family)
                    settings.emplace_back (step, 5.0, rate);

            std::ostringstream curves;
            curves << "frequency_hz";
            for (const auto& s : settings)
                curves << ",\"" << stepText (s.step) << "\"";
            curves << "\n";
            for (double f : plotGrid)
            {
                char number[32];
                std::snprintf (number, sizeof number, "%.3f", f);
                curves << number;
                // Walks the settings in the same order as the header did, which keeps each value
                // under its own step.
                for (const auto& s : settings)
                {
                    const auto p = s.at (f);
                    std::snprintf (number, sizeof number, ",%.6f", p.digital - p.analog);
                    curves << number;
                }
                curves << "\n";
            }
            const std::string name = family == Filter::HighShelf ? "shelves" : "high-cut";
            // writeText stands before `ok`, so each curve file is attempted even after an earlier
            // failure, and a failure is never overwritten by a later success.
            ok = writeText (dir + "/analog-difference-" + name + "-" + rateName (rate) + ".csv", curves.str()) && ok;
        }

    // The tables are printed before the write check, so the results are shown even when the
    // directory cannot be written.
    std::printf ("Largest deviation from the analog target, 20 Hz to 20 kHz (dB):\n\n%s\n%s", shelves.str().c_str(), cuts.str().c_str());
    if (! ok)
    {
        std::fprintf (stderr, "talvo-analog-match: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
