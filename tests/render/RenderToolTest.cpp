#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct Result
{
    int exitCode;
    juce::String errors;
};

Result runRender (const juce::StringArray& arguments)
{
    juce::StringArray command { TALVO_RENDER };
    command.addArray (arguments);
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdErr))
        return { -1, "could not start" };
    const auto errors = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return { (int) process.getExitCode(), errors };
}

class RenderTool : public testing::Test
{
protected:
    juce::TemporaryFile folderName;
    juce::File dir;

    void SetUp() override
    {
        dir = folderName.getFile();
        ASSERT_TRUE (dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }

    juce::String path (const char* name) const { return dir.getChildFile (name).getFullPathName(); }

    // A tone pair with a little noise, so every bit of every sample matters.
    juce::AudioBuffer<float> programme (int channels, double rate, float level = 0.25f) const
    {
        juce::AudioBuffer<float> audio (channels, (int) (rate * 0.5));
        juce::Random random (7);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (c, i, level * std::sin (0.05f * (float) i * (float) (c + 1)) + 0.01f * (random.nextFloat() - 0.5f));
        return audio;
    }

    void write (const juce::String& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto* format = formats.findFormatForFileExtension (juce::File (file).getFileExtension());
        ASSERT_NE (format, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
            new juce::FileOutputStream (juce::File (file)), rate, (unsigned) audio.getNumChannels(), bits, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    // The raw integer (or float-bit) samples, as a bit-exact fingerprint of a file's audio.
    std::vector<int> rawSamples (const juce::String& file, double* rate = nullptr, int* bits = nullptr)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (file)));
        if (reader == nullptr)
            return {};
        if (rate != nullptr)
            *rate = reader->sampleRate;
        if (bits != nullptr)
            *bits = (int) reader->bitsPerSample;
        const int n = (int) reader->lengthInSamples, channels = (int) reader->numChannels;
        std::vector<int> data ((size_t) (n * channels));
        std::vector<int*> pointers;
        for (int c = 0; c < channels; ++c)
            pointers.push_back (data.data() + c * n);
        reader->read (pointers.data(), channels, 0, n, false);
        return data;
    }

    juce::AudioBuffer<float> readAudio (const juce::String& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (file)));
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }
};

TEST_F (RenderTool, NeutralSettingsReproduceTheInputBitForBit)
{
    struct Case { const char* name; int channels; double rate; int bits; const char* block; };
    const Case cases[] = {
        { "a.wav", 2, 44100, 16, "512" }, { "b.aiff", 2, 48000, 24, "37" },  { "c.wav", 1, 96000, 32, "1" },
        { "d.flac", 1, 48000, 24, "4096" }, { "e.flac", 2, 44100, 16, "100" },
    };
    for (const auto& c : cases)
    {
        const auto in = path (c.name), out = path ((juce::String ("out-") + c.name).toRawUTF8());
        write (in, programme (c.channels, c.rate), c.rate, c.bits);
        const auto result = runRender ({ in, out, "--block", c.block });
        ASSERT_EQ (result.exitCode, 0) << c.name << ": " << result.errors;

        double rate = 0;
        int bits = 0;
        const auto rendered = rawSamples (out, &rate, &bits);
        EXPECT_FALSE (rendered.empty()) << c.name;
        EXPECT_EQ (rendered, rawSamples (in)) << c.name;
        EXPECT_EQ (rate, c.rate) << c.name;
        EXPECT_EQ (bits, c.bits) << c.name;
        EXPECT_EQ (juce::File (out).getFileExtension(), juce::File (in).getFileExtension());
    }
}

TEST_F (RenderTool, OutputLevelRaisesAToneBy6dB)
{
    const auto in = path ("tone.wav"), out = path ("louder.wav");
    write (in, programme (2, 48000, 0.1f), 48000, 32);
    for (const auto* value : { "+6", "6", "+6,0 dB" })
    {
        ASSERT_EQ (runRender ({ in, out, "--set", juce::String ("output=") + value }).exitCode, 0) << value;
        const auto dry = readAudio (in), wet = readAudio (out);
        const int half = dry.getNumSamples() / 2;
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR (20.0 * std::log10 (wet.getRMSLevel (c, half, half) / dry.getRMSLevel (c, half, half)), 6.0, 0.001) << value;
    }
}

TEST_F (RenderTool, SavedStateReproducesTheSameOutput)
{
    const auto in = path ("in.wav"), first = path ("first.wav"), second = path ("second.wav"), state = path ("eq.state");
    write (in, programme (2, 44100), 44100, 24);
    const juce::String minus = juce::String::charToString (0x2212);
    auto result = runRender ({ in, first, "--set", "lowL=+2,5", "--set", "highR=" + minus + "2,5", "--set", "link=off",
                               "--set", "highfreq=7,1 kHz", "--set", "lowcut=3", "--set", "ms=on", "--save-state", state });
    ASSERT_EQ (result.exitCode, 0) << result.errors;
    ASSERT_TRUE (juce::File (state).existsAsFile());
    ASSERT_EQ (runRender ({ in, second, "--state", state }).exitCode, 0);

    const auto a = rawSamples (first), b = rawSamples (second);
    EXPECT_EQ (a, b);
    EXPECT_NE (a, rawSamples (in));
}

