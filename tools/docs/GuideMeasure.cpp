// The guide's measurements beyond the response families: how long a level change
// takes, what a host's in-between value sounds like, what LINK off from a host does,
// M/S with LINK on, a side boost against a mono fold-down, the shelves' reach, the
// typical settings with their loudness, the largest total gain, the cuts' phase and
// group delay and the low cut below 20 Hz. Everything goes through the built module,
// loaded through its VST3 interfaces as a host loads it.

#include "GuideMeasure.h"

#include "FactoryPresets.h"
#include "GuideLoudness.h"

#include "Vst3Module.h"
#include "Vst3Plugin.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Settings = std::vector<std::pair<std::string, std::string>>; // ID, the module's own value text

constexpr int impulseLength = 1 << 17; // 2.7 s at 48 kHz: the 12 Hz low cut has decayed by then
constexpr int blockSize = 4096;

class Module
{
public:
    explicit Module (const std::string& bundle) : module (bundle)
    {
        if (! module.isLoaded())
            throw std::runtime_error (module.error());
    }

    std::unique_ptr<vst3host::Vst3Plugin> instance (const Settings& settings)
    {
        auto plugin = std::make_unique<vst3host::Vst3Plugin> (module);
        if (! plugin->isValid())
            throw std::runtime_error ("cannot create the plug-in: " + plugin->error());
        for (const auto& [id, text] : settings)
            set (*plugin, id, text);
        return plugin;
    }

    static void set (vst3host::Vst3Plugin& plugin, const std::string& id, const std::string& text)
    {
        double normalised = 0.0;
        if (! plugin.valueFromText (vst3host::vst3ParameterId (id), text, normalised))
            throw std::runtime_error ("the module does not take " + id + "=" + text);
        plugin.setParameter (vst3host::vst3ParameterId (id), normalised);
    }

private:
    vst3host::Vst3Module module;
};

void prepare (vst3host::Vst3Plugin& plugin, double rate, int maxBlock)
{
    if (! plugin.prepare (rate, maxBlock, 2))
        throw std::runtime_error ("the module refused to run in stereo at " + std::to_string (rate) + " Hz");
}

void run (vst3host::Vst3Plugin& plugin, std::vector<std::vector<float>>& io, int start, int count, int block)
{
    for (int offset = start; offset < start + count; offset += block)
    {
        const int n = std::min (block, start + count - offset);
        float* channels[] = { io[0].data() + offset, io[1].data() + offset };
        if (! plugin.process (channels, n))
            throw std::runtime_error ("the module failed to process");
    }
}

// Outputs (left, right) for a unit impulse into the left input, the right input or both.
enum class Source { left, right, both };

std::vector<std::vector<float>> impulse (Module& module, const Settings& settings, double rate, Source source)
{
    auto plugin = module.instance (settings);
    prepare (*plugin, rate, blockSize);
    std::vector<std::vector<float>> io (2, std::vector<float> (impulseLength, 0.0f));
    if (source != Source::right)
        io[0][0] = 1.0f;
    if (source != Source::left)
        io[1][0] = 1.0f;
    run (*plugin, io, 0, impulseLength, blockSize);
    return io;
}

std::complex<double> spectrumAt (const std::vector<double>& h, double frequency, double rate)
{
    const double w = 2.0 * M_PI * frequency / rate;
    std::complex<double> sum (0.0, 0.0);
    // Accumulated in pieces of 1024 from an exact phasor, so the rotation stays on the unit circle.
    for (size_t start = 0; start < h.size(); start += 1024)
    {
        std::complex<double> phasor = std::polar (1.0, -w * (double) start);
        const std::complex<double> rotation = std::polar (1.0, -w);
        for (size_t n = start; n < std::min (h.size(), start + 1024); ++n)
        {
            sum += h[n] * phasor;
            phasor *= rotation;
        }
    }
    return sum;
}

double db (std::complex<double> v) { return 20.0 * std::log10 (std::max (std::abs (v), 1e-12)); }

std::vector<double> asDouble (const std::vector<float>& v) { return { v.begin(), v.end() }; }

double levelAt (const std::vector<float>& h, double frequency, double rate) { return db (spectrumAt (asDouble (h), frequency, rate)); }

std::vector<double> logGrid (double from, double to, int count)
{
    std::vector<double> grid;
    for (int i = 0; i < count; ++i)
        grid.push_back (from * std::pow (to / from, (double) i / (count - 1)));
    return grid;
}

// Pink noise carries equal power per octave: its level change through a response is
// the power average of the response over a logarithmic frequency grid.
double pinkNoiseChangeDb (const std::vector<float>& h, double rate)
{
    double sum = 0.0;
    const auto grid = logGrid (20.0, std::min (20000.0, 0.45 * rate), 400);
    for (double f : grid)
        sum += std::norm (spectrumAt (asDouble (h), f, rate));
    return 10.0 * std::log10 (sum / (double) grid.size());
}

