/*
 * Builds the scenarios and renders them through an engine. Each scenario maps the start position
 * of a block to settings, so the block pattern decides when a change takes effect. renderScenario
 * makes the input from two fixed seeds, plants the scenario's spikes, prepares the engine, then
 * processes the buffers in place block by block and collects the final state of every path.
 * Nothing depends on time or global state, so equal arguments give equal input and settings.
 */
#include "ReferenceScenarios.h"

#include "TestSignals.h"

#include <algorithm>
#include <limits>

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
} // namespace

std::vector<Scenario> referenceScenarios()
{
    return {
        { "held levels", 48000.0, [] (int) { return busySettings(); } },
        { "automated levels and shelf frequencies", 44100.0,
          [] (int at)
          {
              auto s = busySettings();
              // Climbs from -5 to +5 in steps of 0.5 every 300 samples, then jumps back to -5 at
              // sample 6300, since 6300 / 300 = 21 wraps to 0.
              s.lowLevelL = -5.0 + (at / 300 % 21) * 0.5;
              s.highLevelR = 5.0 - (at / 700 % 17) * 0.5;
              s.lowFreqIndex = at < 4000 ? 1 : 6;
              s.highFreqIndex = at < 6000 ? 0 : 5;
              s.outputLevel = at < 5000 ? -6.0 : 3.5;
              return s;
          } },
        { "cut glides and mixes", 96000.0,
          [] (int at)
          {
              auto s = busySettings();
              // Index 6 is asked for only from 3000 to 3500, which is 5.2 ms at 96 kHz, so the
              // next change follows closely on the last.
              s.lowCutIndex = at < 1000 ? 0 : at < 3000 ? 2 : at < 3500 ? 6 : at < 6000 ? 0 : 4;
              s.highCutIndex = at < 2000 ? 7 : at < 2600 ? 1 : at < 5000 ? 0 : 3;
              return s;
          } },
        { "M/S and engage crossfades", 48000.0,
          [] (int at)
          {
              auto s = busySettings();
              // In blocks of 512 the first M/S span covers just the block starting at 1024,
              // because the next one starts at 1536.
              s.midSide = (at >= 1000 && at < 1500) || at >= 5000; // turns around mid-course
              s.engaged = at < 3000 || at >= 4200;
              return s;
          } },
        { "settled, moving and settled again on earlier settings", 48000.0,
          [] (int at)
          {
              // M/S switched on and off again before its 40 ms glide ends: the
              // rest after it, on the settings of the rest before, must not take
              // the job of the glide; then an output level that keeps moving.
              auto s = busySettings();
              s.midSide = at >= 2500 && at < 3000;
              s.outputLevel = at < 7000 ? -1.0 : 2.0;
              return s;
          } },
        { "neutral with M/S", 48000.0,
          [] (int at)
          {
              EqSettings s;
              s.midSide = at >= 2000;
              return s;
          } },
        { "non-finite input", 48000.0,
          [] (int)
          {
              // The spikes include the first sample, sample 4007 on both channels at once, and
              // 8999, the last one rendered. A mono render leaves out those on channel 1.
              auto s = busySettings();
              s.midSide = true;
              return s;
          },
          { { 0, 1000, kNaN }, { 1, 2501, kInf }, { 0, 4007, -kInf }, { 1, 4007, kNaN }, { 0, 8999, kNaN } } },
    };
}

std::vector<int> cyclingBlocks()
{
    std::vector<int> sizes;
    for (int n = 1; n <= 33; ++n)
        sizes.push_back (n);
    // One round is 561 samples, so 9000 samples take 16 rounds (8976), then blocks of 1 to 6, then
    // a block of 7 cut to 3.
    return sizes;
}

std::vector<float> scenarioNoise (uint32_t seed)
{
    std::vector<float> s ((size_t) kScenarioLength);
    uint32_t state = seed * 2654435761u + 1u;
    for (auto& x : s)
    {
        // Unsigned arithmetic wraps modulo 2^32 by definition, which keeps the sequence the same
        // everywhere. A state of 0x80000000 reads as -2^31 and gives -0.5.
        state = state * 1664525u + 1013904223u;
        x = (float) ((double) (int32_t) state * (0.5 / 2147483648.0)); // within ±0.5
    }
    return s;
}

ScenarioRender renderScenario (const Scenario& sc, EqEngine& engine, int numChannels, const std::vector<int>& blockSizes)
{
    ScenarioRender r;
    r.channels = { scenarioNoise (31), scenarioNoise (32) };
    // Both channels are made first and the right one dropped for mono, so the left input is the
    // same in both layouts.
    r.channels.resize ((size_t) numChannels);
    for (const auto& [channel, position, value] : sc.spikes)
        if (channel < numChannels)
            r.channels[(size_t) channel][(size_t) position] = value;

    engine.prepare (sc.sampleRate);

    size_t block = 0;
    for (int at = 0; at < kScenarioLength;)
    {
        // The last block is cut to what is left: in blocks of 512, 17 full ones reach 8704 and the
        // final one has 296 samples.
        const int n = std::min (blockSizes[block++ % blockSizes.size()], kScenarioLength - at);
        float* pointers[2] = { r.channels[0].data() + at, numChannels > 1 ? r.channels[1].data() + at : nullptr };
        engine.process (pointers, numChannels, n, sc.settingsAt (at));
        at += n;
    }

    for (int p = 0; p < EqEngine::NumPaths; ++p)
        r.states.push_back (engine.getChannelState ((EqEngine::Path) p));
    return r;
}
