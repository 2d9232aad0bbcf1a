/*
 * Draws families of level curves as a PNG with a logarithmic frequency axis, a decibel grid and a
 * legend. The vertical range and the groups are settled first, since they fix the grid step, the
 * colours and the picture height. Grid, curves and legend are then painted in that order, with the
 * curves clipped to the plot area. A single measured response takes the same path, wrapped as a
 * set of two curves.
 */
#include "ResponsePlot.h"

#include "AudioFiles.h"
#include "RenderError.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr int width = 1400, plotHeight = 700, legendRowHeight = 26, legendColumns = 6;
const juce::Rectangle<float> plotArea (80.0f, 80.0f, 1280.0f, 560.0f);

// 20 Hz maps to x = 80 and 20 kHz, a factor of 1000 higher, to x = 1360. Each decade takes a third
// of the width, so 200 Hz lands near 507.
float xFor (double frequency)
{
    return plotArea.getX() + plotArea.getWidth() * (float) (std::log (frequency / 20.0) / std::log (1000.0));
}

juce::String frequencyLabel (double f)
{
    return f >= 1000.0 ? juce::String (f / 1000.0) + "k" : juce::String ((int) f);
}

// Distinct on the dark background, in the order groups first appear.
const juce::Colour palette[] = { juce::Colour (0xff4fb3ff), juce::Colour (0xffffa53d), juce::Colour (0xff7ddc6f),
                                 juce::Colour (0xffff6b8b), juce::Colour (0xffc08cff), juce::Colour (0xfff2df4a),
                                 juce::Colour (0xff45d6c8), juce::Colour (0xffff8f5c), juce::Colour (0xff9bb3ff),
                                 juce::Colour (0xffd7d7d7) };
const juce::Colour analogColour (0xffe8e8e8);

// A case-sensitive prefix test: "analog desk" matches, "Analog desk" does not.
bool isAnalog (const std::string& group) { return group.rfind ("analog", 0) == 0; }

std::vector<std::string> groupsOf (const CurveSet& curves)
{
    std::vector<std::string> groups;
    for (const auto& c : curves.curves)
        if (std::find (groups.begin(), groups.end(), c.group) == groups.end())
            groups.push_back (c.group);
    return groups;
}

double stepFor (double span) { return span > 30.0 ? 6.0 : span > 14.0 ? 3.0 : span > 5.0 ? 1.0 : 0.5; }
} // namespace