TEST_F (RenderTool, LowShelfResponseReadsItsLevelAtItsFrequency)
{
    const auto csv = path ("response.csv"), png = path ("response.png");
    const auto result = runRender ({ "--set", "lowfreq=116 Hz", "--set", "lowL=+5", "--rate", "48000",
                                     "--response", png, "--response-csv", csv });
    ASSERT_EQ (result.exitCode, 0) << result.errors;
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (juce::File (png)).isValid());

    bool found = false;
    for (const auto& line : juce::StringArray::fromLines (juce::File (csv).loadFileAsString()))
        if (line.startsWith ("116.000000,"))
        {
            const auto fields = juce::StringArray::fromTokens (line, ",", {});
            EXPECT_NEAR (fields[1].getDoubleValue(), 5.0, 0.005); // left
            EXPECT_NEAR (fields[2].getDoubleValue(), 5.0, 0.005); // right follows through LINK
            found = true;
        }
    EXPECT_TRUE (found);
}

// A family: the settings before the first --curve apply to every curve, a curve's own
// settings override them, and --plot draws the written CSV again.
TEST_F (RenderTool, FamilyCurvesTakeCommonAndOwnSettingsAndPlotAgain)
{
    const auto csv = path ("family.csv"), png = path ("family.png"), again = path ("again.png");
    const auto result = runRender ({ "--response", png, "--response-csv", csv, "--range", "-7:7", "--title", "levels",
                                     "--set", "output=-3", "--curve", "common", "--curve", "out|+2,5 dB", "--set", "output=+2,5",
                                     "--curve", "out|M/S side", "--set", "ms=on", "--set", "link=off", "--set", "lowR=+5" });
    ASSERT_EQ (result.exitCode, 0) << result.errors;
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (juce::File (png)).isValid());

    const auto lines = juce::StringArray::fromLines (juce::File (csv).loadFileAsString().trim());
    ASSERT_GT (lines.size(), 200);
    EXPECT_EQ (lines[0], "frequency_hz,common,\"out|+2,5 dB\",out|M/S side");
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto fields = juce::StringArray::fromTokens (lines[i], ",", "\"");
        ASSERT_EQ (fields.size(), 4) << lines[i];
        EXPECT_NEAR (fields[1].getDoubleValue(), -3.0, 1e-3) << lines[i];
        EXPECT_NEAR (fields[2].getDoubleValue(), 2.5, 1e-3) << lines[i];
        // The mid response: the side's low shelf leaves it at the output level.
        EXPECT_NEAR (fields[3].getDoubleValue(), -3.0, 1e-3) << lines[i];
    }

    const auto plotted = runRender ({ "--plot", csv, "--response", again, "--title", "again" });
    ASSERT_EQ (plotted.exitCode, 0) << plotted.errors;
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (juce::File (again)).isValid());

    for (const auto& bad : { juce::StringArray { "--response", png, "--range", "6:-6" },
                             juce::StringArray { "--response", png, "--range", "-6" },
                             juce::StringArray { "--plot", csv },
                             juce::StringArray { "--plot", path ("missing.csv"), "--response", again } })
    {
        const auto failed = runRender (bad);
        EXPECT_NE (failed.exitCode, 0) << bad.joinIntoString (" ");
        EXPECT_TRUE (failed.errors.startsWith ("talvo-render: ")) << failed.errors;
    }
}

