#pragma once

#include <vector>

// Stereo pink noise (equal power per octave), the two channels independent, each at
// the given RMS level in dBFS; the same samples on every run.
std::vector<std::vector<float>> stereoPinkNoise (int length, double rmsDbfs);

// Integrated loudness in LUFS (ITU-R BS.1770, gated, as EBU R 128 measures it) of a
// stereo signal, through libebur128.
double integratedLoudness (const std::vector<std::vector<float>>& channels, double sampleRate);
