// talvo-render: processes audio files through the Talvo VST3 module, loaded the way
// a host loads it, and measures and draws its response.

#include "AudioFiles.h"
#include "BundleSearch.h"
#include "CommandLine.h"
#include "DemoProgramme.h"
#include "FactoryPresets.h"
#include "ParameterText.h"
#include "RenderError.h"
#include "Response.h"
#include "ResponsePlot.h"
#include "PluginTarget.h"
#include "StateSanitiser.h"
#include "StateText.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#if defined(_WIN32)
 #include <io.h>
 // The Windows runtime has these two under names with an underscore; with the aliases, renderFile
 // can ask on every platform whether stderr is a terminal.
 #define isatty _isatty
 #define fileno _fileno
#else
 #include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace
{
// All that makes one instance sound like another: run() fills it once, and it is applied afresh to
// each instance that renders, measures or saves. An empty state means that none was given;
// stateFile is kept for the error message only. Settings are applied in order, so the last one for
// an ID wins.
struct Configuration
{
    std::vector<char> state;
    std::string stateFile;
    std::vector<ResolvedSetting> settings;

    // A saved state first, then every --set on top of it.
    void apply (PluginInstance& plugin) const
    {
        // The order cannot be turned round: loading a state replaces the settings made before it
        // (Lv2Instance::setState clears them).
        if (! state.empty() && ! plugin.setState (state))
            throw RenderError ("state file " + stateFile + " was refused by the module: it is not a state this Talvo can load");
        for (const auto& s : settings)
            plugin.setParameter (s.id, s.normalised);
    }
};

// What the module itself checks before it takes a state, checked here as well, so that
// a file that is not a Talvo state is named as such whichever module runs it (one may
// ignore such a state and report success). The text goes through the module's own
// reader only: its linear check first, so no nesting or size reaches the framework's
// recursive XML parser that the module would not let through either.
std::string stateProblem (const std::vector<char>& bytes)
{
    // Unsigned, because a byte from 0x80 up would turn negative where char is signed and spoil the
    // length put together below.
    const auto* b = reinterpret_cast<const unsigned char*> (bytes.data());
    // Four bytes of mark, four of length and at least one of text. The reads of b[0] to b[7] below
    // rely on this test.
    if (bytes.size() < 9)
        return "is too short to be a Talvo state (" + std::to_string (bytes.size()) + " bytes)";
    if (std::memcmp (b, "VC2!", 4) != 0)
        return "is not a Talvo state (a Talvo state starts with \"VC2!\")";
    // Little-endian: the bytes 2C 01 00 00 give 44 + 256 = 300. The top byte is widened before its
    // shift, since 24 places would push a value from 128 up into the sign bit of an int.
    const std::uint32_t length = b[4] | (b[5] << 8) | (b[6] << 16) | ((std::uint32_t) b[7] << 24);
    // The top bit is refused because the length would be negative when read as a signed 32-bit
    // number.
    if (length == 0 || (length & 0x80000000u) != 0)
        return "is damaged: its length field reads " + std::to_string (length);
    // Added in 64 bits, so the sum cannot wrap round. A length of 300 in a file of 200 bytes needs
    // 308, and the message says that 192 are held. Bytes after the declared text are allowed.
    if (8 + (std::uint64_t) length > bytes.size())
        return "is cut short: its header declares " + std::to_string (length) + " bytes of settings, the file holds "
               + std::to_string (bytes.size() - 8);

    const std::string refused = "was refused by the module: it is not a state this Talvo can load";
    // The check gets the text without its header. Faults in the markup are called damage; any
    // other refusal is reported as the module's own.
    switch (const auto check = checkStateText (bytes.data() + 8, length))
    {
        case StateTextCheck::accepted:
            break;
        case StateTextCheck::badMarkup:
        case StateTextCheck::badUtf8:
        case StateTextCheck::badReference:
        case StateTextCheck::mismatchedTag:
            return std::string ("is damaged: its settings are not well-formed XML as Talvo writes it (") + describe (check) + ")";
        default:
            return refused + " (its settings: " + describe (check) + ")";
    }
    // The reader, unlike the check above, gets the whole file with its header. It must not be
    // called earlier: the check is what keeps hostile nesting away from the parser.
    const auto xml = readStateXml (bytes.data(), (int) bytes.size());
    if (xml == nullptr)
        return refused;
    if (! xml->hasTagName ("TALVOESSAI"))
        return "is not a Talvo state (its settings are <" + xml->getTagName().toStdString() + ">)";
    // Empty means no problem. The other results start with a verb, as readStateFile puts "state
    // file PATH" in front of them.
    return {};
}

std::vector<char> readStateFile (const std::string& path)
{
    // With an error_code the query does not throw, so a missing path gets the message below. Pipes
    // and devices pass on purpose and are bounded by the size limit instead.
    std::error_code error;
    const auto status = fs::status (path, error);
    if (! fs::exists (status))
        throw RenderError ("cannot read state file " + path + ": it does not exist");
    if (fs::is_directory (status))
        throw RenderError ("cannot read state file " + path + ": it is a folder");
    // Cleared so that the message cannot name an error left over from an earlier call. Where
    // opening sets no errno, the reason is left out.
    errno = 0;
    std::ifstream in (path, std::ios::binary);
    if (! in)
        throw RenderError ("cannot read state file " + path + (errno != 0 ? std::string (": ") + std::strerror (errno) : std::string()));

    // A state is a few hundred bytes; the limit keeps a device such as /dev/zero from
    // being read for ever.
    constexpr size_t limit = 16 << 20;
    std::vector<char> bytes;
    char chunk[65536];
    // Runs until the limit is passed, not just reached, so that the test below can tell a file of
    // exactly 16 MB from a larger one. The excess is at most one chunk of 65536 bytes.
    while (in && bytes.size() <= limit)
    {
        in.read (chunk, sizeof chunk);
        // The last read usually comes up short and marks the stream as failed, but gcount() still
        // counts what it delivered, so the tail is kept.
        bytes.insert (bytes.end(), chunk, chunk + in.gcount());
    }
    // Only bad() means a read error; the end of the file sets eof and fail, which is the normal
    // way out of the loop.
    if (in.bad())
        throw RenderError ("cannot read state file " + path);
    if (bytes.size() > limit)
        throw RenderError ("state file " + path + " is too large to be a Talvo state (over 16 MB)");
    if (bytes.empty())
        throw RenderError ("state file " + path + " is empty");
    if (const auto problem = stateProblem (bytes); ! problem.empty())
        throw RenderError ("state file " + path + " " + problem);
    return bytes;
}

bool sameFile (const std::string& a, const std::string& b)
{
    // When both exist, the files themselves are compared, which finds a link to IN under another
    // name. Mostly OUT does not exist yet, and then the resolved paths have to do.
    std::error_code error;
    if (fs::exists (a, error) && fs::exists (b, error))
        return fs::equivalent (a, b, error);
    return fs::weakly_canonical (a, error) == fs::weakly_canonical (b, error);
}

// fraction has to lie between 0 and 1: above 1 the count of dots would turn negative and, cast to
// size_t, enormous. 0.5 draws 20 of the 40 marks and "50%". The carriage return redraws the same
// line, and the line ends only at 1.
void showProgress (double fraction)
{
    const int width = 40, filled = (int) std::lround (fraction * width);
    std::fprintf (stderr, "\r  [%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(),
                  std::string ((size_t) (width - filled), '.').c_str(), (int) std::lround (fraction * 100));
    if (fraction >= 1.0)
        std::fprintf (stderr, "\n");
    std::fflush (stderr);
}

// Takes a linear amplitude, full scale being 1: 0.5 gives "  -6.0". Zero has no logarithm and is
// shown as -inf, padded to the same six characters so that the table stays aligned. The signed
// form, such as "+6.0" for 2.0, is for use inside a sentence.
std::string decibels (double value, bool signedText = false)
{
    if (value <= 0.0)
        return "  -inf";
    char text[32];
    std::snprintf (text, sizeof text, signedText ? "%+.1f" : "%6.1f", 20.0 * std::log10 (value));
    return text;
}

std::string shortFileMessage (const std::string& path, std::int64_t held, std::int64_t declared, double rate)
{
    return "input " + path + " ends after " + lengthText (held, rate) + " of the " + lengthText (declared, rate)
           + " its header declares; nothing was written (--allow-short renders what is there)";
}

// Peaks and RMS of one side of the render, accumulated block by block.
struct Levels
{
    // Linear values, converted to dB only when printed. The sums are kept as double, since a long
    // file adds up millions of small squares; renderFile divides them by the frame count for the
    // RMS. There is room for two channels.
    double peak[2] = {}, sumOfSquares[2] = {};

    void add (const float* const* channels, int numChannels, int n)
    {
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const double x = channels[c][i];
                peak[c] = std::max (peak[c], std::abs (x));
                sumOfSquares[c] += x * x;
            }
    }
};