class Numbers
{
public:
    // key: how the guide refers to the number; name: what was measured.
    void add (const std::string& key, const std::string& name, double value, const char* format = "%.3f")
    {
        char text[64];
        std::snprintf (text, sizeof text, format, value);
        rows += key + ",\"" + name + "\"," + text + "\n"; // quoted: names may hold commas
        std::printf ("  %-18s %-62s %s\n", key.c_str(), name.c_str(), text);
    }
    std::string text() const { return "key,name,value\n" + rows; }

private:
    std::string rows;
};

struct Column
{
    std::string name; // "group|label" or "group"
    std::vector<double> values;
};

void writeColumns (const std::string& path, const std::string& axis, const std::vector<double>& x, const std::vector<Column>& columns, const char* xFormat)
{
    std::ofstream out (path, std::ios::binary);
    out << axis;
    for (const auto& c : columns)
        out << ",\"" << c.name << "\"";
    out << "\n";
    for (size_t i = 0; i < x.size(); ++i)
    {
        char number[48];
        std::snprintf (number, sizeof number, xFormat, x[i]);
        out << number;
        for (const auto& c : columns)
        {
            std::snprintf (number, sizeof number, ",%.6f", c.values[i]);
            out << number;
        }
        out << "\n";
    }
    if (! out)
        throw std::runtime_error ("cannot write " + path);
}

std::vector<double> responseDb (const std::vector<float>& h, const std::vector<double>& grid, double rate, double scale = 1.0)
{
    const auto hd = asDouble (h);
    std::vector<double> result;
    for (double f : grid)
        result.push_back (db (scale * spectrumAt (hd, f, rate)));
    return result;
}

// An output step from 0 dB to +6 dB, on a constant signal: the level reached after
// given times, and how long until 90 %, 99 % of the step and the exact final value.
void outputStep (Module& module, Numbers& numbers, const std::string& dir)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512, before = 4 * block, after = (int) rate;
    auto plugin = module.instance ({});
    prepare (*plugin, rate, block);
    std::vector<std::vector<float>> io (2, std::vector<float> (before + after, 0.25f));
    run (*plugin, io, 0, before, block);
    Module::set (*plugin, "output", "+6 dB");
    run (*plugin, io, before, after, block);

    std::vector<double> ms, levels;
    for (int i = 0; i < after; ++i)
    {
        ms.push_back (1000.0 * i / rate);
        levels.push_back (20.0 * std::log10 ((double) io[0][(size_t) (before + i)] / 0.25));
    }
    auto firstAtOrAbove = [&] (double target) {
        for (size_t i = 0; i < levels.size(); ++i)
            if (levels[i] >= target)
                return ms[i];
        return -1.0;
    };
    const float final = io[0].back();
    size_t exact = levels.size();
    while (exact > 0 && io[0][(size_t) before + exact - 1] == final)
        --exact;
    for (double t : { 15.0, 50.0, 100.0 })
        numbers.add ("step." + std::to_string ((int) t), "output step +6 dB: level after " + std::to_string ((int) t) + " ms (dB)", levels[(size_t) std::lround (t * rate / 1000.0)]);
    numbers.add ("step.t90", "output step +6 dB: 90 % reached (ms)", firstAtOrAbove (0.9 * 6.0), "%.1f");
    numbers.add ("step.t99", "output step +6 dB: 99 % reached (ms)", firstAtOrAbove (0.99 * 6.0), "%.1f");
    numbers.add ("step.exact", "output step +6 dB: exact from (ms)", ms[exact], "%.1f");

    // The first 300 ms, every eighth sample, for the picture.
    std::vector<double> shownMs, shownLevels;
    for (size_t i = 0; i < (size_t) (0.3 * rate); i += 8)
    {
        shownMs.push_back (ms[i]);
        shownLevels.push_back (levels[i]);
    }
    writeColumns (dir + "/output-step.csv", "time_ms", shownMs, { { "OUTPUT 0 dB to +6 dB", shownLevels } }, "%.4f");
}

// Frequency at which a low shelf's level falls to the given value (bisection on a
// logarithmic scale; the level falls monotonically above the shelf frequency).
double lowShelfFrequencyOfLevel (const std::vector<float>& h, double rate, double from, double to, double level)
{
    for (int i = 0; i < 60; ++i)
    {
        const double middle = std::sqrt (from * to);
        (levelAt (h, middle, rate) > level ? from : to) = middle;
    }
    return std::sqrt (from * to);
}

