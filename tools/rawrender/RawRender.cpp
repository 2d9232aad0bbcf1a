// talvo-rawrender: renders a fixed test signal through the module with fixed settings
// and writes the output as raw 32-bit floats (little-endian, stereo interleaved), or
// compares it with such a file written earlier, e.g. by the build for another platform.
// With --preset, a .vstpreset file sets the module up instead of the fixed settings, as
// a host loads it.
//
// Everything that shapes the result is deterministic and free of the maths library:
// the signal comes from an integer noise generator and a recursive oscillator, so two
// builds differ only by what the module itself computes.

#include "Vst3Module.h"
#include "Vst3Plugin.h"
#include "VstPresetFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{
constexpr int numSamples = 6000;
constexpr double sampleRate = 48000.0;
constexpr int maxBlock = 512;
// Uneven block sizes, so that blocks end inside the engine's 16-sample chunks.
constexpr int blockSizes[] = { 512, 100, 333, 16, 7, 64 };

struct Setting
{
    const char* title;
    double normalised;
};

// Both cuts in, every level off centre, M/S on and link off.
const Setting settings[] = {
    { "Low Cut", 3.0 / 7.0 },       { "High Cut", 4.0 / 7.0 },
    { "Low Shelf", 5.0 / 7.0 },     { "High Shelf", 2.0 / 7.0 },
    { "Link", 0.0 },                { "M/S", 1.0 },
    { "Low Level L/M", 0.8 },       { "Low Level R/S", 0.3 },   // +3 dB, -2 dB
    { "High Level L/M", 0.75 },     { "High Level R/S", 0.1 },  // +2.5 dB, -4 dB
    { "Output", 0.375 },                                        // -1.5 dB
};
// Halfway through, the output level moves to +2 dB, so a glide is rendered too.
const Setting laterSetting { "Output", 8.0 / 12.0 };
constexpr int laterSettingAt = 3000;

// With --automation, changes go as queue points inside the blocks instead, at offsets no
// block size lines up with: an output ramp of 0,5 dB steps every 97 samples, M/S off in
// mid-block, and a level step sent as (old value, new value) on neighbouring samples.
struct Point
{
    const char* title;
    int at;
    double normalised;
};
std::vector<Point> automation()
{
    std::vector<Point> points;
    for (int k = 0; k < 24; ++k)
        points.push_back ({ "Output", 1001 + 97 * k, (double) k / 24.0 });
    points.push_back ({ "M/S", 2503, 0.0 });
    points.push_back ({ "Low Level L/M", 4006, 0.8 });
    points.push_back ({ "Low Level L/M", 4007, 0.2 });
    return points;
}

// Left: two sines and noise; right: one sine and different noise.
std::vector<std::vector<float>> testSignal()
{
    std::vector<std::vector<float>> io (2, std::vector<float> (numSamples));
    uint32_t noise = 0x1234567u;
    auto nextNoise = [&noise] {
        noise = noise * 1664525u + 1013904223u;
        return (double) (int32_t) noise / 2147483648.0;
    };

    // Sine pairs advanced by rotation (cos, sin of the step given as constants).
    struct Oscillator { double c, s, x = 1.0, y = 0.0; double next() { const double nx = c * x - s * y; y = s * x + c * y; x = nx; return y; } };
    Oscillator low { 0.9999922893814706, 0.0039269807238060 }; // 30 Hz at 48 kHz
    Oscillator mid { 0.9807852804032304, 0.1950903220161283 }; // 1.5 kHz
    Oscillator high { -0.7071067811865475, 0.7071067811865476 }; // 18 kHz

    for (int i = 0; i < numSamples; ++i)
    {
        io[0][(size_t) i] = (float) (0.4 * low.next() + 0.2 * high.next() + 0.1 * nextNoise());
        io[1][(size_t) i] = (float) (0.3 * mid.next() + 0.2 * nextNoise());
    }
    return io;
}

bool apply (vst3host::Vst3Plugin& plugin, const Setting& s)
{
    vst3host::ParameterInfo p {};
    if (! plugin.findParameter (s.title, p))
    {
        std::fprintf (stderr, "talvo-rawrender: the module has no parameter \"%s\"\n", s.title);
        return false;
    }
    plugin.setParameter (p.id, s.normalised);
    return true;
}

double rms (const std::vector<float>& a, const std::vector<float>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += ((double) a[i] - b[i]) * ((double) a[i] - b[i]);
    return std::sqrt (sum / (double) a.size());
}

bool loadPresetFile (vst3host::Vst3Plugin& plugin, const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    std::string error = "cannot read the file";
    const auto preset = bytes.empty() ? std::nullopt : vst3host::readVstPreset (bytes, &error);
    if (! preset || preset->classId != plugin.componentClassId() || ! plugin.loadPreset (*preset))
    {
        std::fprintf (stderr, "talvo-rawrender: the preset %s does not load: %s\n", path.c_str(),
                      preset ? "the module refused it, or it is another plug-in's" : error.c_str());
        return false;
    }
    return true;
}

