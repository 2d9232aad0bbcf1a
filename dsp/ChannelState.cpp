/*
 * Tests four filter outputs for NaN or infinity at once.
 */
#include "ChannelState.h"

#include <cmath>

bool ChannelState::hasFiniteOutputs() const noexcept
{
    // Opposite infinities add to NaN, so they cannot cancel.
    return std::isfinite (lowCutY1 + lowShelfY1 + highShelfY1 + highCutY1);
}