// Streams IN through the module into OUT, in host-sized blocks; returns IN's rate.
double renderFile (PluginTarget& module, const Configuration& configuration, const std::string& inPath,
                   const std::string& outPath, const RenderOptions& options)
{
    // Opens IN, settles the output format, pushes the audio through a fresh instance and puts OUT
    // in place only after the last check. The reasons to refuse are tested as early as they are
    // known, but some show only once everything has been decoded.
    auto reader = openAudioFile (inPath);
    const auto info = reader->info();
    // A negative count means that the number is not known. Both have to be known for a file to be
    // called short before it is read; the rest is found out after the loop.
    const bool knownShort = info.availableFrames >= 0 && info.declaredFrames >= 0 && info.availableFrames < info.declaredFrames;
    if (knownShort && ! options.allowShort)
        throw RenderError (shortFileMessage (inPath, info.availableFrames, info.declaredFrames, info.sampleRate));

    // The container can be taken without a test because parseCommandLine refused unknown
    // extensions, and the demo names its output .wav.
    const auto output = chooseOutputFormat (*containerForPath (outPath), info.format, info.sampleRate, options.floatOutput);
    for (const auto& note : output.notes)
        std::fprintf (stderr, "talvo-render: note: %s\n", note.c_str());

    // The writer gets a temporary path, and commit() comes after the last check. A throw in
    // between therefore never reaches it, which the "nothing was written" messages rely on.
    OutputFile file (outPath);
    // May still be negative when neither count is known; the progress bar is then off, as the
    // comparison with five seconds fails.
    const std::int64_t expected = info.availableFrames >= 0 ? info.availableFrames : info.declaredFrames;
    AudioFileWriter writer (file.temporaryPath(), output, info.sampleRate, info.channels, expected);

    auto instance = module.createInstance();
    auto& plugin = *instance;
    // Before prepare(), so that the settings hold from the first sample on and the start of the
    // file is not rendered with the defaults.
    configuration.apply (plugin);
    const int channels = info.channels, blockSize = options.blockSize;
    if (! plugin.prepare (info.sampleRate, blockSize, channels))
        throw RenderError ("the " + module.formatName() + " module refused to run " + std::string (channels == 1 ? "mono" : "stereo")
                           + " at " + std::to_string ((int) info.sampleRate) + " Hz"
                           + (channels == 1 && module.formatName() == "LV2" ? " (its LV2 build is stereo only)" : ""));

    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    // In mono the second pointer is null, so whatever uses io has to go by the channel count.
    float* io[2] = { left.data(), channels > 1 ? right.data() : nullptr };
    Levels dry, wet;
    // Shown only on a terminal, so logs stay free of carriage returns, and only for more than five
    // seconds of audio: over 240000 frames at 48 kHz.
    const bool progress = isatty (fileno (stderr)) && expected > 5.0 * info.sampleRate;
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t block = 0;; ++block)
    {
        // n is less than blockSize at the end of the file, so the calls below take n and leave the
        // stale rest of the buffers alone.
        const int n = reader->read (io, blockSize);
        if (n == 0)
            break;
        // Has to come before process(), which overwrites the input in the same buffers.
        dry.add (io, channels, n);
        if (! plugin.process (io, n))
            throw RenderError ("the module failed to process");
        wet.add (io, channels, n);
        writer.write (io, n);
        // Every 64 blocks: with 512 frames each, that is once per 32768 frames. The min keeps the
        // fraction in showProgress's range if a file holds more than was expected.
        if (progress && block % 64 == 0)
            showProgress (std::min (1.0, (double) reader->framesRead() / (double) expected));
    }
    // Covers reading, metering and writing as well as the module, so the speed printed below is
    // that of the whole loop.
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    if (progress)
        showProgress (1.0);

    // A decoded format (FLAC) tells how much audio it holds only once it is decoded.
    const std::int64_t frames = reader->framesRead();
    // Refused even with --allow-short: the damage lies in the middle, so what was decoded is not
    // simply a shorter version of the file.
    if (const auto problem = reader->decodingProblem(); ! problem.empty())
        throw RenderError ("input " + inPath + " is damaged: " + problem + ", and the audio goes on after it; nothing was written");
    // Short in one of two ways: fewer frames than the header declares, or a stop at damaged data,
    // which counts even when no length is declared.
    const bool isShort = (info.declaredFrames >= 0 && frames < info.declaredFrames) || reader->endsInDamage();
    if (isShort && ! options.allowShort)
        throw RenderError (info.declaredFrames >= 0 ? shortFileMessage (inPath, frames, info.declaredFrames, info.sampleRate)
                                                    : "input " + inPath + " is cut: its audio stops at damaged data after "
                                                          + lengthText (frames, info.sampleRate)
                                                          + "; nothing was written (--allow-short renders what is there)");
    // The file has to be finished before commit() puts it in OUT's place.
    writer.finish();
    file.commit();

    if (isShort)
        std::fprintf (stderr, "talvo-render: warning: %s ends after %s%s; rendered what is there\n", inPath.c_str(),
                      lengthText (frames, info.sampleRate).c_str(),
                      info.declaredFrames >= 0 ? (" of the " + lengthText (info.declaredFrames, info.sampleRate) + " its header declares").c_str()
                                               : " (at damaged data)");

    const double duration = (double) frames / info.sampleRate;
    std::printf ("%s -> %s\n", inPath.c_str(), outPath.c_str());
    std::printf ("  %d channel(s), %.0f Hz, %s %s, %.2f s\n", channels, info.sampleRate, info.format.describe().c_str(),
                 containerName (info.container).c_str(), duration);
    // Printed only when something changed, for example when a float WAV became a 24-bit FLAC.
    if (! (output.format == info.format) || output.container != info.container)
        std::printf ("  written as %s %s\n", output.format.describe().c_str(), containerName (output.container).c_str());
    std::printf ("  channel   peak in  peak out   RMS in   RMS out  (dBFS)\n");
    for (int c = 0; c < channels; ++c)
    {
        // The frames actually read are the divisor, not the declared ones, so a short file is not
        // measured too quiet. An empty file gives 0, which prints as -inf.
        auto rms = [&] (const Levels& l) { return frames > 0 ? std::sqrt (l.sumOfSquares[c] / (double) frames) : 0.0; };
        std::printf ("  %7d   %s    %s   %s    %s\n", c + 1, decibels (dry.peak[c]).c_str(), decibels (wet.peak[c]).c_str(),
                     decibels (rms (dry)).c_str(), decibels (rms (wet)).c_str());
    }
    std::printf ("  processed in %.3f s: %.0fx real time\n", seconds, seconds > 0 ? duration / seconds : 0.0);

    if (writer.clippedSamples() > 0)
        std::fprintf (stderr,
                      "talvo-render: warning: %lld samples went over full scale and were clipped in the %s %s output "
                      "(peak %s dBFS); a float output (--float, .wav or .aif) or a lower OUTPUT keeps them\n",
                      (long long) writer.clippedSamples(), output.format.describe().c_str(), containerName (output.container).c_str(),
                      decibels (writer.clippedPeak(), true).c_str());
    // run() measures the response at this rate unless --rate names another.
    return info.sampleRate;
}

