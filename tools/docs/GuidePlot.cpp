// Draws one CSV of curves into a PNG for the guide. The first column is the x axis:
// "frequency_hz" (logarithmic, from the first to the last frequency in the file) or
// "time_ms" (linear). Every further column is one curve, headed "GROUP|LABEL" or
// "GROUP": curves of one group share a colour and a legend entry. Groups whose name
// starts with "analog" are drawn dashed, in the legend as well.

#include "GuidePlot.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace
{
struct Table
{
    std::string axis;
    std::vector<double> x;
    std::vector<std::string> groups; // per curve
    std::vector<std::vector<double>> curves;
};

std::vector<std::string> splitCsv (const std::string& line)
{
    std::vector<std::string> cells (1);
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
    return cells;
}

bool readTable (const std::string& path, Table& table)
{
    std::ifstream in (path, std::ios::binary);
    std::string line;
    if (! std::getline (in, line))
        return false;
    const auto header = splitCsv (line);
    if (header.size() < 2)
        return false;
    table.axis = header[0];
    for (size_t c = 1; c < header.size(); ++c)
    {
        const auto bar = header[c].find ('|');
        table.groups.push_back (bar == std::string::npos ? header[c] : header[c].substr (0, bar));
    }
    table.curves.assign (header.size() - 1, {});
    while (std::getline (in, line))
    {
        const auto cells = splitCsv (line);
        if (cells.size() != header.size())
            return false;
        table.x.push_back (std::atof (cells[0].c_str()));
        for (size_t c = 1; c < cells.size(); ++c)
            table.curves[c - 1].push_back (std::atof (cells[c].c_str()));
    }
    return table.x.size() >= 2;
}

bool isDashed (const std::string& group) { return group.rfind ("analog", 0) == 0; }

// Eight hues far apart on the dark background, then two neutrals; neighbours in a
// family (adjacent frequency steps) get colours that are far apart too.
const juce::Colour palette[] = { juce::Colour (0xff4fa8ff), juce::Colour (0xffff9f1c), juce::Colour (0xff6bd66b),
                                 juce::Colour (0xffff4f6d), juce::Colour (0xffb98cff), juce::Colour (0xfff5e960),
                                 juce::Colour (0xff2ec4b6), juce::Colour (0xffc9c9c9), juce::Colour (0xffa0643c),
                                 juce::Colour (0xffff8fd6) };
const juce::Colour dashedColour (0xffe8e8e8);

std::string numberText (double v, int decimals)
{
    char text[32];
    std::snprintf (text, sizeof text, "%.*f", decimals, v);
    return text;
}

// Trailing zeros dropped; a negative number with the minus sign U+2212.
std::string levelText (double v, int decimals)
{
    std::string text = numberText (std::abs (v), decimals);
    if (text.find ('.') != std::string::npos)
    {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    if (text == "0")
        return text;
    return (v < 0 ? "\u2212" : "+") + text;
}

std::string frequencyText (double f)
{
    if (f >= 1000.0)
        return numberText (f / 1000.0, std::fmod (f, 1000.0) == 0.0 ? 0 : 1) + "k";
    return numberText (f, 0);
}

double gridStepFor (double span)
{
    return span > 30.0 ? 6.0 : span > 14.0 ? 3.0 : span > 5.0 ? 1.0 : span > 2.0 ? 0.5 : span > 0.8 ? 0.2 : 0.1;
}
} // namespace

bool drawGuidePlot (const PlotRequest& request, std::string& error)
{
    Table table;
    if (! readTable (request.csv, table))
    {
        error = "cannot read curves from " + request.csv;
        return false;
    }
    const bool time = table.axis == "time_ms";
    const double xFrom = table.x.front(), xTo = table.x.back();

    double low = request.lowDb, high = request.highDb;
    if (! (low < high))
    {
        low = high = 0.0;
        for (const auto& c : table.curves)
            for (double v : c)
            {
                low = std::min (low, v);
                high = std::max (high, v);
            }
        low = 3.0 * std::floor (low / 3.0);
        high = 3.0 * std::ceil (high / 3.0);
    }
    const double span = high - low, gridStep = gridStepFor (span);

    for (auto& group : table.groups)
        for (const auto& [column, text] : request.legend)
            if (group == column)
                group = text;
    std::vector<std::string> groups;
    for (const auto& g : table.groups)
        if (std::find (groups.begin(), groups.end(), g) == groups.end())
            groups.push_back (g);
    auto colourOf = [&] (const std::string& group) {
        if (isDashed (group))
            return dashedColour;
        size_t index = 0;
        for (const auto& g : groups)
        {
            if (g == group)
                break;
            index += isDashed (g) ? 0u : 1u;
        }
        return palette[index % std::size (palette)];
    };

    constexpr int width = 1400, plotHeight = 700, legendRowHeight = 26;
    const int legendColumns = request.legendColumns;
    const juce::Rectangle<float> area (90.0f, 84.0f, 1270.0f, 556.0f);
    const int legendRows = (int) (groups.size() + (size_t) legendColumns - 1) / legendColumns;
    juce::Image image (juce::Image::RGB, width, plotHeight + legendRows * legendRowHeight, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff16181d));

    auto xFor = [&] (double x) {
        const double t = time ? (x - xFrom) / (xTo - xFrom) : std::log (x / xFrom) / std::log (xTo / xFrom);
        return area.getX() + area.getWidth() * (float) t;
    };
    auto yFor = [&] (double v) { return area.getBottom() - area.getHeight() * (float) ((v - low) / span); };

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (19.0f, juce::Font::bold));
    g.drawText (request.title, 90, 10, 1270, 28, juce::Justification::centredLeft);
    g.setFont (juce::Font (15.0f));
    g.setColour (juce::Colour (0xffb8bcc6));
    g.drawFittedText (request.note, 90, 38, 1270, 40, juce::Justification::centredLeft, 2);

    g.setFont (juce::Font (13.0f));
    const int decimals = gridStep < 0.5 ? 1 : gridStep < 1.0 ? 1 : 0;
    for (double v = gridStep * std::ceil (low / gridStep - 1e-9); v <= high + 1e-9; v += gridStep)
    {
        const float y = yFor (v);
        g.setColour (std::abs (v) < 1e-9 ? juce::Colour (0xff8a8f99) : juce::Colour (0xff343842));
        g.drawHorizontalLine ((int) std::round (y), area.getX(), area.getRight());
        g.setColour (juce::Colour (0xff9aa0aa));
        g.drawText (levelText (std::abs (v) < 1e-9 ? 0.0 : v, decimals) + " dB", 4, (int) y - 8, 80, 16, juce::Justification::centredRight);
    }

    auto xTick = [&] (double x, bool major, const std::string& label) {
        g.setColour (major ? juce::Colour (0xff3d424d) : juce::Colour (0xff262930));
        g.drawVerticalLine ((int) std::round (xFor (x)), area.getY(), area.getBottom());
        if (! label.empty())
        {
            g.setColour (juce::Colour (0xff9aa0aa));
            g.drawText (label, (int) xFor (x) - 30, (int) area.getBottom() + 6, 60, 16, juce::Justification::centred);
        }
    };
    g.setColour (juce::Colour (0xff9aa0aa));
    if (time)
    {
        const double step = (xTo - xFrom) > 400.0 ? 100.0 : (xTo - xFrom) > 150.0 ? 25.0 : 10.0;
        for (double t = step * std::ceil (xFrom / step); t <= xTo + 1e-9; t += step)
            xTick (t, true, numberText (t, 0));
        g.setColour (juce::Colour (0xff9aa0aa));
        g.drawText ("ms", (int) area.getRight() - 40, (int) area.getBottom() + 24, 40, 16, juce::Justification::centredRight);
    }
    else
    {
        for (double decade = 1.0; decade <= 100000.0; decade *= 10.0)
            for (int m = 1; m <= 9; ++m)
            {
                const double f = decade * m;
                if (f < xFrom * 0.999 || f > xTo * 1.001)
                    continue;
                const bool major = m == 1 || m == 2 || m == 5;
                xTick (f, major, major ? frequencyText (f) : std::string());
            }
        for (double edge : { xFrom, xTo })
            xTick (edge, true, frequencyText (edge));
        g.setColour (juce::Colour (0xff9aa0aa));
        g.drawText ("Hz", (int) area.getRight() - 40, (int) area.getBottom() + 24, 40, 16, juce::Justification::centredRight);
    }

    for (const auto& marker : request.markers)
    {
        g.setColour (juce::Colour (0xff8a8f99));
        const float y = yFor (marker);
        juce::Path line;
        line.startNewSubPath (area.getX(), y);
        line.lineTo (area.getRight(), y);
        juce::Path dotted;
        const float dots[] = { 2.0f, 4.0f };
        juce::PathStrokeType (1.0f).createDashedStroke (dotted, line, dots, 2);
        g.fillPath (dotted);
        g.drawText (levelText (marker, 2) + " dB", (int) area.getX() + 6, (int) y - 18, 90, 16, juce::Justification::centredLeft);
    }

    g.saveState();
    g.reduceClipRegion (area.toNearestInt());
    // Last to first, so that the first curves lie on top.
    for (size_t c = table.curves.size(); c-- > 0;)
    {
        juce::Path curve;
        for (size_t i = 0; i < table.x.size(); ++i)
        {
            const double v = std::clamp (table.curves[c][i], low - span, high + span);
            if (i == 0)
                curve.startNewSubPath (xFor (table.x[i]), yFor (v));
            else
                curve.lineTo (xFor (table.x[i]), yFor (v));
        }
        g.setColour (colourOf (table.groups[c]));
        if (isDashed (table.groups[c]))
        {
            juce::Path dashed;
            const float dashes[] = { 7.0f, 5.0f };
            juce::PathStrokeType (1.4f).createDashedStroke (dashed, curve, dashes, 2);
            g.fillPath (dashed);
        }
        else
            g.strokePath (curve, juce::PathStrokeType (2.0f));
    }
    g.restoreState();

    g.setFont (juce::Font (14.0f));
    const int columnWidth = 1270 / legendColumns;
    for (size_t i = 0; i < groups.size(); ++i)
    {
        const int x = 90 + (int) (i % (size_t) legendColumns) * columnWidth;
        const int y = plotHeight - 22 + (int) (i / (size_t) legendColumns) * legendRowHeight;
        g.setColour (colourOf (groups[i]));
        if (isDashed (groups[i]))
            for (int d = 0; d < 30; d += 12)
                g.fillRect (x + d, y + 9, 7, 2);
        else
            g.fillRect (x, y + 8, 30, 3);
        g.setColour (juce::Colours::white);
        g.drawText (groups[i], x + 38, y, columnWidth - 42, 20, juce::Justification::centredLeft);
    }

    juce::PNGImageFormat format;
    juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (request.png));
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! format.writeImageToStream (image, out))
    {
        error = "cannot write " + request.png;
        return false;
    }
    return true;
}