void shelfShapes (Module& module, Numbers& numbers)
{
    const double rate = 48000.0;
    const auto low = impulse (module, { { "lowfreq", "116 Hz" }, { "lowL", "+5" } }, rate, Source::left)[0];
    numbers.add ("ls.116", "low shelf +5 dB at 116 Hz: level at 116 Hz (dB)", levelAt (low, 116.0, rate));
    numbers.add ("ls.232", "low shelf +5 dB at 116 Hz: level at 232 Hz (dB)", levelAt (low, 232.0, rate));
    numbers.add ("ls.20", "low shelf +5 dB at 116 Hz: level at 20 Hz (dB)", levelAt (low, 20.0, rate));
    numbers.add ("ls.1k", "low shelf +5 dB at 116 Hz: level at 1 kHz (dB)", levelAt (low, 1000.0, rate));
    numbers.add ("ls.half", "low shelf +5 dB at 116 Hz: +2.5 dB at (times 116 Hz)", lowShelfFrequencyOfLevel (low, rate, 116.0, 116.0 * 16.0, 2.5) / 116.0);
    const auto lowTop = impulse (module, { { "lowfreq", "361 Hz" }, { "lowL", "+5" } }, rate, Source::left)[0];
    numbers.add ("ls361.20", "low shelf +5 dB at 361 Hz: level at 20 Hz (dB)", levelAt (lowTop, 20.0, rate));
    numbers.add ("ls361.2k", "low shelf +5 dB at 361 Hz: level at 2 kHz (dB)", levelAt (lowTop, 2000.0, rate));

    const auto high = impulse (module, { { "highfreq", "4,8 kHz" }, { "highL", "+5" } }, rate, Source::left)[0];
    numbers.add ("hs.4k8", "high shelf +5 dB at 4.8 kHz: level at 4.8 kHz (dB)", levelAt (high, 4800.0, rate));
    numbers.add ("hs.9k6", "high shelf +5 dB at 4.8 kHz: level at 9.6 kHz (dB)", levelAt (high, 9600.0, rate));
    numbers.add ("hs.20k", "high shelf +5 dB at 4.8 kHz: level at 20 kHz (dB)", levelAt (high, 20000.0, rate));
    numbers.add ("hs.1k", "high shelf +5 dB at 4.8 kHz: level at 1 kHz (dB)", levelAt (high, 1000.0, rate));
    const auto highLow = impulse (module, { { "highfreq", "1,6 kHz" }, { "highL", "+5" } }, rate, Source::left)[0];
    numbers.add ("hs1k6.20k", "high shelf +5 dB at 1.6 kHz: level at 20 kHz (dB)", levelAt (highLow, 20000.0, rate));
    numbers.add ("hs1k6.300", "high shelf +5 dB at 1.6 kHz: level at 300 Hz (dB)", levelAt (highLow, 300.0, rate));
    const auto air = impulse (module, { { "highfreq", "18 kHz" }, { "highL", "+5" } }, rate, Source::left)[0];
    numbers.add ("hs18.20k", "high shelf +5 dB at 18 kHz: level at 20 kHz (dB)", levelAt (air, 20000.0, rate));
    numbers.add ("hs18.10k", "high shelf +5 dB at 18 kHz: level at 10 kHz (dB)", levelAt (air, 10000.0, rate));

    for (double r : { 44100.0, 48000.0 })
    {
        const auto cut = impulse (module, { { "highcut", "18 kHz" } }, r, Source::left)[0];
        numbers.add (std::string (r == 44100.0 ? "hc18.44k1" : "hc18.48k"), "high cut 18 kHz at " + std::string (r == 44100.0 ? "44.1" : "48") + " kHz: level at 18 kHz (dB)", levelAt (cut, 18000.0, r));
    }
}

