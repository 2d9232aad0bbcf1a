#pragma once

#include "PluginTarget.h"

#include <functional>
#include <string>
#include <vector>

struct MagnitudeResponse
{
    double sampleRate = 48000;
    bool midSide = false; // curves are mid and side rather than left and right
    std::vector<double> frequencies;
    std::vector<double> levelDb[2];
};

// Measures the magnitude response of a configured instance through the module:
// an impulse into each input in turn, the module's output read back and evaluated
// at the given frequencies. `configure` brings a fresh instance to the settings.
MagnitudeResponse measureResponse (PluginTarget& module, const std::function<void (PluginInstance&)>& configure,
                                   double sampleRate, const std::vector<double>& frequencies);

// 20 Hz to 20 kHz (or Nyquist), logarithmic.
std::vector<double> logFrequencies (double sampleRate, int count);

void writeResponseCsv (const std::string& path, const MagnitudeResponse& response);

// Several curves over one frequency grid, for families of settings. A curve's
// label is its CSV column; curves of one group share a colour and a legend entry.
struct Curve
{
    std::string group, label;
    std::vector<double> levelDb;
    float strokeWidth = 2.0f;
};

struct CurveSet
{
    std::vector<double> frequencies;
    std::vector<Curve> curves;
};

// Columns: frequency_hz, then one per curve, headed "group|label" (or the group
// alone when the label equals it).
void writeCurvesCsv (const std::string& path, const CurveSet& curves);

// Reads what writeCurvesCsv (or another tool) wrote; throws RenderError.
CurveSet readCurvesCsv (const std::string& path);
