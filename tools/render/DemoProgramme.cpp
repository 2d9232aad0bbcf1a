/*
 * Builds a fixed stereo signal in memory: three seconds of noise followed by three seconds of six
 * summed sines. The noise differs between the channels while the tones are equal in both, so the
 * tone part has no side signal. The finished buffer is rounded once at the end, after both parts
 * are in place.
 */
#include "DemoProgramme.h"

#include <cmath>
#include <random>

AudioFileData makeDemoProgramme()
{
    constexpr double rate = 48000.0;
    constexpr int noiseSeconds = 3, toneSeconds = 3;
    const int length = (int) rate * (noiseSeconds + toneSeconds);

    AudioFileData data;
    data.sampleRate = rate;
    data.format = { 24, false };
    data.audio.setSize (2, length);
    data.audio.clear();

    // Pink noise: white noise through a sum of first-order low-passes (−3 dB/oct).
    std::mt19937 random (20261214);
    // The second channel draws on where the first stopped, which makes the two noises different;
    // the fixed seed repeats them on the next run.
    std::uniform_real_distribution<double> white (-1.0, 1.0);
    for (int c = 0; c < 2; ++c)
    {
        double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
        auto* out = data.audio.getWritePointer (c);
        for (int i = 0; i < noiseSeconds * (int) rate; ++i)
        {
            const double w = white (random);
            b0 = 0.99886 * b0 + w * 0.0555179;
            b1 = 0.99332 * b1 + w * 0.0750759;
            b2 = 0.96900 * b2 + w * 0.1538520;
            b3 = 0.86650 * b3 + w * 0.3104856;
            b4 = 0.55000 * b4 + w * 0.5329522;
            b5 = -0.7616 * b5 - w * 0.0168980;
            const double pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
            // Set after the sum, so b6 adds the previous sample's white noise.
            b6 = w * 0.115926;
            out[i] = (float) (pink * 0.05);
        }
    }

    const double tones[] = { 41.2, 110.0, 440.0, 1760.0, 7040.0, 14080.0 };
    const int start = noiseSeconds * (int) rate;
    for (int i = 0; i < toneSeconds * (int) rate; ++i)
    {
        const double t = i / rate;
        // Ramps of 50 ms at both ends avoid clicks: 0 at t = 0, 0.5 at 25 ms, 1 from 50 ms on. Six
        // sines at 0.08 stay within 0.48.
        const double fade = std::min ({ 1.0, t / 0.05, (toneSeconds - t) / 0.05 });
        double sum = 0;
        for (double f : tones)
            sum += std::sin (2.0 * M_PI * f * t);
        for (int c = 0; c < 2; ++c)
            data.audio.setSample (c, start + i, (float) (0.08 * fade * sum));
    }

    // On the 24-bit grid, so the file holds exactly what was generated.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            data.audio.setSample (c, i, (float) (std::round (data.audio.getSample (c, i) * 8388608.0) / 8388608.0));
    return data;
}