// What a host's values do: a level between two steps, LINK off sent by the host, and
// the step counts the host is given.
void hostBehaviour (Module& module, Numbers& numbers)
{
    const double rate = 48000.0;
    auto probe = module.instance ({});
    for (const char* id : { "lowcut", "lowfreq", "lowL", "output", "link", "bypass" })
        for (const auto& p : probe->parameters())
            if (p.id == vst3host::vst3ParameterId (id))
                numbers.add (std::string ("steps.") + id, std::string ("host step count of ") + id, p.stepCount, "%.0f");

    // What the host is told about delay compensation and the tail, at 48 kHz.
    {
        auto plugin = module.instance ({});
        prepare (*plugin, rate, blockSize);
        numbers.add ("latency.samples", "latency reported (samples)", plugin->getProcessor()->getLatencySamples(), "%.0f");
        numbers.add ("tail.s", "tail reported (s)", plugin->getProcessor()->getTailSamples() / rate, "%.4f");
    }

    // +0.3 dB and +0.2 dB as a host sends them: the normalised values of the −5 … +5 dB range.
    for (double wanted : { 0.3, 0.2, 0.8, 0.25, -0.25 })
    {
        auto plugin = module.instance ({});
        plugin->setParameter (vst3host::vst3ParameterId ("lowL"), (wanted + 5.0) / 10.0);
        prepare (*plugin, rate, blockSize);
        std::vector<std::vector<float>> io (2, std::vector<float> (impulseLength, 0.0f));
        io[0][0] = 1.0f;
        run (*plugin, io, 0, impulseLength, blockSize);
        char name[96], key[32];
        std::snprintf (name, sizeof name, "host value %+.2g dB for lowL: level at 116 Hz (dB)", wanted);
        std::snprintf (key, sizeof key, "host.%.2g", wanted);
        numbers.add (key, name, levelAt (io[0], 116.0, rate));
    }

    // OUTPUT likewise: +0.3 dB of its −6 … +6 dB range.
    {
        auto plugin = module.instance ({});
        plugin->setParameter (vst3host::vst3ParameterId ("output"), (0.3 + 6.0) / 12.0);
        prepare (*plugin, rate, blockSize);
        std::vector<std::vector<float>> io (2, std::vector<float> (impulseLength, 0.0f));
        io[0][0] = 1.0f;
        run (*plugin, io, 0, impulseLength, blockSize);
        numbers.add ("host.out0.3", "host value +0.3 dB for output: level at 1 kHz (dB)", levelAt (io[0], 1000.0, rate));
    }

    // A selector value between two positions: the low shelf at +5 dB with "lowfreq"
    // 40 % and 60 % of the way from 116 Hz (position 3) to 131 Hz (position 4).
    for (double position : { 3.4, 3.6 })
    {
        auto plugin = module.instance ({ { "lowL", "+5" } });
        plugin->setParameter (vst3host::vst3ParameterId ("lowfreq"), position / 7.0);
        prepare (*plugin, rate, blockSize);
        std::vector<std::vector<float>> io (2, std::vector<float> (impulseLength, 0.0f));
        io[0][0] = 1.0f;
        run (*plugin, io, 0, impulseLength, blockSize);
        const std::string key = position < 3.5 ? "host.sel3.4" : "host.sel3.6";
        const double at = position < 3.5 ? 116.0 : 131.0;
        numbers.add (key, "lowfreq at position " + std::to_string (position).substr (0, 3) + " of 0-7, lowL +5: level at "
                     + std::to_string ((int) at) + " Hz (dB)", levelAt (io[0], at, rate));
    }

    // lowL +3 dB, then LINK switched off by the host: the right level stays at its own value.
    const auto outputs = impulse (module, { { "lowL", "+3" }, { "link", "off" } }, rate, Source::both);
    numbers.add ("linkoff.left", "host LINK off after lowL +3: left at 116 Hz (dB)", levelAt (outputs[0], 116.0, rate));
    numbers.add ("linkoff.right", "host LINK off after lowL +3: right at 116 Hz (dB)", levelAt (outputs[1], 116.0, rate));
}

// Deterministic stereo noise, different on each side.
std::vector<std::vector<float>> stereoNoise (int length)
{
    std::vector<std::vector<float>> io (2, std::vector<float> ((size_t) length));
    uint32_t state = 0x2545f491u;
    for (int i = 0; i < length; ++i)
        for (auto& channel : io)
        {
            state = state * 1664525u + 1013904223u;
            channel[(size_t) i] = (float) (0.25 * (double) (int32_t) state / 2147483648.0);
        }
    return io;
}

// M/S with LINK on: mid and side get the same levels, which is left and right again.
void midSideLinked (Module& module, Numbers& numbers)
{
    const Settings base { { "lowL", "+3" }, { "highL", "-2" }, { "highfreq", "7,1 kHz" } };
    std::vector<std::vector<float>> outputs[2];
    for (int ms = 0; ms < 2; ++ms)
    {
        auto settings = base;
        settings.emplace_back ("ms", ms == 1 ? "on" : "off");
        auto plugin = module.instance (settings);
        prepare (*plugin, 48000.0, 512);
        outputs[ms] = stereoNoise (48000);
        run (*plugin, outputs[ms], 0, 48000, 512);
    }
    double largest = 0.0;
    size_t differing = 0;
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < outputs[0][(size_t) c].size(); ++i)
        {
            const double d = std::abs ((double) outputs[0][(size_t) c][i] - outputs[1][(size_t) c][i]);
            largest = std::max (largest, d);
            differing += d != 0.0 ? 1 : 0;
        }
    // The block size a host hands over does not change the output of held settings.
    {
        auto settings = base;
        settings.emplace_back ("lowcut", "24 Hz");
        std::vector<std::vector<float>> byBlock[2];
        const int blocks[] = { 512, 333 };
        for (int b = 0; b < 2; ++b)
        {
            auto plugin = module.instance (settings);
            prepare (*plugin, 48000.0, 512);
            byBlock[b] = stereoNoise (48000);
            run (*plugin, byBlock[b], 0, 48000, blocks[b]);
        }
        size_t blockDiffering = 0;
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < byBlock[0][(size_t) c].size(); ++i)
                blockDiffering += byBlock[0][(size_t) c][i] != byBlock[1][(size_t) c][i] ? 1u : 0u;
        numbers.add ("blocks.differing", "held settings, blocks of 512 against 333: samples differing", (double) blockDiffering, "%.0f");
    }
    numbers.add ("mslink.differing", "M/S on with LINK on: samples differing from M/S off", (double) differing, "%.0f");
    numbers.add ("mslink.largest", "M/S on with LINK on: largest difference", largest, "%.3g");
}