#ifdef TALVO_BUILT_LV2_BUNDLE
// The LV2 bundle, named by its folder or found by its URI, renders what the VST3
// module renders, and a state saved through one format loads in the other.
TEST_F (RenderTool, Lv2BundleRendersWhatTheVst3ModuleRenders)
{
    const auto in = path ("in.wav"), state = path ("lv2.state");
    write (in, programme (2, 44100), 44100, 24);
    const juce::StringArray settings { "--set", "lowL=+3", "--set", "link=off", "--set", "highR=-1,5", "--set", "highcut=12,6 kHz",
                                       "--set", "lowcut=24 Hz", "--set", "output=+1" };
    auto withSettings = [&] (juce::StringArray arguments)
    {
        arguments.addArray (settings);
        return arguments;
    };
    ::setenv ("LV2_PATH", juce::File (TALVO_BUILT_LV2_BUNDLE).getParentDirectory().getFullPathName().toRawUTF8(), 1);

    ASSERT_EQ (runRender (withSettings ({ in, path ("vst3.wav") })).exitCode, 0);
    auto result = runRender (withSettings ({ in, path ("lv2.wav"), "--plugin", TALVO_BUILT_LV2_BUNDLE, "--save-state", state }));
    ASSERT_EQ (result.exitCode, 0) << result.errors;
    result = runRender (withSettings ({ in, path ("uri.wav"), "--plugin", "https://quelmor.example/plugins/talvo" }));
    ASSERT_EQ (result.exitCode, 0) << result.errors;
    ASSERT_EQ (runRender ({ in, path ("vst3-from-lv2-state.wav"), "--state", state }).exitCode, 0);

    const auto expected = rawSamples (path ("vst3.wav"));
    EXPECT_NE (expected, rawSamples (in));
    EXPECT_EQ (rawSamples (path ("lv2.wav")), expected);
    EXPECT_EQ (rawSamples (path ("uri.wav")), expected);
    EXPECT_EQ (rawSamples (path ("vst3-from-lv2-state.wav")), expected);

    // The LV2 build has stereo ports only, and says so.
    write (path ("mono.wav"), programme (1, 44100), 44100, 24);
    result = runRender ({ path ("mono.wav"), path ("mono-out.wav"), "--plugin", TALVO_BUILT_LV2_BUNDLE });
    EXPECT_NE (result.exitCode, 0);
    EXPECT_TRUE (result.errors.contains ("stereo only")) << result.errors;
    result = runRender ({ in, path ("none.wav"), "--plugin", "https://quelmor.example/plugins/none" });
    EXPECT_TRUE (result.errors.startsWith ("talvo-render: no LV2 plug-in https://quelmor.example/plugins/none")) << result.errors;
}
#endif

TEST_F (RenderTool, BadInputGivesOneLineAndWritesNothing)
{
    const auto good = path ("good.wav"), out = path ("out.wav");
    write (good, programme (2, 48000), 48000, 16);
    const auto goodBytes = juce::File (good).loadFileAsString();
    juce::File (path ("notes.wav")).replaceWithText ("these are not samples");
    juce::File (path ("fake.vst3")).createDirectory();
    juce::File (path ("surround.wav")).deleteFile();
    juce::AudioBuffer<float> six (6, 1000);
    six.clear();
    write (path ("surround.wav"), six, 48000, 16);

    struct Case { const char* name; juce::StringArray arguments; const char* expected; };
    const Case cases[] = {
        { "missing input", { path ("nothing.wav"), out }, "does not exist" },
        { "a folder as input", { dir.getFullPathName(), out }, "not a file" },
        { "unsupported format", { path ("notes.wav"), out }, "not a WAV, AIFF or FLAC" },
        { "too many channels", { path ("surround.wav"), out }, "mono or stereo" },
        { "not a module", { good, out, "--plugin", path ("fake.vst3") }, "VST3 module" },
        { "not a module file", { good, out, "--plugin", path ("notes.wav") }, "cannot load" },
        { "unknown parameter", { good, out, "--set", "treble=3" }, "unknown parameter \"treble\"" },
        { "level off range", { good, out, "--set", "lowL=+7" }, "from \xE2\x88\x92" "5 dB to +5 dB in steps of 0,5 dB" },
        { "level off grid", { good, out, "--set", "lowL=1,3" }, "lowL cannot be" },
        { "level not a number", { good, out, "--set", "output=loud" }, "from \xE2\x88\x92" "6 dB to +6 dB" },
        { "choice", { good, out, "--set", "highfreq=5 kHz" }, "18 kHz, 7,1 kHz, 4,8 kHz" },
        { "switch", { good, out, "--set", "ms=maybe" }, "valid values are Off, On" },
        { "same file", { good, good }, "same file as IN" },
        { "no folder", { good, path ("missing/out.wav") }, "cannot write" },
        { "unreadable state", { good, out, "--state", path ("none.state") }, "cannot read state file" },
        { "malformed option", { good, out, "--set", "lowL" }, "ID=VALUE" },
    };
    for (const auto& c : cases)
    {
        const auto result = runRender (c.arguments);
        EXPECT_NE (result.exitCode, 0) << c.name;
        EXPECT_TRUE (result.errors.startsWith ("talvo-render: ")) << c.name << ": " << result.errors;
        EXPECT_TRUE (result.errors.upToFirstOccurrenceOf ("\n", false, false).contains (c.expected))
            << c.name << ": " << result.errors;
        EXPECT_FALSE (juce::File (out).exists()) << c.name;
        EXPECT_EQ (juce::File (good).loadFileAsString(), goodBytes) << c.name;
        // No temporary file left behind either.
        EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles, ".*.partial-*"), 0) << c.name;
    }
}
} // namespace
