#pragma once

#include <cmath>

// Filter memories of one signal path (direct form I). The low shelf's y1 and
// the high shelf's x1 always hold the same value, as do the high shelf's y1
// and the high cut's x1: each section keeps its own copy.
struct ChannelState
{
    double lowCutX1 = 0.0, lowCutX2 = 0.0, lowCutY1 = 0.0, lowCutY2 = 0.0;
    double lowShelfX1 = 0.0, lowShelfY1 = 0.0;
    double highShelfX1 = 0.0, highShelfY1 = 0.0;
    double highCutX1 = 0.0, highCutX2 = 0.0, highCutY1 = 0.0, highCutY2 = 0.0;

    // A non-finite value anywhere in the path shows up in at least one of the
    // section outputs, since every output feeds back into its own section.
    bool hasFiniteOutputs() const noexcept { return std::isfinite (lowCutY1 + lowShelfY1 + highShelfY1 + highCutY1); }
};