// How long a switch takes: the first time after which the output stays bit for bit
// what it settles to. ENGAGE off settles to the input itself; M/S on to the output of
// an instance that had M/S on from the start (all paths run all the time, so their
// memories are the same).
void switchTimes (Module& module, Numbers& numbers)
{
    constexpr double rate = 48000.0;
    constexpr int block = 480, length = 24000, changeAt = 4800;
    const Settings base { { "link", "off" }, { "lowL", "+3" }, { "lowR", "-2" }, { "highL", "-1" }, { "highR", "+4" }, { "lowcut", "24 Hz" } };
    auto render = [&] (const Settings& settings, const char* changeId, const char* changeText) {
        auto plugin = module.instance (settings);
        prepare (*plugin, rate, block);
        auto io = stereoNoise (length);
        run (*plugin, io, 0, changeAt, block);
        if (changeId != nullptr)
            Module::set (*plugin, changeId, changeText);
        run (*plugin, io, changeAt, length - changeAt, block);
        return io;
    };
    auto settledAfterMs = [&] (const std::vector<std::vector<float>>& out, const std::vector<std::vector<float>>& settled) {
        int last = changeAt - 1; // the last sample that differs
        for (int i = changeAt; i < length; ++i)
            for (int c = 0; c < 2; ++c)
                if (out[(size_t) c][(size_t) i] != settled[(size_t) c][(size_t) i])
                    last = i;
        return 1000.0 * (last + 1 - changeAt) / rate;
    };

    numbers.add ("engage.ms", "ENGAGE off: output is the input, bit for bit, after (ms)",
                 settledAfterMs (render (base, "bypass", "on"), stereoNoise (length)), "%.1f");
    auto withMs = base;
    withMs.emplace_back ("ms", "on");
    numbers.add ("ms.ms", "M/S on: output is the M/S output, bit for bit, after (ms)",
                 settledAfterMs (render (base, "ms", "on"), render (withMs, nullptr, nullptr)), "%.1f");
}

// A source panned hard left, through a side boost and through a left boost: the two
// outputs and what a mono fold-down ((L + R) / 2) makes of them, relative to the dry
// fold-down.
void monoFoldDown (Module& module, Numbers& numbers, const std::string& dir)
{
    const double rate = 48000.0;
    const auto grid = logGrid (20.0, 20000.0, 241);
    const auto side = impulse (module, { { "ms", "on" }, { "link", "off" }, { "highR", "+5" } }, rate, Source::left);
    const auto left = impulse (module, { { "link", "off" }, { "highL", "+5" } }, rate, Source::left);
    auto foldDown = [&] (const std::vector<std::vector<float>>& out) {
        std::vector<float> sum (out[0].size());
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] = out[0][i] + out[1][i]; // (L + R) / 2 against the dry (1 + 0) / 2
        return sum;
    };
    const auto sideMono = foldDown (side), leftMono = foldDown (left);
    writeColumns (dir + "/mono-fold-down.csv", "frequency_hz", grid,
                  { { "side +5 dB (M/S): left output", responseDb (side[0], grid, rate) },
                    { "side +5 dB (M/S): right output", responseDb (side[1], grid, rate) },
                    { "side +5 dB (M/S): mono fold-down", responseDb (sideMono, grid, rate) },
                    { "left +5 dB (L/R): mono fold-down", responseDb (leftMono, grid, rate) } },
                  "%.3f");
    numbers.add ("fold.sideL", "hard-left source, side +5 dB: left at 20 kHz (dB)", levelAt (side[0], 20000.0, rate));
    numbers.add ("fold.sideR", "hard-left source, side +5 dB: right at 20 kHz (dB)", levelAt (side[1], 20000.0, rate));
    numbers.add ("fold.sideMono", "hard-left source, side +5 dB: mono change at 20 kHz (dB)", levelAt (sideMono, 20000.0, rate));
    numbers.add ("fold.leftMono", "hard-left source, left +5 dB: mono change at 20 kHz (dB)", levelAt (leftMono, 20000.0, rate));
    // A centred (mono) source does not reach the side path at all.
    const auto centre = impulse (module, { { "ms", "on" }, { "link", "off" }, { "highR", "+5" } }, rate, Source::both);
    numbers.add ("fold.centre", "centred source, side +5 dB: left at 20 kHz (dB)", levelAt (centre[0], 20000.0, rate));
}

