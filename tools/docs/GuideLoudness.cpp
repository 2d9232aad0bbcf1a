/*
 * Makes a repeatable test signal and measures how loud a signal is. The noise comes from a
 * fixed-seed integer generator, is coloured by a bank of filters and is then scaled to the wanted
 * RMS from its own measured power. The meter takes the same layout, one vector per channel, so
 * noise can be measured directly or after processing.
 */
#include "GuideLoudness.h"

#include <ebur128.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>

std::vector<std::vector<float>> stereoPinkNoise (int length, double rmsDbfs)
{
    std::vector<std::vector<float>> channels (2, std::vector<float> ((size_t) length));
    // Declared outside the loop, so the second channel carries on the sequence instead of
    // repeating the first channel's noise.
    uint32_t state = 0x1f123bb5u;
    for (auto& channel : channels)
    {
        // Paul Kellet's weighted sum of first-order lowpasses of white noise: within a
        // twentieth of a dB of a -3 dB/oct slope across the audio band.
        double b[7] {};
        std::vector<double> pink ((size_t) length);
        double power = 0.0;
        for (auto& sample : pink)
        {
            state = state * 1664525u + 1013904223u;
            // Reading the 32 bits as signed and dividing by 2^31 gives white noise from -1 up to
            // just below 1.
            const double white = (double) (int32_t) state / 2147483648.0;
            b[0] = 0.99886 * b[0] + white * 0.0555179;
            b[1] = 0.99332 * b[1] + white * 0.0750759;
            b[2] = 0.96900 * b[2] + white * 0.1538520;
            b[3] = 0.86650 * b[3] + white * 0.3104856;
            b[4] = 0.55000 * b[4] + white * 0.5329522;
            b[5] = -0.7616 * b[5] - white * 0.0168980;
            // b[6] is set only after this sum, so it adds the white value of the previous sample.
            sample = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
            b[6] = white * 0.115926;
            power += sample * sample;
        }
        // For -20 dBFS the target RMS is 10^(-20/20) = 0.1, divided here by the RMS the filters
        // produced.
        const double scale = std::pow (10.0, rmsDbfs / 20.0) / std::sqrt (power / length);
        for (size_t i = 0; i < pink.size(); ++i)
            channel[i] = (float) (pink[i] * scale);
    }
    return channels;
}

double integratedLoudness (const std::vector<std::vector<float>>& channels, double sampleRate)
{
    ebur128_state* meter = ebur128_init ((unsigned) channels.size(), (unsigned long) sampleRate, EBUR128_MODE_I);
    if (meter == nullptr)
        throw std::runtime_error ("libebur128 cannot measure this signal");
    // The library reads frames as L0 R0 L1 R1 and so on. The first channel sets the length, so
    // there must be at least one and the others must not be shorter.
    std::vector<float> interleaved (channels.size() * channels[0].size());
    for (size_t i = 0; i < channels[0].size(); ++i)
        for (size_t c = 0; c < channels.size(); ++c)
            interleaved[i * channels.size() + c] = channels[c][i];
    double loudness = 0.0;
    const bool ok = ebur128_add_frames_float (meter, interleaved.data(), channels[0].size()) == EBUR128_SUCCESS
                    && ebur128_loudness_global (meter, &loudness) == EBUR128_SUCCESS;
    // Released before the result is tested, so a failed measurement does not leak the meter.
    ebur128_destroy (&meter);
    if (! ok)
        throw std::runtime_error ("libebur128 failed to measure the loudness");
    return loudness;
}
