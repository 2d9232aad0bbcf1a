#include "EqEngine.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;

EqSettings heldSettings()
{
    EqSettings s;
    s.lowCutIndex = 3;
    s.highCutIndex = 4;
    s.lowLevelL = 3.0;
    s.lowLevelR = 2.5;
    s.highLevelL = -2.0;
    s.highLevelR = 1.5;
    s.outputLevel = -1.0;
    return s;
}

enum class Scenario
{
    Held,
    Automated,
    Neutral,
    Mono
};

void processBlocks (benchmark::State& state, Scenario scenario)
{
    EqEngine engine;
    engine.prepare (kSampleRate);

    std::mt19937 generator (1);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> source (kBlockSize * 64);
    for (auto& x : source)
        x = noise (generator);

    std::vector<float> left (kBlockSize), right (kBlockSize);
    float* channels[2] = { left.data(), right.data() };
    const int numChannels = scenario == Scenario::Mono ? 1 : 2;
    EqSettings settings = scenario == Scenario::Neutral ? EqSettings {} : heldSettings();

    size_t block = 0;
    for (auto _ : state)
    {
        // Fresh input each block keeps the signal realistic (no decay into denormals).
        const float* in = source.data() + (block % 64) * kBlockSize;
        std::copy (in, in + kBlockSize, left.begin());
        std::copy (in, in + kBlockSize, right.begin());

        if (scenario == Scenario::Automated)
        {
            settings.lowLevelL = -5.0 + (double) (block % 21) * 0.5;
            settings.highLevelR = 5.0 - (double) (block % 17) * 0.5;
        }

        engine.process (channels, numChannels, kBlockSize, settings);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        ++block;
    }

    const double frames = (double) state.iterations() * kBlockSize;
    // Seconds per frame (shown with an SI prefix, e.g. "30ns"), and seconds of
    // audio per second of CPU time.
    state.counters["per_frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter (frames / kSampleRate, benchmark::Counter::kIsRate);
}

void BM_ProcessHeld (benchmark::State& state) { processBlocks (state, Scenario::Held); }
void BM_ProcessAutomated (benchmark::State& state) { processBlocks (state, Scenario::Automated); }
void BM_ProcessNeutral (benchmark::State& state) { processBlocks (state, Scenario::Neutral); }
void BM_ProcessMono (benchmark::State& state) { processBlocks (state, Scenario::Mono); }

BENCHMARK (BM_ProcessHeld);
BENCHMARK (BM_ProcessAutomated);
BENCHMARK (BM_ProcessNeutral);
BENCHMARK (BM_ProcessMono);

// Preparation designs the seven fitted high cuts (and the low cuts).
void BM_Prepare (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    EqEngine engine;
    for (auto _ : state)
    {
        engine.prepare (rate);
        benchmark::DoNotOptimize (engine.getHighCutTable());
    }

    constexpr double kCorners = 7.0;
    state.counters["per_corner"] = benchmark::Counter ((double) state.iterations() * kCorners,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK (BM_Prepare)->Arg (44100)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
