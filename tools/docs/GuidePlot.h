#pragma once

#include <string>
#include <utility>
#include <vector>

// One picture of the guide: the curves of a CSV (see GuidePlot.cpp for its form).
struct PlotRequest
{
    std::string csv, png, title, note;
    double lowDb = 0.0, highDb = 0.0; // equal: from the data, in steps of 3 dB
    std::vector<double> markers;      // dotted horizontal lines at these levels
    int legendColumns = 4;
    std::vector<std::pair<std::string, std::string>> legend; // a group's name in the CSV, its text in the legend
};

bool drawGuidePlot (const PlotRequest& request, std::string& error);
