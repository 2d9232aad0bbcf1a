#pragma once

// Frequencies of the four selectors, indexed by the choice index. The
// parameter choice texts, the filters and the knob scales all read these.
// Index 0 of the two cut tables means "out of circuit" and is never designed.
// The high-shelf and high-cut tables run downwards.

#include <array>

inline constexpr std::array<double, 8> kLowCutHz    { 0.0, 12.0, 18.0, 24.0, 30.0, 36.0, 43.0, 54.0 };
inline constexpr std::array<double, 8> kLowShelfHz  { 74.0, 84.0, 98.0, 116.0, 131.0, 166.0, 230.0, 361.0 };
inline constexpr std::array<double, 8> kHighShelfHz { 18000.0, 7100.0, 4800.0, 3400.0, 2500.0, 2100.0, 1800.0, 1600.0 };
inline constexpr std::array<double, 8> kHighCutHz   { 0.0, 70000.0, 28000.0, 18000.0, 12600.0, 11100.0, 9000.0, 7500.0 };

inline constexpr int kNumFrequencyChoices = 8;
