#include "ResponsePlot.h"

#include "AudioFiles.h"
#include "RenderError.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr int width = 1400, height = 700;
const juce::Rectangle<float> plotArea (80.0f, 80.0f, 1280.0f, 560.0f);

float xFor (double frequency)
{
    return plotArea.getX() + plotArea.getWidth() * (float) (std::log (frequency / 20.0) / std::log (1000.0));
}

juce::String frequencyLabel (double f)
{
    return f >= 1000.0 ? juce::String (f / 1000.0) + "k" : juce::String ((int) f);
}
} // namespace

void writeResponsePng (const std::string& path, const MagnitudeResponse& response, const std::string& title)
{
    // Symmetric dB range in steps of 3 dB, wide enough for the boosts and cuts shown.
    double extreme = 6.0;
    for (const auto& curve : response.levelDb)
        for (size_t i = 0; i < curve.size(); ++i)
            if (response.frequencies[i] >= 20.0 && response.frequencies[i] <= 20000.0)
                extreme = std::max (extreme, std::min (std::abs (curve[i]), 24.0));
    const double span = 3.0 * std::ceil (extreme / 3.0);
    auto yFor = [&] (double db) { return plotArea.getCentreY() - plotArea.getHeight() * 0.5f * (float) (db / span); };

    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff16181d));

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (19.0f, juce::Font::bold));
    g.drawText ("Talvo response at " + juce::String (response.sampleRate / 1000.0, 1).replace (".0", "") + " kHz",
                80, 12, 1280, 28, juce::Justification::centredLeft);
    g.setFont (juce::Font (15.0f));
    g.setColour (juce::Colour (0xffb8bcc6));
    g.drawFittedText (title, 80, 40, 1280, 30, juce::Justification::centredLeft, 2);

    g.setFont (juce::Font (13.0f));
    for (double db = -span; db <= span + 1e-9; db += 3.0)
    {
        const float y = yFor (db);
        g.setColour (db == 0.0 ? juce::Colour (0xff8a8f99) : juce::Colour (0xff343842));
        g.drawHorizontalLine ((int) std::round (y), plotArea.getX(), plotArea.getRight());
        g.setColour (juce::Colour (0xff9aa0aa));
        g.drawText ((db > 0 ? "+" : "") + juce::String ((int) db) + " dB", 8, (int) y - 8, 66, 16, juce::Justification::centredRight);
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

    const juce::Colour colours[2] = { juce::Colour (0xff4fb3ff), juce::Colour (0xffffa53d) };
    const juce::String names[2] = { response.midSide ? "Mid" : "Left", response.midSide ? "Side" : "Right" };
    g.saveState();
    g.reduceClipRegion (plotArea.toNearestInt());
    for (int c = 1; c >= 0; --c)
    {
        juce::Path curve;
        bool started = false;
        for (size_t i = 0; i < response.frequencies.size(); ++i)
        {
            const double f = response.frequencies[i];
            if (f < 20.0 || f > 20000.0)
                continue;
            const float x = xFor (f), y = yFor (std::max (response.levelDb[c][i], -span - 6.0));
            if (! started)
                curve.startNewSubPath (x, y);
            else
                curve.lineTo (x, y);
            started = true;
        }
        g.setColour (colours[c]);
        g.strokePath (curve, juce::PathStrokeType (c == 0 ? 2.0f : 5.0f)); // right wider, so it shows under an equal left
    }
    g.restoreState();

    for (int c = 0; c < 2; ++c)
    {
        const int x = (int) plotArea.getRight() - 200 + c * 100;
        g.setColour (colours[c]);
        g.fillRect (x, 20, 22, 4);
        g.setColour (juce::Colours::white);
        g.drawText (names[c], x + 28, 12, 70, 20, juce::Justification::centredLeft);
    }

    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;
    if (! format.writeImageToStream (image, png))
        throw RenderError ("cannot encode the response picture");
    writeFileAtomically (path, png.getData(), png.getDataSize());
}
