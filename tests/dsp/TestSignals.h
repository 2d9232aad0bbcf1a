#pragma once

#include "EqEngine.h"

#include <cstdint>
#include <vector>

// Signals and helpers shared by the engine tests.

std::vector<float> makeSine (double frequencyHz, double sampleRate, int numSamples, double amplitude = 0.25);
std::vector<float> makeNoise (int numSamples, uint32_t seed, double amplitude = 0.5);

// Level in dB of `processed` relative to `reference` over samples [begin, end).
double relativeLevelDb (const std::vector<float>& processed, const std::vector<float>& reference, int begin, int end);

// A stereo (or mono) buffer processed in place in blocks of a fixed size.
struct AudioBlock
{
    std::vector<std::vector<float>> channels;

    explicit AudioBlock (std::vector<std::vector<float>> content) : channels (std::move (content)) {}

    int numChannels() const { return (int) channels.size(); }
    int numSamples() const { return channels.empty() ? 0 : (int) channels[0].size(); }

    void process (EqEngine& engine, const EqSettings& settings, int blockSize);
};

// Both cuts in, four different levels and an output gain: every path busy.
EqSettings busySettings();

bool bitIdentical (const std::vector<float>& a, const std::vector<float>& b, int begin, int end);
