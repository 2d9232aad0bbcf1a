// The engine per instruction set, side by side in one run: the scalar
// reference loop, then each SIMD target the CPU has, for every scenario,
// sample rate and block size. Counters:
//   ns_per_frame  CPU time per stereo (or mono) frame
//   vs_scalar     how many times faster than the scalar loop of the same case
//                 in this run (the scalar case runs just before)
//   realtime      seconds of audio per second of CPU time

#include "EqEngine.h"
#include "FilterDesign.h"
#include "FrequencyTables.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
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
    Held, // every setting still: the filters run on constant coefficients
    Automated, // two levels change every block: the shelves are redesigned every chunk
    // The same changes landing on their sample: each block cut into pieces that end at a
    // change, as the VST3 audio path does with queue points 64 samples apart, and with
    // points closer than a chunk (gathered into pieces of 16 samples).
    AutomatedPieces64,
    AutomatedPieces16,
    Neutral, // flat settings: the paths run but nothing is written
    Mono // held settings, one channel
};

const char* scenarioName (Scenario s)
{
    switch (s)
    {
        case Scenario::Held: return "held";
        case Scenario::Automated: return "automated";
        case Scenario::AutomatedPieces64: return "automated-pieces64";
        case Scenario::AutomatedPieces16: return "automated-pieces16";
        case Scenario::Neutral: return "neutral";
        case Scenario::Mono: return "mono";
    }
    return "?";
}

// CPU time per frame of the scalar loop, by case, for the ratio counter.
std::map<std::string, double>& scalarNanoseconds()
{
    static std::map<std::string, double> figures;
    return figures;
}

void processBlocks (benchmark::State& state, LaneTarget target, Scenario scenario, double sampleRate, int blockSize,
                    const std::string& caseName)
{
    EqEngine engine;
    if (! engine.useLaneTarget (target))
    {
        state.SkipWithError ("this CPU lacks the instruction set");
        return;
    }
    engine.prepare (sampleRate);

    constexpr int kSourceBlocks = 64;
    std::mt19937 generator (1);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> source ((size_t) (blockSize * kSourceBlocks));
    for (auto& x : source)
        x = noise (generator);

    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    float* channels[2] = { left.data(), right.data() };
    const int numChannels = scenario == Scenario::Mono ? 1 : 2;
    EqSettings settings = scenario == Scenario::Neutral ? EqSettings {} : heldSettings();

    size_t block = 0;
    const std::clock_t start = std::clock();
    for (auto _ : state)
    {
        // Fresh input each block keeps the signal realistic (no decay into denormals).
        const float* in = source.data() + (block % kSourceBlocks) * (size_t) blockSize;
        std::copy (in, in + blockSize, left.begin());
        std::copy (in, in + blockSize, right.begin());

        const int piece = scenario == Scenario::AutomatedPieces64 ? 64 : scenario == Scenario::AutomatedPieces16 ? 16 : blockSize;
        for (int offset = 0; offset < blockSize; offset += piece)
        {
            if (scenario != Scenario::Held && scenario != Scenario::Neutral && scenario != Scenario::Mono)
            {
                const size_t change = block + (size_t) offset;
                settings.lowLevelL = -5.0 + (double) (change % 21) * 0.5;
                settings.highLevelR = 5.0 - (double) (change % 17) * 0.5;
            }
            float* pieceChannels[2] = { channels[0] + offset, channels[1] + offset };
            engine.process (pieceChannels, numChannels, std::min (piece, blockSize - offset), settings);
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        ++block;
    }
    const double cpuSeconds = double (std::clock() - start) / CLOCKS_PER_SEC;

    const double frames = (double) state.iterations() * blockSize;
    const double nanoseconds = cpuSeconds * 1e9 / frames;
    state.counters["ns_per_frame"] = nanoseconds;
    state.counters["realtime"] = frames / sampleRate / cpuSeconds;

    auto& scalar = scalarNanoseconds();
    if (target == LaneTarget::Reference)
        scalar[caseName] = nanoseconds;
    else if (const auto found = scalar.find (caseName); found != scalar.end())
        state.counters["vs_scalar"] = found->second / nanoseconds;
}

void registerEngineBenchmarks()
{
    for (const auto scenario : { Scenario::Held, Scenario::Automated, Scenario::AutomatedPieces64, Scenario::AutomatedPieces16,
                                 Scenario::Neutral, Scenario::Mono })
        for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (const int blockSize : { 32, 512, 4096 })
                for (int t = 0; t < (int) LaneTarget::NumTargets; ++t)
                {
                    const auto target = (LaneTarget) t;
                    const std::string caseName = std::string (scenarioName (scenario)) + "/" + std::to_string ((int) rate)
                                               + "/" + std::to_string (blockSize);
                    const std::string name = "BM_Engine/" + caseName + "/" + laneTargetName (target);
                    benchmark::RegisterBenchmark (name.c_str(), [=] (benchmark::State& state)
                                                  { processBlocks (state, target, scenario, rate, blockSize, caseName); });
                }
}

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

// One shelf design as a moving level needs it, a new level every time (as a
// smoothed level is): the whole design from frequency and level, then what
// is left of it when the terms of the frequency are kept from the preparation.
// While levels move, each chunk of 16 samples costs one such design per moving
// section: a floor under the automated figures.
void BM_ShelfDesign (benchmark::State& state)
{
    const bool keptTerms = state.range (0) != 0;
    constexpr double rate = 48000.0;
    const double hz = kLowShelfHz[3];
    const auto terms = shelvingFrequencyTerms (hz, ShelvingKind::Low, rate);
    double level = -5.0;
    for (auto _ : state)
    {
        level = level < 5.0 ? level + 0.0123 : -5.0;
        const auto section = keptTerms ? designShelving (terms, level, shelvingGainFactor (level, ShelvingKind::Low),
                                                         ShelvingKind::Low, rate)
                                       : designShelving (hz, level, ShelvingKind::Low, rate);
        benchmark::DoNotOptimize (section);
    }
    state.SetLabel (keptTerms ? "kept frequency terms" : "whole design");
}

BENCHMARK (BM_ShelfDesign)->Arg (0)->Arg (1);
} // namespace

int main (int argc, char** argv)
{
    registerEngineBenchmarks();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
