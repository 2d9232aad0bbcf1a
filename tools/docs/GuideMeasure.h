#pragma once

#include <string>

// Measures through the VST3 bundle and writes measurements.csv and the curves of the
// guide's measured pictures into dir; prints the numbers. Returns the exit status.
int measureForGuide (const std::string& bundle, const std::string& dir);