// A few typical settings, each curve with the level change it brings on pink noise.
struct Typical
{
    std::string key, name;
    Settings settings;
    double rate = 48000.0;
};

void typicalSettings (Module& module, Numbers& numbers, const std::string& dir)
{
    const std::vector<Typical> settings {
        { "typ.air", "air: high shelf 18 kHz +3 dB", { { "highfreq", "18 kHz" }, { "highL", "+3" } } },
        { "typ.weight", "weight: low shelf 84 Hz +2.5 dB, low cut 24 Hz", { { "lowfreq", "84 Hz" }, { "lowL", "+2,5" }, { "lowcut", "24 Hz" } } },
        { "typ.bright", "brighter tilt: low shelf 230 Hz \u22122 dB, high shelf 2.5 kHz +2 dB", { { "lowfreq", "230 Hz" }, { "lowL", "-2" }, { "highfreq", "2,5 kHz" }, { "highL", "+2" } } },
        { "typ.dark", "darker tilt: low shelf 230 Hz +2 dB, high shelf 2.5 kHz \u22122 dB", { { "lowfreq", "230 Hz" }, { "lowL", "+2" }, { "highfreq", "2,5 kHz" }, { "highL", "-2" } } },
    };
    const auto grid = logGrid (20.0, 20000.0, 241);
    std::vector<Column> columns;
    // Loudness as a meter reads it: 30 s of stereo pink noise, each channel at
    // -20 dBFS RMS, through the plug-in, against the same noise dry.
    constexpr int noiseLength = 30 * 48000;
    const auto dryNoise = stereoPinkNoise (noiseLength, -20.0);
    const double dryLoudness = integratedLoudness (dryNoise, 48000.0);
    numbers.add ("typ.dry.lufs", "stereo pink noise, -20 dBFS RMS per channel: integrated loudness (LUFS)", dryLoudness, "%.2f");
    for (const auto& t : settings)
    {
        const auto h = impulse (module, t.settings, t.rate, Source::left)[0];
        columns.push_back ({ t.name, responseDb (h, grid, t.rate) });
        numbers.add (t.key, t.name + ": pink noise level change, unweighted RMS 20 Hz-20 kHz (dB)", pinkNoiseChangeDb (h, t.rate));

        auto plugin = module.instance (t.settings);
        prepare (*plugin, t.rate, 512);
        auto noise = dryNoise;
        run (*plugin, noise, 0, noiseLength, 512);
        numbers.add (t.key + ".lufs", t.name + ": pink noise integrated loudness change (LU)", integratedLoudness (noise, t.rate) - dryLoudness);
    }
    writeColumns (dir + "/typical-settings.csv", "frequency_hz", grid, columns, "%.3f");

    // The same high cut at two rates: near Nyquist at 44.1 kHz, well below it at 96 kHz.
    columns.clear();
    for (const char* corner : { "12,6 kHz", "18 kHz" })
        for (double rate : { 44100.0, 96000.0 })
        {
            const auto h = impulse (module, { { "highcut", corner } }, rate, Source::left)[0];
            const std::string key = std::string ("hcrate.") + (corner[1] == '8' ? "18" : "12.6") + (rate == 44100.0 ? ".44k1" : ".96k");
            std::string label = corner;
            std::replace (label.begin(), label.end(), ',', '.');
            label = "high cut " + label + " at " + (rate == 44100.0 ? "44.1" : "96") + " kHz";
            columns.push_back ({ label, responseDb (h, grid, rate) });
            numbers.add (key + ".16k", label + ": level at 16 kHz (dB)", levelAt (h, 16000.0, rate));
            numbers.add (key + ".20k", label + ": level at 20 kHz (dB)", levelAt (h, 20000.0, rate));
        }
    writeColumns (dir + "/high-cut-rates.csv", "frequency_hz", grid, columns, "%.3f");
}

