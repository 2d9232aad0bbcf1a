/*
 * Builds repeatable test signals and compares buffers. Sines and seeded noise go into an
 * AudioBlock, which runs the engine over them in place, so a test keeps its own copy of the input
 * for the level or bit comparison afterwards.
 */
#include "TestSignals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

std::vector<float> makeSine (double frequencyHz, double sampleRate, int numSamples, double amplitude)
{
    std::vector<float> s ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        s[(size_t) i] = (float) (amplitude * std::sin (2.0 * M_PI * frequencyHz * i / sampleRate));
    return s;
}

std::vector<float> makeNoise (int numSamples, uint32_t seed, double amplitude)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution ((float) -amplitude, (float) amplitude);
    std::vector<float> s ((size_t) numSamples);
    for (auto& x : s)
        x = distribution (generator);
    return s;
}

double relativeLevelDb (const std::vector<float>& processed, const std::vector<float>& reference, int begin, int end)
{
    // Both sums cover the same samples, so no division by the count is needed; half the amplitude
    // gives 10·log10(0.25) ≈ −6.02 dB.
    double processedPower = 0.0, referencePower = 0.0;
    for (int i = begin; i < end; ++i)
    {
        processedPower += (double) processed[(size_t) i] * processed[(size_t) i];
        referencePower += (double) reference[(size_t) i] * reference[(size_t) i];
    }
    return 10.0 * std::log10 (processedPower / referencePower);
}

void AudioBlock::process (EqEngine& engine, const EqSettings& settings, int blockSize)
{
    std::vector<float*> pointers (channels.size());
    // The last block may be short: 1000 samples in blocks of 256 end with one of 232. blockSize
    // must be positive for the loop to advance.
    for (int offset = 0; offset < numSamples(); offset += blockSize)
    {
        for (size_t c = 0; c < channels.size(); ++c)
            pointers[c] = channels[c].data() + offset;
        engine.process (pointers.data(), numChannels(), std::min (blockSize, numSamples() - offset), settings);
    }
}

bool bitIdentical (const std::vector<float>& a, const std::vector<float>& b, int begin, int end)
{
    // Bytes are compared, so equal NaN patterns match while +0 and −0 differ.
    return std::memcmp (a.data() + begin, b.data() + begin, sizeof (float) * (size_t) (end - begin)) == 0;
}

EqSettings busySettings()
{
    EqSettings s;
    s.lowCutIndex = 3;
    s.highCutIndex = 5;
    s.lowLevelL = 3.5;
    s.lowLevelR = -2.0;
    s.highLevelL = -4.0;
    s.highLevelR = 5.0;
    s.outputLevel = 2.5;
    return s;
}
