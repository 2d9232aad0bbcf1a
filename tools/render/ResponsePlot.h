#pragma once

#include "Response.h"

#include <string>
#include <vector>

struct PlotRange
{
    double lowDb = 0.0, highDb = 0.0; // both 0: chosen from the curves, symmetric
};

// Draws curves over 20 Hz to 20 kHz (log axis, dB grid) with a heading, a subtitle
// and a legend of the curves' groups, and writes it as a PNG. Curves of one group
// share a colour and a legend entry; a group named "analog …" is drawn dashed.
void writeCurvesPng (const std::string& path, const CurveSet& curves, const std::string& heading,
                     const std::string& subtitle, PlotRange range);

// One setting's left and right (or mid and side) curves.
void writeResponsePng (const std::string& path, const MagnitudeResponse& response, const std::string& title,
                       PlotRange range = {});
