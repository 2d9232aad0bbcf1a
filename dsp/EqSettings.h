#pragma once

#include <cstdint>

// Snapshot of the parameters for one block, handed to EqEngine::process.
// The defaults equal the parameter defaults. Levels are in dB; the R levels
// act on the right channel, or on the side signal in M/S mode.
struct EqSettings
{
    int32_t lowCutIndex = 0; // 0 = out of circuit
    int32_t lowFreqIndex = 3;
    int32_t highFreqIndex = 2;
    int32_t highCutIndex = 0; // 0 = out of circuit
    double lowLevelL = 0.0;
    double lowLevelR = 0.0;
    double highLevelL = 0.0;
    double highLevelR = 0.0;
    bool midSide = false;
    bool engaged = true;
    double outputLevel = 0.0;
};