// The low cut from 5 Hz, so that the lowest corners lie inside the picture.
void lowCut (Module& module, Numbers& numbers, const std::string& dir)
{
    const double rate = 48000.0;
    const auto grid = logGrid (5.0, 20000.0, 281);
    std::vector<Column> columns;
    for (const char* corner : { "12 Hz", "18 Hz", "24 Hz", "30 Hz", "36 Hz", "43 Hz", "54 Hz" })
    {
        const auto h = impulse (module, { { "lowcut", corner } }, rate, Source::left)[0];
        columns.push_back ({ corner, responseDb (h, grid, rate) });
        numbers.add ("lc." + std::to_string (std::atoi (corner)), std::string ("low cut ") + corner + ": level at its corner (dB)", levelAt (h, std::atof (corner), rate));
    }
    writeColumns (dir + "/low-cut.csv", "frequency_hz", grid, columns, "%.3f");
}
// The largest total gain: every boost at its top, read from the response, and a
// sine near full scale at the frequency where the low shelf lifts most.
void largestGain (Module& module, Numbers& numbers)
{
    const double rate = 48000.0;
    const Settings loudest { { "lowfreq", "361 Hz" }, { "lowL", "+5" }, { "highfreq", "1,6 kHz" }, { "highL", "+5" }, { "output", "+6" } };
    const auto h = impulse (module, loudest, rate, Source::left)[0];
    double largest = -1e9, where = 0.0;
    for (double f : logGrid (20.0, 20000.0, 601))
        if (const double level = levelAt (h, f, rate); level > largest)
            largest = level, where = f;
    numbers.add ("gain.max.db", "all boosts at their top, OUTPUT +6 dB: largest gain 20 Hz-20 kHz (dB)", largest);
    numbers.add ("gain.max.hz", "all boosts at their top, OUTPUT +6 dB: frequency of the largest gain (Hz)", where, "%.0f");

    constexpr double sineDbfs = -0.9, frequency = 40.0;
    auto plugin = module.instance (loudest);
    prepare (*plugin, rate, 512);
    const int length = (int) (2 * rate);
    std::vector<std::vector<float>> io (2, std::vector<float> ((size_t) length));
    for (int i = 0; i < length; ++i)
        io[0][(size_t) i] = io[1][(size_t) i] = (float) (std::pow (10.0, sineDbfs / 20.0) * std::sin (2.0 * M_PI * frequency * i / rate));
    run (*plugin, io, 0, length, 512);
    float peak = 0.0f;
    for (int i = length / 2; i < length; ++i) // the second second: the filters have settled
        peak = std::max (peak, std::abs (io[0][(size_t) i]));
    numbers.add ("gain.sine.in", "sine into the loudest setting: input peak (dBFS)", sineDbfs, "%.1f");
    numbers.add ("gain.sine.hz", "sine into the loudest setting: frequency (Hz)", frequency, "%.0f");
    numbers.add ("gain.sine.out", "sine into the loudest setting: output peak (dBFS)", 20.0 * std::log10 (peak));
}

// Phase and group delay of the cuts, from their impulse responses: the phase is read
// from the spectrum, the group delay as its slope over a narrow band.
void cutPhase (Module& module, Numbers& numbers)
{
    const double rate = 48000.0;
    struct Probe
    {
        std::string key, id, corner;
        std::vector<double> frequencies;
    };
    const std::vector<Probe> probes {
        { "lc24", "lowcut", "24 Hz", { 24.0, 50.0, 100.0 } },
        { "lc54", "lowcut", "54 Hz", { 54.0, 100.0 } },
        { "hc12k6", "highcut", "12,6 kHz", { 1000.0, 5000.0, 12600.0 } },
        { "hc7k5", "highcut", "7,5 kHz", { 1000.0, 7500.0 } },
    };
    for (const auto& probe : probes)
    {
        const auto h = asDouble (impulse (module, { { probe.id, probe.corner } }, rate, Source::left)[0]);
        for (double f : probe.frequencies)
        {
            const double delta = f * 1e-3;
            const double slope = std::arg (spectrumAt (h, f + delta, rate) / spectrumAt (h, f - delta, rate)) / (2.0 * M_PI * 2.0 * delta);
            char suffix[32];
            std::snprintf (suffix, sizeof suffix, f >= 1000.0 ? "%gk" : "%g", f >= 1000.0 ? f / 1000.0 : f);
            std::string label = probe.corner;
            std::replace (label.begin(), label.end(), ',', '.');
            const std::string at = suffix, name = probe.id + " " + label + " at " + std::to_string ((int) f) + " Hz: ";
            numbers.add ("phase." + probe.key + "." + at, name + "phase (degrees)", std::arg (spectrumAt (h, f, rate)) * 180.0 / M_PI, "%.1f");
            // The low cut delays by milliseconds, the high cut by microseconds.
            if (probe.id == "lowcut")
                numbers.add ("gd." + probe.key + "." + at, name + "group delay (ms)", -slope * 1e3, "%.3f");
            else
                numbers.add ("gd." + probe.key + "." + at, name + "group delay (us)", -slope * 1e6, "%.2f");
        }
    }
}