void writeCurvesPng (const std::string& path, const CurveSet& curves, const std::string& heading,
                     const std::string& subtitle, PlotRange range)
{
    if (range.lowDb == 0.0 && range.highDb == 0.0)
    {
        // Symmetric range in steps of 3 dB, wide enough for the boosts and cuts shown.
        double extreme = 6.0;
        // Levels outside 20 Hz to 20 kHz do not count, and each is capped at 24 dB so that a deep
        // notch cannot flatten the rest of the picture. An extreme of 7.2 dB rounds up to a range
        // of ±9; the result lies between ±6 and ±24.
        for (const auto& curve : curves.curves)
            for (size_t i = 0; i < curve.levelDb.size(); ++i)
                if (curves.frequencies[i] >= 20.0 && curves.frequencies[i] <= 20000.0)
                    extreme = std::max (extreme, std::min (std::abs (curve.levelDb[i]), 24.0));
        range.highDb = 3.0 * std::ceil (extreme / 3.0);
        range.lowDb = -range.highDb;
    }
    const double span = range.highDb - range.lowDb, gridStep = stepFor (span);
    auto yFor = [&] (double db)
    { return plotArea.getBottom() - plotArea.getHeight() * (float) ((db - range.lowDb) / span); };

    const auto groups = groupsOf (curves);
    auto colourOf = [&] (const std::string& group)
    {
        if (isAnalog (group))
            return analogColour;
        int index = 0;
        for (const auto& g : groups)
        {
            if (g == group)
                break;
            // Analog groups take no palette slot, so adding one leaves the other colours
            // unchanged. With groups Low, analog and High in that order, High has index 1. The
            // eleventh non-analog group starts the palette again.
            index += isAnalog (g) ? 0 : 1;
        }
        return palette[(size_t) index % std::size (palette)];
    };

    // Rounds up: six groups need one row, seven need two, which makes the picture 752 pixels high.
    const int legendRows = (int) (groups.size() + legendColumns - 1) / legendColumns;
    const int height = plotHeight + legendRows * legendRowHeight;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff16181d));

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (19.0f, juce::Font::bold));
    g.drawText (heading, 80, 12, 1280, 28, juce::Justification::centredLeft);
    g.setFont (juce::Font (15.0f));
    g.setColour (juce::Colour (0xffb8bcc6));
    g.drawFittedText (subtitle, 80, 40, 1280, 30, juce::Justification::centredLeft, 2);

    g.setFont (juce::Font (13.0f));
    // Starts at the first multiple of gridStep inside the range: a low end of -10 dB with a 3 dB
    // step begins at -9. The 1e-9 margins keep rounding errors from dropping a line that falls
    // right on either limit.
    for (double db = gridStep * std::ceil (range.lowDb / gridStep - 1e-9); db <= range.highDb + 1e-9; db += gridStep)
    {
        const float y = yFor (db);
        g.setColour (std::abs (db) < 1e-9 ? juce::Colour (0xff8a8f99) : juce::Colour (0xff343842));
        g.drawHorizontalLine ((int) std::round (y), plotArea.getX(), plotArea.getRight());
        g.setColour (juce::Colour (0xff9aa0aa));
        // The sign is added apart from the number, so a zero that is slightly off through rounding
        // carries none.
        const auto number = gridStep < 1.0 ? juce::String (std::abs (db), 1) : juce::String (std::abs (std::round (db)));
        const juce::String sign = db > 1e-9 ? "+" : db < -1e-9 ? "-" : "";
        g.drawText (sign + number + " dB", 8, (int) y - 8, 66, 16, juce::Justification::centredRight);
    }
    for (double decade = 10.0; decade <= 10000.0; decade *= 10.0)
        for (int m = 1; m <= 9; ++m)
        {
            const double f = decade * m;
            if (f < 20.0 || f > 20000.0)
                continue;
            const bool major = m == 1 || m == 2 || m == 5;
            g.setColour (major ? juce::Colour (0xff3d424d) : juce::Colour (0xff262930));
            g.drawVerticalLine ((int) std::round (xFor (f)), plotArea.getY(), plotArea.getBottom());
            if (major)
            {
                g.setColour (juce::Colour (0xff9aa0aa));
                g.drawText (frequencyLabel (f), (int) xFor (f) - 30, (int) plotArea.getBottom() + 6, 60, 16, juce::Justification::centred);
            }
        }
    g.setColour (juce::Colour (0xff9aa0aa));
    g.drawText ("20k", (int) xFor (20000.0) - 30, (int) plotArea.getBottom() + 6, 60, 16, juce::Justification::centred);
    g.drawText ("Hz", (int) plotArea.getRight() - 40, (int) plotArea.getBottom() + 24, 40, 16, juce::Justification::centredRight);

    g.saveState();
    g.reduceClipRegion (plotArea.toNearestInt());
    // Drawn last to first, so that earlier curves lie on top of later ones; a curve
    // may ask for a wider stroke to stay visible under an equal one.
    for (auto c = curves.curves.rbegin(); c != curves.curves.rend(); ++c)
    {
        juce::Path curve;
        bool started = false;
        for (size_t i = 0; i < curves.frequencies.size(); ++i)
        {
            const double f = curves.frequencies[i];
            if (f < 20.0 || f > 20000.0)
                continue;
            // Levels are held within one span beyond each limit: with a range of ±9 dB, a level of
            // -240 dB is drawn at -27. That is still outside the plot, so the line leaves through
            // the edge instead of running flat along it.
            const double db = std::clamp (c->levelDb[i], range.lowDb - span, range.highDb + span);
            if (! started)
                curve.startNewSubPath (xFor (f), yFor (db));
            else
                curve.lineTo (xFor (f), yFor (db));
            started = true;
        }
        g.setColour (colourOf (c->group));
        if (isAnalog (c->group))
        {
            // The dashed stroke is produced as an outline, so it is filled rather than stroked. A
            // curve's strokeWidth has no effect here.
            juce::Path dashed;
            const float dashes[] = { 6.0f, 5.0f };
            juce::PathStrokeType (1.2f).createDashedStroke (dashed, curve, dashes, 2);
            g.fillPath (dashed);
        }
        else
            g.strokePath (curve, juce::PathStrokeType (c->strokeWidth));
    }
    // Lifts the clip; the legend lies below the plot area and would not appear otherwise.
    g.restoreState();

    g.setFont (juce::Font (14.0f));
    for (size_t i = 0; i < groups.size(); ++i)
    {
        // Six columns of 213 pixels fit the 1280 of the plot. The eighth group (i = 7) goes to x =
        // 293, y = 708.
        const int x = 80 + (int) (i % legendColumns) * 213, y = plotHeight - 18 + (int) (i / legendColumns) * legendRowHeight;
        g.setColour (colourOf (groups[i]));
        g.fillRect (x, y + 8, 26, isAnalog (groups[i]) ? 2 : 4);
        g.setColour (juce::Colours::white);
        g.drawText (groups[i], x + 34, y, 176, 20, juce::Justification::centredLeft);
    }

    // Encoding goes to memory first, so a failure throws before anything is written to path.
    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;
    if (! format.writeImageToStream (image, png))
        throw RenderError ("cannot encode the response picture");
    writeFileAtomically (path, png.getData(), png.getDataSize());
}

void writeResponsePng (const std::string& path, const MagnitudeResponse& response, const std::string& title, PlotRange range)
{
    CurveSet curves;
    curves.frequencies = response.frequencies;
    // Mid is what a mono signal receives on both sides, side what a side-only one (L = −R) receives.
    const char* names[2] = { response.midSide ? "Mid (mono signal)" : "Left", response.midSide ? "Side (side-only signal)" : "Right" };
    // Equal group and label give each channel its own colour and legend entry. The second curve is
    // drawn first and wider, so where both coincide it shows as a border around the first.
    for (int c = 0; c < 2; ++c)
        curves.curves.push_back ({ names[c], names[c], response.levelDb[c], c == 0 ? 2.0f : 5.0f });
    const auto rate = juce::String (response.sampleRate / 1000.0, 1).replace (".0", "");
    writeCurvesPng (path, curves, ("Talvo response at " + rate + " kHz").toStdString(), title, range);
}