// Renders; fails when the output is not finite or not audibly different from the input
// (settings that did not arrive would pass a comparison of two silent failures).
bool render (const std::string& bundle, const std::string& presetPath, bool automated, std::vector<float>& interleaved)
{
    vst3host::Vst3Module module (bundle);
    if (! module.isLoaded())
    {
        std::fprintf (stderr, "talvo-rawrender: %s\n", module.error().c_str());
        return false;
    }
    vst3host::Vst3Plugin plugin (module);
    if (! plugin.isValid() || ! plugin.prepare (sampleRate, maxBlock, 2))
    {
        std::fprintf (stderr, "talvo-rawrender: cannot set up the plug-in: %s\n", plugin.error().c_str());
        return false;
    }
    if (! presetPath.empty())
    {
        if (! loadPresetFile (plugin, presetPath))
            return false;
    }
    else
        for (const auto& s : settings)
            if (! apply (plugin, s))
                return false;

    const auto dry = testSignal();
    auto wet = dry;
    const auto points = automation();
    size_t nextPoint = 0;
    for (int start = 0, block = 0; start < numSamples; ++block)
    {
        if (! automated && start >= laterSettingAt && start - laterSettingAt < maxBlock && ! apply (plugin, laterSetting))
            return false;
        const int n = std::min (blockSizes[(size_t) block % std::size (blockSizes)], numSamples - start);
        for (; automated && nextPoint < points.size() && points[nextPoint].at < start + n; ++nextPoint)
        {
            vst3host::ParameterInfo p {};
            if (! plugin.findParameter (points[nextPoint].title, p))
                return false;
            plugin.addPoint (p.id, points[nextPoint].at - start, points[nextPoint].normalised);
        }
        float* channels[] = { wet[0].data() + start, wet[1].data() + start };
        if (! plugin.process (channels, n))
        {
            std::fprintf (stderr, "talvo-rawrender: process() failed at sample %d\n", start);
            return false;
        }
        start += n;
    }

    interleaved.clear();
    for (int i = 0; i < numSamples; ++i)
        for (const auto& channel : wet)
        {
            if (! std::isfinite (channel[(size_t) i]))
            {
                std::fprintf (stderr, "talvo-rawrender: non-finite output at sample %d\n", i);
                return false;
            }
            interleaved.push_back (channel[(size_t) i]);
        }

    for (size_t c = 0; c < 2; ++c)
        if (rms (wet[c], dry[c]) < 0.01 * rms (dry[c], std::vector<float> (dry[c].size())))
        {
            std::fprintf (stderr, "talvo-rawrender: channel %zu came out nearly unchanged\n", c + 1);
            return false;
        }
    return true;
}

bool readFloats (const std::string& path, std::vector<float>& out)
{
    std::ifstream in (path, std::ios::binary);
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (! in.good() && ! in.eof())
        return false;
    out.resize (bytes.size() / sizeof (float));
    std::memcpy (out.data(), bytes.data(), out.size() * sizeof (float));
    return bytes.size() % sizeof (float) == 0 && ! out.empty();
}

int compare (const std::vector<float>& rendered, const std::string& referencePath, double tolerance)
{
    std::vector<float> reference;
    if (! readFloats (referencePath, reference))
    {
        std::fprintf (stderr, "talvo-rawrender: cannot read %s\n", referencePath.c_str());
        return 1;
    }
    if (reference.size() != rendered.size())
    {
        std::fprintf (stderr, "talvo-rawrender: %zu samples in %s, %zu rendered\n", reference.size(),
                      referencePath.c_str(), rendered.size());
        return 1;
    }

    size_t worst = 0, identical = 0;
    double worstDifference = 0;
    for (size_t i = 0; i < rendered.size(); ++i)
    {
        const double d = std::abs ((double) rendered[i] - reference[i]);
        identical += d == 0 ? 1 : 0;
        if (d > worstDifference)
        {
            worstDifference = d;
            worst = i;
        }
    }
    std::printf ("%zu samples, %zu bit-identical; largest difference %.3g at frame %zu (reference %.9g, rendered %.9g)\n",
                 rendered.size(), identical, worstDifference, worst / 2, reference[worst], rendered[worst]);
    if (worstDifference > tolerance)
    {
        std::fprintf (stderr, "talvo-rawrender: difference above the tolerance of %.3g\n", tolerance);
        return 1;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
#ifdef TALVO_BUILT_BUNDLE
    std::string bundle = TALVO_BUILT_BUNDLE;
#else
    std::string bundle;
#endif
    std::string out, reference, preset;
    bool automated = false;
    // Default: a few float rounding steps at full scale (one step is 6e-8 between 0.5 and 1).
    double tolerance = 5e-7;
    int first = 1;
    if (argc > 1 && std::string (argv[1]) == "--automation")
        automated = true, first = 2;
    for (int i = first; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--plugin") bundle = value;
        else if (option == "--out") out = value;
        else if (option == "--compare") reference = value;
        else if (option == "--preset") preset = value;
        else if (option == "--tolerance") tolerance = std::stod (value);
        else { out.clear(); reference.clear(); break; }
    }
    if (bundle.empty() || out.empty() == reference.empty() || (argc - first) % 2 != 0)
    {
        std::fprintf (stderr, "usage: talvo-rawrender [--automation] [--plugin BUNDLE.vst3] [--preset FILE.vstpreset]"
                              " (--out FILE | --compare FILE [--tolerance T])\n");
        return 2;
    }

    std::vector<float> rendered;
    if (! render (bundle, preset, automated, rendered))
        return 1;

    if (! reference.empty())
        return compare (rendered, reference, tolerance);

    std::ofstream file (out, std::ios::binary);
    file.write (reinterpret_cast<const char*> (rendered.data()), (std::streamsize) (rendered.size() * sizeof (float)));
    if (! file)
    {
        std::fprintf (stderr, "talvo-rawrender: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf ("%zu frames written to %s\n", rendered.size() / 2, out.c_str());
    return 0;
}
