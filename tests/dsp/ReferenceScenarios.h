#pragma once

#include "EqEngine.h"

#include <functional>
#include <tuple>
#include <vector>

// The engine's reference scenarios: held and automated levels, cut glides and
// mixes, M/S and engage crossfades, neutral settings, non-finite input, each in
// stereo and mono, in blocks of 512 and in blocks that make every chunk length.
// The lane tests compare every target with the scalar loop on them, and
// talvo-scenario-render compares builds for other CPUs and systems with this one.

constexpr int kScenarioLength = 9000;

struct Scenario
{
    const char* name;
    double sampleRate;
    // Settings of the block that starts at this sample.
    std::function<EqSettings (int position)> settingsAt;
    // Non-finite samples to plant: (channel, position, value).
    std::vector<std::tuple<int, int, float>> spikes {};
};

std::vector<Scenario> referenceScenarios();

// Blocks of 1, 2, … 33 samples in turn: chunks of every length, and blocks
// that end inside a chunk of the previous grid.
std::vector<int> cyclingBlocks();

// The input of every scenario: noise from an integer generator, the same on
// every system (no maths library, no standard distribution).
std::vector<float> scenarioNoise (uint32_t seed);

struct ScenarioRender
{
    std::vector<std::vector<float>> channels;
    std::vector<ChannelState> states;
};

// Renders a scenario on a lane target the engine has already been set to use.
ScenarioRender renderScenario (const Scenario& sc, EqEngine& engine, int numChannels, const std::vector<int>& blockSizes);
