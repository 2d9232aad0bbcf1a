// talvo-render: processes audio files through the Talvo VST3 module, loaded the way
// a host loads it, and measures and draws its response.

#include "AudioFiles.h"
#include "CommandLine.h"
#include "DemoProgramme.h"
#include "ParameterText.h"
#include "RenderError.h"
#include "Response.h"
#include "ResponsePlot.h"
#include "PluginTarget.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#if defined(_WIN32)
 #include <io.h>
 #define isatty _isatty
 #define fileno _fileno
#else
 #include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace
{
struct Configuration
{
    std::vector<char> state;
    std::vector<ResolvedSetting> settings;

    // A saved state first, then every --set on top of it.
    void apply (PluginInstance& plugin) const
    {
        if (! state.empty() && ! plugin.setState (state))
            throw RenderError ("the module refused the saved state");
        for (const auto& s : settings)
            plugin.setParameter (s.id, s.normalised);
    }
};

std::vector<char> readBytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        throw RenderError ("cannot read state file " + path);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

bool sameFile (const std::string& a, const std::string& b)
{
    std::error_code error;
    if (fs::exists (a, error) && fs::exists (b, error))
        return fs::equivalent (a, b, error);
    return fs::weakly_canonical (a, error) == fs::weakly_canonical (b, error);
}

void showProgress (double fraction)
{
    const int width = 40, filled = (int) std::lround (fraction * width);
    std::fprintf (stderr, "\r  [%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(),
                  std::string ((size_t) (width - filled), '.').c_str(), (int) std::lround (fraction * 100));
    if (fraction >= 1.0)
        std::fprintf (stderr, "\n");
    std::fflush (stderr);
}

std::string decibels (double value)
{
    if (value <= 0.0)
        return "  -inf";
    char text[32];
    std::snprintf (text, sizeof text, "%6.1f", 20.0 * std::log10 (value));
    return text;
}

void printSummary (const std::string& in, const std::string& out, const AudioFileData& input,
                   const juce::AudioBuffer<float>& dry, double seconds)
{
    const int length = input.audio.getNumSamples();
    const double duration = length / input.sampleRate;
    std::printf ("%s -> %s\n", in.c_str(), out.c_str());
    std::printf ("  %d channel(s), %.0f Hz, %d-bit%s %s, %.2f s\n", input.audio.getNumChannels(), input.sampleRate,
                 input.bitsPerSample, input.isFloat ? " float" : "", input.formatName.toRawUTF8(), duration);
    std::printf ("  channel   peak in  peak out   RMS in   RMS out  (dBFS)\n");
    for (int c = 0; c < input.audio.getNumChannels(); ++c)
        std::printf ("  %7d   %s    %s   %s    %s\n", c + 1, decibels (dry.getMagnitude (c, 0, length)).c_str(),
                     decibels (input.audio.getMagnitude (c, 0, length)).c_str(), decibels (dry.getRMSLevel (c, 0, length)).c_str(),
                     decibels (input.audio.getRMSLevel (c, 0, length)).c_str());
    std::printf ("  processed in %.3f s: %.0fx real time\n", seconds, seconds > 0 ? duration / seconds : 0.0);
}

// Processes the file's audio in place, in host-sized blocks.
double render (PluginTarget& module, const Configuration& configuration, AudioFileData& file, int blockSize)
{
    auto instance = module.createInstance();
    auto& plugin = *instance;
    configuration.apply (plugin);

    const int channels = file.audio.getNumChannels(), length = file.audio.getNumSamples();
    if (! plugin.prepare (file.sampleRate, blockSize, channels))
        throw RenderError ("the " + module.formatName() + " module refused to run " + std::string (channels == 1 ? "mono" : "stereo")
                           + " at " + std::to_string ((int) file.sampleRate) + " Hz"
                           + (channels == 1 && module.formatName() == "LV2" ? " (its LV2 build is stereo only)" : ""));

    const bool progress = isatty (fileno (stderr)) && length > 5.0 * file.sampleRate;
    const auto start = std::chrono::steady_clock::now();
    for (int offset = 0; offset < length; offset += blockSize)
    {
        const int n = std::min (blockSize, length - offset);
        float* io[2] = { file.audio.getWritePointer (0) + offset, channels > 1 ? file.audio.getWritePointer (1) + offset : nullptr };
        if (! plugin.process (io, n))
            throw RenderError ("the module failed to process");
        if (progress && (offset / blockSize) % 64 == 0)
            showProgress ((double) offset / length);
    }
    if (progress)
        showProgress (1.0);
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

void writeResponse (PluginTarget& module, const Configuration& configuration, double rate,
                    const std::string& png, const std::string& csv, const RenderOptions& options)
{
    const PlotRange range { options.rangeLowDb, options.rangeHighDb };
    auto configure = [&] (PluginInstance& p) { configuration.apply (p); };
    auto frequencies = logFrequencies (rate, 481);
    std::string title;
    {
        auto plugin = module.createInstance();
        configuration.apply (*plugin);
        title = describeSettings (module, *plugin);
    }
    if (! png.empty())
        writeResponsePng (png, measureResponse (module, configure, rate, frequencies), options.title.empty() ? title : options.title,
                          range);
    if (! csv.empty())
    {
        // The grid plus every frequency the selectors offer, for reading exact values.
        for (double f : { 12., 18., 24., 30., 36., 43., 54., 74., 84., 98., 116., 131., 166., 230., 246., 361., 1000.,
                          1600., 1800., 2100., 2500., 3400., 4800., 7100., 7500., 9000., 9600., 10000., 11100., 12600., 18000. })
            if (f < 0.5 * rate)
                frequencies.push_back (f);
        std::sort (frequencies.begin(), frequencies.end());
        writeResponseCsv (csv, measureResponse (module, configure, rate, frequencies));
    }
}

// A family: each curve is one configuration's left (or mid) response.
void writeFamily (PluginTarget& module, const std::vector<std::pair<std::string, Configuration>>& family,
                  double rate, const RenderOptions& options)
{
    CurveSet curves;
    curves.frequencies = logFrequencies (rate, 241);
    for (const auto& [name, configuration] : family)
    {
        auto configure = [&] (PluginInstance& p) { configuration.apply (p); };
        const auto bar = name.find ('|');
        Curve curve;
        curve.group = name.substr (0, bar);
        curve.label = bar == std::string::npos ? name : name.substr (bar + 1);
        curve.levelDb = measureResponse (module, configure, rate, curves.frequencies).levelDb[0];
        curves.curves.push_back (curve);
    }
    if (! options.responseCsv.empty())
        writeCurvesCsv (options.responseCsv, curves);
    if (! options.responsePng.empty())
    {
        const auto rateText = juce::String (rate / 1000.0, 1).replace (".0", "");
        writeCurvesPng (options.responsePng, curves, ("Talvo response at " + rateText + " kHz").toStdString(), options.title,
                        { options.rangeLowDb, options.rangeHighDb });
        std::printf ("response drawn to %s\n", options.responsePng.c_str());
    }
}

int run (const RenderOptions& options)
{
    if (! options.plotCsv.empty())
    {
        writeCurvesPng (options.responsePng, readCurvesCsv (options.plotCsv), options.title, {},
                        { options.rangeLowDb, options.rangeHighDb });
        std::printf ("%s drawn to %s\n", options.plotCsv.c_str(), options.responsePng.c_str());
        return 0;
    }

    if (! options.demoDir.empty())
    {
        std::error_code error;
        fs::create_directories (options.demoDir, error);
        if (error)
            throw RenderError ("cannot create " + options.demoDir + ": " + error.message());
    }

#ifdef TALVO_BUILT_BUNDLE
    const std::string bundle = options.plugin.empty() ? TALVO_BUILT_BUNDLE : options.plugin;
#else
    const std::string bundle = options.plugin;
#endif
    const auto target = loadPluginTarget (bundle);
    auto& module = *target;

    Configuration configuration;
    std::vector<std::pair<std::string, Configuration>> family;
    {
        requireExpectedParameters (module);
        const auto& probe = module;
        if (! options.stateFile.empty())
        {
            configuration.state = readBytes (options.stateFile);
            configuration.apply (*module.createInstance());
        }
        auto settings = options.settings;
        if (! options.demoDir.empty() && settings.empty())
            settings = { { "lowcut", "24 Hz" }, { "lowfreq", "98 Hz" }, { "lowL", "+2,5" }, { "highfreq", "7,1 kHz" },
                         { "highL", "+2" }, { "highcut", "28 kHz" }, { "output", "-1" } };
        for (const auto& [id, value] : settings)
            configuration.settings.push_back (resolveSetting (probe, id, value));
        for (const auto& curve : options.curves)
        {
            family.emplace_back (curve.name, configuration);
            for (const auto& [id, value] : curve.settings)
                family.back().second.settings.push_back (resolveSetting (probe, id, value));
        }
    }

    std::string input = options.input, output = options.output, png = options.responsePng;
    if (! options.demoDir.empty())
    {
        const fs::path dir (options.demoDir);
        input = (dir / "demo-input.wav").string();
        output = (dir / "demo-output.wav").string();
        png = (dir / "demo-response.png").string();
        writeAudioFile (input, makeDemoProgramme());
    }

    double rate = options.responseRate > 0 ? options.responseRate : 48000.0;
    if (! input.empty())
    {
        if (sameFile (input, output))
            throw RenderError ("OUT is the same file as IN; choose another output");
        auto file = readAudioFile (input);
        const auto dry = file.audio;
        const double seconds = render (module, configuration, file, options.blockSize);
        writeAudioFile (output, file);
        printSummary (input, output, file, dry, seconds);
        if (options.responseRate <= 0)
            rate = file.sampleRate;
    }

    if (! options.saveStateFile.empty())
    {
        auto plugin = module.createInstance();
        configuration.apply (*plugin);
        const auto state = plugin->getState();
        writeFileAtomically (options.saveStateFile, state.data(), state.size());
        std::printf ("state saved to %s (%zu bytes)\n", options.saveStateFile.c_str(), state.size());
    }

    if (! family.empty())
        writeFamily (module, family, rate, options);
    else if (! png.empty() || ! options.responseCsv.empty())
    {
        writeResponse (module, configuration, rate, png, options.responseCsv, options);
        if (! png.empty())
            std::printf ("response drawn to %s\n", png.c_str());
    }

    if (! options.demoDir.empty())
        std::printf ("demo: %s (input), %s (rendered), %s (response)\n", input.c_str(), output.c_str(), png.c_str());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    RenderOptions options;
    try
    {
        options = parseCommandLine (argc, argv);
    }
    catch (const RenderError& e)
    {
        std::fprintf (stderr, "talvo-render: %s\n%s", e.what(), usageText());
        return 2;
    }
    if (options.help)
    {
        std::printf ("%s", usageText());
        return 0;
    }

    try
    {
        return run (options);
    }
    catch (const RenderError& e)
    {
        std::fprintf (stderr, "talvo-render: %s\n", e.what());
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "talvo-render: %s\n", e.what());
    }
    return 1;
}