void writeResponse (PluginTarget& module, const Configuration& configuration, double rate,
                    const std::string& png, const std::string& csv, const RenderOptions& options)
{
    const PlotRange range { options.rangeLowDb, options.rangeHighDb };
    // Handed to measureResponse, so that what is measured carries the same state and settings as
    // the render.
    auto configure = [&] (PluginInstance& p) { configuration.apply (p); };
    auto frequencies = logFrequencies (rate, 481);
    std::string title;
    {
        // This instance serves only to read the settings back as text and is gone before the
        // measurement starts.
        auto plugin = module.createInstance();
        configuration.apply (*plugin);
        title = describeSettings (module, *plugin);
    }
    // Drawn first, while frequencies still holds the even grid; the CSV branch adds to that same
    // list.
    if (! png.empty())
        writeResponsePng (png, measureResponse (module, configure, rate, frequencies), options.title.empty() ? title : options.title,
                          range);
    // Frequencies from half the sample rate up are left out, as nothing can be measured there: at
    // 8000 Hz, 3400 is kept and 4800 is not.
    if (! csv.empty())
    {
        // The grid plus every frequency the selectors offer, for reading exact values.
        for (double f : { 12., 18., 24., 30., 36., 43., 54., 74., 84., 98., 116., 131., 166., 230., 246., 361., 1000.,
                          1600., 1800., 2100., 2500., 3400., 4800., 7100., 7500., 9000., 9600., 10000., 11100., 12600., 18000. })
            if (f < 0.5 * rate)
                frequencies.push_back (f);
        // The extra frequencies were appended at the end and have to be sorted into the grid for
        // the rows to rise.
        std::sort (frequencies.begin(), frequencies.end());
        writeResponseCsv (csv, measureResponse (module, configure, rate, frequencies));
    }
}

