#pragma once

#include "Vst3Plugin.h"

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
MagnitudeResponse measureResponse (vst3host::Vst3Module& module,
                                   const std::function<void (vst3host::Vst3Plugin&)>& configure,
                                   double sampleRate, const std::vector<double>& frequencies);

// 20 Hz to 20 kHz (or Nyquist), logarithmic.
std::vector<double> logFrequencies (double sampleRate, int count);

void writeResponseCsv (const std::string& path, const MagnitudeResponse& response);
