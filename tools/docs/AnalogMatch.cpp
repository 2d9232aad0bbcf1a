// talvo-analog-match: how close the digital shelves and the fitted high cut come to
// their analog targets. Evaluates the same designs the engine runs, at 44.1, 48 and
// 96 kHz, and writes the largest deviation up to 20 kHz per frequency step and rate
// (CSV and a Markdown table) and, per rate, the curves behind the match pictures.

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
constexpr double kRates[] = { 44100.0, 48000.0, 96000.0 };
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
    for (size_t i = 1; i < kHighCutHz.size(); ++i)
        steps.push_back ({ Filter::HighCut, kHighCutHz[i] });
    return steps;
}

std::vector<double> logGrid (int count)
{
    std::vector<double> grid;
    for (int i = 0; i < count; ++i)
        grid.push_back (20.0 * std::pow (kTopHz / 20.0, (double) i / (count - 1)));
    return grid;
}

bool isShelf (const Step& s) { return s.filter != Filter::HighCut; }

ShelvingKind kindOf (const Step& s) { return s.filter == Filter::LowShelf ? ShelvingKind::Low : ShelvingKind::High; }

// Digital and analog levels (dB) of one setting at one frequency.
struct Pair
{
    double digital, analog;
};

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
        const double ratio = f / step.frequencyHz;
        return { levelResponseDb (cut, f, rate), 10.0 * std::log10 (1.0 / (1.0 + ratio * ratio * ratio * ratio)) };
    }
};

std::string stepText (const Step& s)
{
    char text[32];
    if (s.frequencyHz >= 1000.0)
        std::snprintf (text, sizeof text, "%g kHz", s.frequencyHz / 1000.0);
    else
        std::snprintf (text, sizeof text, "%g Hz", s.frequencyHz);
    std::string result = text;
    for (auto& c : result)
        if (c == '.')
            c = ',';
    return result;
}

std::string rateName (double rate)
{
    return rate == 44100.0 ? "44k1" : std::to_string ((int) (rate / 1000.0)) + "k";
}

bool writeText (const std::string& path, const std::string& text)
{
    std::ofstream out (path, std::ios::binary);
    out << text;
    return (bool) out;
}

struct Deviation
{
    double db = 0.0, atHz = 0.0, atLevelDb = 0.0;
};

// Largest |digital − analog| from 20 Hz to 20 kHz; the shelves over every level
// they offer (±0,5 to ±5 dB).
Deviation largestDeviation (const Step& step, double rate, const std::vector<double>& grid)
{
    Deviation worst;
    std::vector<double> levels { 0.0 };
    if (isShelf (step))
    {
        levels.clear();
        for (int half = -10; half <= 10; ++half)
            if (half != 0)
                levels.push_back (0.5 * half);
    }
    for (double level : levels)
    {
        const Setting setting (step, level, rate);
        for (double f : grid)
        {
            const auto p = setting.at (f);
            const double d = std::abs (p.digital - p.analog);
            if (d > worst.db)
                worst = { d, f, level };
        }
    }
    return worst;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: talvo-analog-match OUTDIR\n"
                              "Writes analog-deviation.csv, analog-deviation.md and analog-match-RATE.csv into OUTDIR\n"
                              "and prints the deviation table.\n");
        return 2;
    }
    const std::string dir = argv[1];
    const auto steps = allSteps();
    const auto grid = logGrid (2001);

    std::ostringstream csv, table;
    csv << "filter,step_hz,rate_hz,max_deviation_db,at_hz,at_level_db\n";
    table << "| filter | step | 44,1 kHz | 48 kHz | 96 kHz |\n|---|---|---:|---:|---:|\n";
    for (const auto& step : steps)
    {
        table << "| " << filterName (step.filter) << " | " << stepText (step) << " |";
        for (double rate : kRates)
        {
            const auto d = largestDeviation (step, rate, grid);
            char line[160];
            std::snprintf (line, sizeof line, "%s,%g,%g,%.6f,%.3f,%g\n", filterName (step.filter), step.frequencyHz, rate, d.db, d.atHz, d.atLevelDb);
            csv << line;
            // The table is read next to the panel's texts, so it keeps their decimal comma.
            std::snprintf (line, sizeof line, " %.3f |", d.db);
            std::string cell = line;
            std::replace (cell.begin(), cell.end(), '.', ',');
            table << cell;
        }
        table << "\n";
    }

    bool ok = writeText (dir + "/analog-deviation.csv", csv.str()) && writeText (dir + "/analog-deviation.md", table.str());

    // The pictures' curves: low shelves at +5 dB, high shelves at −5 dB (apart, so
    // both families stay readable), high cut at every corner; each digital curve
    // followed by its analog target.
    const auto plotGrid = logGrid (241);
    for (double rate : kRates)
    {
        std::vector<Setting> settings;
        for (const auto& step : steps)
            settings.emplace_back (step, step.filter == Filter::LowShelf ? 5.0 : -5.0, rate);

        std::ostringstream curves;
        curves << "frequency_hz";
        for (const auto& s : settings)
        {
            const std::string level = isShelf (s.step) ? (s.levelDb > 0 ? " +5 dB" : " −5 dB") : "";
            // Quoted: the step texts keep the decimal comma.
            curves << ",\"" << filterName (s.step.filter) << "|" << stepText (s.step) << level << "\",\"analog target|"
                   << filterName (s.step.filter) << " " << stepText (s.step) << level << "\"";
        }
        curves << "\n";
        for (double f : plotGrid)
        {
            char number[32];
            std::snprintf (number, sizeof number, "%.3f", f);
            curves << number;
            for (const auto& s : settings)
            {
                const auto p = s.at (f);
                std::snprintf (number, sizeof number, ",%.6f,%.6f", p.digital, p.analog);
                curves << number;
            }
            curves << "\n";
        }
        ok = writeText (dir + "/analog-match-" + rateName (rate) + ".csv", curves.str()) && ok;
    }

    std::printf ("Largest deviation from the analog target, 20 Hz to 20 kHz (dB):\n\n%s", table.str().c_str());
    if (! ok)
    {
        std::fprintf (stderr, "talvo-analog-match: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