// A family: each curve is one configuration's left (or mid) response.
void writeFamily (PluginTarget& module, const std::vector<std::pair<std::string, Configuration>>& family,
                  double rate, const RenderOptions& options)
{
    CurveSet curves;
    // One grid for the whole family, so that its curves share the frequency column of the CSV.
    curves.frequencies = logFrequencies (rate, 241);
    for (const auto& [name, configuration] : family)
    {
        auto configure = [&] (PluginInstance& p) { configuration.apply (p); };
        // The first bar splits: "Boost|+2 dB" gives the group "Boost" and the label "+2 dB".
        // Without a bar, substr (0, npos) returns the whole name, which then serves as both.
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
        // One decimal, dropped when it is zero: 44100 gives "44.1" and 48000 gives "48".
        const auto rateText = juce::String (rate / 1000.0, 1).replace (".0", "");
        writeCurvesPng (options.responsePng, curves, ("Talvo response at " + rateText + " kHz").toStdString(), options.title,
                        { options.rangeLowDb, options.rangeHighDb });
        std::printf ("response drawn to %s\n", options.responsePng.c_str());
    }
}

// One line each: the name, as --preset takes it, and the job it is for.
void listFactoryPresets()
{
    // The longest name sets the column width, so the descriptions line up.
    size_t width = 0;
    for (const auto& preset : factoryPresets())
        width = std::max (width, std::strlen (preset.name));
    for (const auto& preset : factoryPresets())
        std::printf ("%-*s  %s\n", (int) width, preset.name, preset.description);
}