// How far the low shelf's curves at different levels are from scaled copies: the
// ratio of the +5 dB curve to the +1 dB curve, in dB, at a few frequencies.
void lowShelfLevelRatios (Module& module, Numbers& numbers)
{
    const double rate = 48000.0;
    const auto five = impulse (module, { { "lowL", "+5" } }, rate, Source::left)[0];
    const auto one = impulse (module, { { "lowL", "+1" } }, rate, Source::left)[0];
    for (double f : { 20.0, 116.0, 1000.0 })
        numbers.add ("lsratio." + std::to_string ((int) f), "low shelf 116 Hz: +5 dB curve over +1 dB curve at " + std::to_string ((int) f) + " Hz",
                     levelAt (five, f, rate) / levelAt (one, f, rate));
}

// The parameters as the host lists them, as a Markdown table: ID, name, step count,
// the value texts of the stepped ones (the range of the others) and the default.
void parameterTable (Module& module, const std::string& dir)
{
    const char* ids[] = { "lowcut", "lowfreq", "lowL", "lowR", "highL", "highR", "highfreq", "highcut", "link", "ms", "output", "bypass" };
    auto plugin = module.instance ({});
    std::string table = "| ID | host name | step count | values | default |\n|---|---|---:|---|---|\n";
    for (const auto& p : plugin->parameters())
    {
        std::string id = "?";
        for (const char* candidate : ids)
            if (vst3host::vst3ParameterId (candidate) == p.id)
                id = candidate;
        std::string values;
        if (p.stepCount > 0)
            for (int i = 0; i <= p.stepCount; ++i)
                values += (i > 0 ? ", `" : "`") + plugin->valueText (p.id, (double) i / p.stepCount) + "`";
        else
            // Continuous to the host; the plug-in uses them in 0.5 dB steps (the host
            // values measured in the guide's text show the rounding).
            values = "`" + plugin->valueText (p.id, 0.0) + "` to `" + plugin->valueText (p.id, 1.0) + "` in steps of 0.5 dB";
        table += "| `" + id + "` | " + p.title + " | " + std::to_string (p.stepCount) + " | " + values + " | `"
                 + plugin->valueText (p.id, p.defaultNormalised) + "` |\n";
    }
    std::ofstream out (dir + "/parameters.md", std::ios::binary);
    out << table;
    if (! out)
        throw std::runtime_error ("cannot write " + dir + "/parameters.md");
}
// The factory presets as the module shows them, as a Markdown table: each setting in the
// module's own texts (as the parameter table quotes them) and the level change on pink noise from a centred source (the mid,
// in M/S). The settings are the presets' values, sent as a host sends them.
void factoryPresetTable (Module& module, const std::string& dir)
{
    auto probe = module.instance ({});
    std::string table = "| preset | low cut | low shelf | low L/M | low R/S | high shelf | high L/M | high R/S | high cut "
                        "| LINK | M/S | OUTPUT | pink noise |\n"
                        "|---|---|---|---:|---:|---|---:|---:|---|---|---|---:|---:|\n";
    for (const auto& preset : factoryPresets())
    {
        Settings settings;
        std::map<std::string, std::string> text;
        for (const auto& v : presetValues (preset))
        {
            text[v.id] = probe->valueText (vst3host::vst3ParameterId (v.id), v.normalised);
            settings.emplace_back (v.id, text[v.id]);
        }
        const auto h = impulse (module, settings, 48000.0, Source::both)[0];
        // The guide's own numbers: a decimal point, U+2212 for the minus.
        const double change = pinkNoiseChangeDb (h, 48000.0);
        char level[32];
        std::snprintf (level, sizeof level, "%s%.2f dB", change < 0 ? "\u2212" : "+", std::abs (change));
        table += std::string ("| ") + preset.name;
        for (const char* id : { "lowcut", "lowfreq", "lowL", "lowR", "highfreq", "highL", "highR", "highcut", "link", "ms", "output" })
            table += " | `" + text[id] + "`";
        table += std::string (" | ") + level + " |\n";
    }
    std::ofstream out (dir + "/factory-presets.md", std::ios::binary);
    out << table;
    if (! out)
        throw std::runtime_error ("cannot write " + dir + "/factory-presets.md");
}
} // namespace

int measureForGuide (const std::string& bundle, const std::string& dir)
{
    try
    {
        Module module (bundle);
        Numbers numbers;
        outputStep (module, numbers, dir);
        shelfShapes (module, numbers);
        hostBehaviour (module, numbers);
        midSideLinked (module, numbers);
        switchTimes (module, numbers);
        monoFoldDown (module, numbers, dir);
        typicalSettings (module, numbers, dir);
        lowCut (module, numbers, dir);
        largestGain (module, numbers);
        cutPhase (module, numbers);
        lowShelfLevelRatios (module, numbers);
        parameterTable (module, dir);
        factoryPresetTable (module, dir);
        std::ofstream out (dir + "/measurements.csv", std::ios::binary);
        out << numbers.text();
        if (! out)
            throw std::runtime_error ("cannot write " + dir + "/measurements.csv");
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "talvo-guide: %s\n", e.what());
        return 1;
    }
}