int run (const RenderOptions& options)
{
    // Works from the CSV alone, so it comes before the search for a bundle and runs without Talvo
    // installed. Here --title is the heading, while in writeFamily it is the subtitle.
    if (! options.plotCsv.empty())
    {
        writeCurvesPng (options.responsePng, readCurvesCsv (options.plotCsv), options.title, {},
                        { options.rangeLowDb, options.rangeHighDb });
        std::printf ("%s drawn to %s\n", options.plotCsv.c_str(), options.responsePng.c_str());
        return 0;
    }

    // The output is checked before the module is loaded or anything is read.
    if (! options.input.empty())
    {
        if (sameFile (options.input, options.output))
            throw RenderError ("OUT is the same file as IN; choose another output");
        checkOutputPath (options.output);
    }

    if (! options.demoDir.empty())
    {
        std::error_code error;
        // A folder that already exists is no error here. Files of an earlier demo in it are
        // written again.
        fs::create_directories (options.demoDir, error);
        if (error)
            throw RenderError ("cannot create " + options.demoDir + ": " + error.message());
    }

    const std::string bundle = chooseBundle (options.plugin);
    if (bundle.empty())
        throw RenderError ("no Talvo.vst3 found (talvo-render --help lists where it looks); install Talvo or give --plugin PATH");
    const auto target = loadPluginTarget (bundle);
    auto& module = *target;

    Configuration configuration;
    std::vector<std::pair<std::string, Configuration>> family;
    {
        // Comes first, because describeSettings and the demo settings take these IDs for granted.
        requireExpectedParameters (module);
        const auto& probe = module;
        if (! options.stateFile.empty())
        {
            configuration.state = readStateFile (options.stateFile);
            configuration.stateFile = options.stateFile;
            // Tried on an instance that is thrown away at once, so that a refused state is
            // reported before any audio is rendered. No settings have been added yet, so the state
            // is tested alone.
            configuration.apply (*module.createInstance());
        }
        auto settings = options.settings;
        // The demo's own settings are used only when none were given; a single --set or a --preset
        // replaces them completely.
        if (! options.demoDir.empty() && settings.empty())
            settings = { { "lowcut", "24 Hz" }, { "lowfreq", "98 Hz" }, { "lowL", "+2,5" }, { "highfreq", "7,1 kHz" },
                         { "highL", "+2" }, { "highcut", "28 kHz" }, { "output", "-1" } };
        // Resolved before the curves are built, because each of them starts as a copy of this
        // configuration. A bad value stops the run before anything is rendered.
        for (const auto& [id, value] : settings)
            configuration.settings.push_back (resolveSetting (probe, id, value));
        for (const auto& curve : options.curves)
        {
            // A copy with the common settings in front; the curve's own are added behind them and
            // so win where both set the same parameter.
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
        // Written to disk first, so that the demo goes through the same reading and rendering as a
        // file of the user's.
        writeAudioFile (input, makeDemoProgramme());
    }

    // --rate comes first, then the rate of the input, then 48 kHz: a 44.1 kHz file alone is
    // measured at 44100, and with --rate 96000 at 96000.
    double rate = options.responseRate > 0 ? options.responseRate : 48000.0;
    if (! input.empty())
    {
        const double inputRate = renderFile (module, configuration, input, output, options);
        if (options.responseRate <= 0)
            rate = inputRate;
    }

    if (! options.saveStateFile.empty())
    {
        // A new instance, so the saved state holds the configuration and nothing that the audio
        // may have left behind.
        auto plugin = module.createInstance();
        configuration.apply (*plugin);
        const auto state = plugin->getState();
        writeFileAtomically (options.saveStateFile, state.data(), state.size());
        // Said only of a file: a state sent to /dev/stdout must not have words after it.
        std::error_code error;
        if (fs::is_regular_file (options.saveStateFile, error))
            std::printf ("state saved to %s (%zu bytes)\n", options.saveStateFile.c_str(), state.size());
    }

    // A family takes the place of the single response. writeFamily takes its paths from options
    // and not from png, which is enough because --curve and --demo exclude each other.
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

// Exit codes: 0 for success, 2 for a command line that cannot be read, 1 for a failure while
// running. Only the second prints the usage text, since a missing file is not explained by it.
int main (int argc, char** argv)
{
    // Declared first and so destroyed last: JUCE stays initialised for as long as modules and
    // instances live inside run().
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
        // Goes to stdout, being what was asked for; errors and warnings go to stderr.
        std::printf ("%s%s", usageText(), bundleReport (options.plugin).c_str());
        return 0;
    }
    if (options.listPresets)
    {
        listFactoryPresets();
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
        // Failures from the libraries, such as a filesystem error or a lack of memory, end in the
        // same single line instead of an abort.
        std::fprintf (stderr, "talvo-render: %s\n", e.what());
    }
    return 1;
}
