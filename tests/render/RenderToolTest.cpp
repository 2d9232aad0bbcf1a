#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#ifndef _WIN32
 #include <sys/stat.h>
#endif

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

    static juce::MemoryBlock bytesOf (const juce::String& file)
    {
        juce::MemoryBlock block;
        juce::File (file).loadFileAsData (block);
        return block;
    }

    // The offset of a chunk's size field ("data", "SSND"), found by its ID.
    static size_t chunkSizeField (const juce::MemoryBlock& block, const char* id)
    {
        const auto* b = static_cast<const char*> (block.getData());
        for (size_t i = 12; i + 8 <= block.getSize(); ++i)
            if (std::memcmp (b + i, id, 4) == 0)
                return i + 4;
        ADD_FAILURE() << "no chunk " << id;
        return 0;
    }

    static void cutTo (const juce::String& file, std::uintmax_t size) { std::filesystem::resize_file (file.toStdString(), size); }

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

// A 64-bit float WAV as few tools write it: format code 3, 64 bits.
void writeDoubleWav (const juce::String& file, const juce::AudioBuffer<float>& audio, double rate)
{
    juce::MemoryOutputStream out;
    const int channels = audio.getNumChannels(), frames = audio.getNumSamples();
    const int dataBytes = frames * channels * 8;
    out.write ("RIFF", 4);
    out.writeInt (4 + 26 + 8 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (18);
    out.writeShort (3);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) rate * channels * 8);
    out.writeShort ((short) (channels * 8));
    out.writeShort (64);
    out.writeShort (0);
    out.write ("data", 4);
    out.writeInt (dataBytes);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.writeDouble ((double) audio.getSample (c, i) * (1.0 + 1.0e-12)); // below float resolution
    juce::File (file).replaceWithData (out.getData(), out.getDataSize());
}

// Files whose header promises more audio than they hold: refused with both lengths
// and nothing written; --allow-short renders what is there. Damage inside the audio is
// refused either way.
TEST_F (RenderTool, CutOrDamagedFilesAreRefusedAndNothingIsWritten)
{
    struct Case
    {
        const char* name;
        int bits;
        std::function<void (const juce::String&)> damage;
        const char* expected;
        int framesLeft; // what --allow-short renders; -1: refused even then
    };
    const int frames = 24000; // 0.5 s at 48 kHz
    // Cuts the file a little after `kept` frames of audio (of `frameBytes` each).
    auto cutAfter = [this] (const char* chunk, int headerBytes, int kept, int frameBytes)
    {
        return [=] (const juce::String& f) { cutTo (f, chunkSizeField (bytesOf (f), chunk) + 4 + (size_t) (headerBytes + kept * frameBytes + 2)); };
    };
    auto setSizeField = [this] (const char* chunk, std::array<unsigned char, 4> size)
    {
        return [=] (const juce::String& f)
        {
            auto block = bytesOf (f);
            block.copyFrom (size.data(), (int) chunkSizeField (block, chunk), 4);
            juce::File (f).replaceWithData (block.getData(), block.getSize());
        };
    };
    const Case cases[] = {
        { "cut.wav", 16, cutAfter ("data", 0, 8000, 4), "ends after 0.17 s (8000 samples) of the 0.50 s (24000 samples) its header declares", 8000 },
        { "cut.aiff", 24, cutAfter ("SSND", 8, 8000, 6), "ends after 0.17 s (8000 samples) of the 0.50 s (24000 samples) its header declares", 8000 },
        { "cut.flac", 16, [] (const juce::String& f) { cutTo (f, (std::uintmax_t) juce::File (f).getSize() / 3); }, "of the 0.50 s (24000 samples) its header declares", 0 },
        { "header-only.flac", 16, [] (const juce::String& f) { cutTo (f, 60); }, "ends after 0.00 s (0 samples) of the 0.50 s (24000 samples)", 0 },
        // 4,294,967,040 bytes declared in a file of 96 KB.
        { "4gb.wav", 16, setSizeField ("data", { 0x00, 0xFF, 0xFF, 0xFF }), "ends after 0.50 s (24000 samples) of the 22369.62 s (1073741760 samples)", frames },
        { "flipped.flac", 24, [this] (const juce::String& f)
          {
              auto block = bytesOf (f);
              static_cast<char*> (block.getData())[block.getSize() / 2] ^= 0x55;
              juce::File (f).replaceWithData (block.getData(), block.getSize());
          }, "is damaged: the FLAC decoder met", -1 },
        { "chunk-past-end.wav", 16, setSizeField ("fmt ", { 0x00, 0x00, 0x00, 0x7F }), "is damaged: its \"fmt \" chunk declares 2130706432 bytes, past the end of the file", -1 },
    };
    for (const auto& c : cases)
    {
        const auto in = path (c.name), out = path ((juce::String ("out-") + c.name).toRawUTF8());
        write (in, programme (2, 48000), 48000, c.bits);
        const auto whole = rawSamples (in);
        c.damage (in);
        auto result = runRender ({ in, out });
        EXPECT_EQ (result.exitCode, 1) << c.name;
        EXPECT_TRUE (result.errors.startsWith ("talvo-render: input " + in)) << c.name << ": " << result.errors;
        EXPECT_TRUE (result.errors.contains (c.expected)) << c.name << ": " << result.errors;
        EXPECT_FALSE (result.errors.contains ("bad_alloc")) << c.name;
        EXPECT_FALSE (juce::File (out).exists()) << c.name;
        EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles, ".*.partial-*"), 0) << c.name;

        result = runRender ({ in, out, "--allow-short" });
        if (c.framesLeft < 0)
        {
            EXPECT_EQ (result.exitCode, 1) << c.name;
            continue;
        }
        ASSERT_EQ (result.exitCode, 0) << c.name << ": " << result.errors;
        const auto rendered = rawSamples (out);
        if (c.framesLeft > 0)
        {
            // Neutral settings: the frames that are there, bit for bit, and no padding.
            ASSERT_EQ (rendered.size(), (size_t) (2 * c.framesLeft)) << c.name;
            EXPECT_TRUE (std::equal (rendered.begin(), rendered.begin() + c.framesLeft, whole.begin())) << c.name;
        }
        else
            EXPECT_LT (rendered.size(), (size_t) (2 * frames)) << c.name;
        EXPECT_TRUE (result.errors.contains ("its header declares; rendered what is there")) << c.name << ": " << result.errors;
    }
}

// OUT's extension chooses the container; the input's rate, channels and depth are kept
// wherever the container holds them, and a change is said.
TEST_F (RenderTool, OutputFormatFollowsTheExtension)
{
    struct Case
    {
        const char* in;
        int bits; // 0: a 64-bit float WAV made by hand
        const char* out;
        const char* magic;
        int outBits;
        const char* note;
    };
    const Case cases[] = {
        { "a.wav", 24, "a.flac", "fLaC", 24, "" },
        { "b.flac", 16, "b.aif", "FORM", 16, "" },
        { "c.aiff", 24, "c.WAV", "RIFF", 24, "" },
        { "d.wav", 8, "d.aiff", "FORM", 8, "" },
        { "e.wav", 32, "e.aiff", "FORM", 32, "" },
        { "f.wav", 32, "f.flac", "fLaC", 24, "FLAC holds integer samples only: the 32-bit float input is written as 24-bit FLAC" },
        { "g.wav", 0, "g.flac", "fLaC", 24, "the 64-bit float input is written as 24-bit FLAC" },
    };
    for (const auto& c : cases)
    {
        const auto in = path (c.in), out = path (c.out);
        const auto audio = programme (1, 44100);
        if (c.bits == 0)
            writeDoubleWav (in, audio, 44100);
        else
            write (in, audio, 44100, c.bits);
        const auto result = runRender ({ in, out });
        ASSERT_EQ (result.exitCode, 0) << c.in << ": " << result.errors;
        EXPECT_EQ (juce::String (c.note).isEmpty(), ! result.errors.contains ("note:")) << c.in << ": " << result.errors;
        EXPECT_TRUE (result.errors.contains (c.note)) << c.in << ": " << result.errors;
        EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (bytesOf (out).getData()), 4), c.magic) << c.out;

        double rate = 0;
        int bits = 0;
        const auto rendered = rawSamples (out, &rate, &bits);
        EXPECT_EQ (rate, 44100) << c.out;
        EXPECT_EQ (bits, c.outBits) << c.out;
        const auto wet = readAudio (out);
        EXPECT_EQ (wet.getNumChannels(), 1) << c.out;
        ASSERT_EQ (wet.getNumSamples(), audio.getNumSamples()) << c.out;
        // Neutral settings: the same samples where the depth is kept, the nearest step of
        // the 24-bit output where a float input goes to FLAC.
        if (c.bits == c.outBits)
        {
            EXPECT_EQ (rendered, rawSamples (in)) << c.out;
        }
        const auto dry = c.bits == 0 ? audio : readAudio (in);
        const double step = c.bits == c.outBits ? 0.0 : 0.5 / 8388608.0;
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_NEAR (wet.getSample (0, i), dry.getSample (0, i), step) << c.out << " at " << i;
    }

    // 64-bit float is kept in WAV and AIFF; read back through the tool, it is the input
    // at float precision.
    const auto in = path ("g.wav");
    for (const char* name : { "g64.wav", "g64.aif" })
    {
        ASSERT_EQ (runRender ({ in, path (name) }).exitCode, 0) << name;
        const auto back = path ((juce::String (name) + "-32.wav").toRawUTF8());
        auto result = runRender ({ path (name), back, "--float" });
        ASSERT_EQ (result.exitCode, 0) << name << ": " << result.errors;
        EXPECT_TRUE (result.errors.isEmpty()) << result.errors;
        const auto audio = programme (1, 44100), wet = readAudio (back);
        ASSERT_EQ (wet.getNumSamples(), audio.getNumSamples());
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_EQ (wet.getSample (0, i), audio.getSample (0, i)) << name << " at " << i;
    }
    const auto wav = bytesOf (path ("g64.wav"));
    EXPECT_EQ (static_cast<const unsigned char*> (wav.getData())[70], 64); // bits per sample, after a 36-byte "JUNK"
}

// Arguments refused before any work: the extension, --float into FLAC, and outputs
// that are not regular files, which are never replaced.
TEST_F (RenderTool, OutputsThatCannotTakeAFileAreRefusedUntouched)
{
    const auto good = path ("good.wav");
    write (good, programme (2, 48000), 48000, 16);
    juce::File (path ("folder.wav")).createDirectory();
#ifndef _WIN32
    ASSERT_EQ (::mkfifo (path ("pipe.wav").toRawUTF8(), 0600), 0);
#endif

    struct Case { juce::StringArray arguments; int exitCode; const char* expected; };
    const Case cases[] = {
        { { good, path ("out.mp3") }, 2, "has no known extension: name it .wav, .aif, .aiff or .flac" },
        { { good, path ("out") }, 2, "has no known extension" },
        { { good, path ("out.flac"), "--float" }, 2, "FLAC holds integer samples only" },
        { { good, path ("folder.wav") }, 1, "folder.wav: it is a folder" },
#ifndef _WIN32
        { { good, path ("pipe.wav") }, 1, "pipe.wav: it exists and is not a regular file" },
        { { good, "/dev/null" }, 2, "has no known extension" },
#endif
    };
    for (const auto& c : cases)
    {
        const auto result = runRender (c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode) << c.arguments.joinIntoString (" ");
        EXPECT_TRUE (result.errors.upToFirstOccurrenceOf ("\n", false, false).contains (c.expected))
            << c.arguments.joinIntoString (" ") << ": " << result.errors;
        EXPECT_FALSE (result.errors.contains ("Success")) << result.errors;
    }
    EXPECT_TRUE (juce::File (path ("folder.wav")).isDirectory());
    EXPECT_FALSE (juce::File (path ("out.mp3")).exists());
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ (::stat (path ("pipe.wav").toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
    ASSERT_EQ (::stat ("/dev/null", &info), 0);
    EXPECT_TRUE (S_ISCHR (info.st_mode));
#endif
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles, ".*.partial-*"), 0);
}

// A --state the module must not take is an error naming the file, whatever the module
// would answer; a good state with extras from a later version still loads.
TEST_F (RenderTool, StateFilesThatAreNotTalvoStatesAreRefused)
{
    const auto in = path ("in.wav"), out = path ("out.wav"), good = path ("good.state");
    write (in, programme (2, 48000), 48000, 24);
    ASSERT_EQ (runRender ({ "--save-state", good, "--set", "lowL=+3" }).exitCode, 0);
    const auto state = bytesOf (good);
    const juce::String xml (static_cast<const char*> (state.getData()) + 8);

    auto blob = [] (const juce::String& text)
    {
        juce::MemoryOutputStream stream;
        stream.write ("VC2!", 4);
        stream.writeInt ((int) text.getNumBytesAsUTF8() + 1);
        stream.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        stream.writeByte (0);
        return stream.getMemoryBlock();
    };
    auto file = [&] (const char* name, const juce::MemoryBlock& bytes)
    {
        const juce::File f (path (name));
        EXPECT_TRUE (bytes.isEmpty() ? f.create().wasOk() : f.replaceWithData (bytes.getData(), bytes.getSize()));
        return path (name);
    };
    juce::File (path ("folder.state")).createDirectory();

    // Nested far deeper than any state: the framework's recursive XML parser overflows
    // the stack on it, so only the module's linear reader may see it.
    constexpr int deepLevels = 60000;
    juce::String deep ("<TALVOESSAI version=\"1\">");
    deep.preallocateBytes (8 * deepLevels + 64);
    for (int i = 0; i < deepLevels; ++i)
        deep << "<a>";
    for (int i = 0; i < deepLevels; ++i)
        deep << "</a>";
    deep << "</TALVOESSAI>";

    struct Case { juce::String file; const char* expected; };
    const Case cases[] = {
        { file ("empty.state", {}), "is empty" },
        { file ("text.state", juce::MemoryBlock ("lowL=+3\nhighL=+2\n", 17)), "is not a Talvo state" },
        { file ("cut.state", juce::MemoryBlock (state.getData(), state.getSize() / 2)), "is cut short: its header declares" },
        { file ("garbled.state", blob ("<TALVOESSAI version=\"1\"><PARAM id=")), "its settings are not well-formed XML" },
        { file ("foreign.state", blob ("<OTHERPLUGIN version=\"1\"/>")), "is not a Talvo state (its settings are <OTHERPLUGIN>)" },
        { file ("deep.state", blob (deep)), "was refused by the module: it is not a state this Talvo can load" },
        { path ("folder.state"), "folder.state: it is a folder" },
#ifndef _WIN32
        { "/dev/null", "/dev/null is empty" },
#endif
    };
    for (const auto& c : cases)
    {
        for (const auto& arguments : { juce::StringArray { in, out, "--state", c.file }, juce::StringArray { "--save-state", path ("x.state"), "--state", c.file } })
        {
            const auto result = runRender (arguments);
            EXPECT_EQ (result.exitCode, 1) << c.file;
            EXPECT_TRUE (result.errors.startsWith ("talvo-render: ")) << result.errors;
            EXPECT_TRUE (result.errors.contains (c.file)) << result.errors;
            EXPECT_TRUE (result.errors.contains (c.expected)) << c.file << ": " << result.errors;
            EXPECT_FALSE (result.errors.contains ("basic_filebuf")) << result.errors;
        }
        EXPECT_FALSE (juce::File (out).exists()) << c.file;
        EXPECT_FALSE (juce::File (path ("x.state")).exists()) << c.file;
    }

    // Unknown attributes and elements ride along; the known settings load.
    const auto extended = file ("later.state", blob (xml.replace ("version=\"1\"", "version=\"7\" colour=\"blue\"")
                                                        .replace ("</TALVOESSAI>", "<SKIN name=\"dark\"/></TALVOESSAI>")));
    ASSERT_EQ (runRender ({ in, path ("later.wav"), "--state", extended }).exitCode, 0);
    ASSERT_EQ (runRender ({ in, path ("direct.wav"), "--set", "lowL=+3" }).exitCode, 0);
    EXPECT_EQ (rawSamples (path ("later.wav")), rawSamples (path ("direct.wav")));
    EXPECT_NE (rawSamples (path ("later.wav")), rawSamples (in));
}

// An integer output that clips says how much and by how far; a float output keeps it.
TEST_F (RenderTool, ClippingInAnIntegerOutputIsReported)
{
    const auto in = path ("sine.wav");
    juce::AudioBuffer<float> sine (2, 48000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < sine.getNumSamples(); ++i)
            sine.setSample (c, i, 0.891f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * i / 48000.0));
    write (in, sine, 48000, 24);
    auto hot = [&] (juce::StringArray arguments)
    {
        arguments.addArray ({ "--set", "lowL=+5", "--set", "output=+6" });
        return runRender (arguments);
    };

    auto result = hot ({ in, path ("hot.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.errors;
    const auto warning = result.errors.fromFirstOccurrenceOf ("talvo-render: warning: ", false, false);
    const auto count = warning.upToFirstOccurrenceOf (" ", false, false).getLargeIntValue();
    EXPECT_GT (count, 10000) << result.errors;
    EXPECT_TRUE (warning.contains ("clipped in the 24-bit WAV output (peak +")) << result.errors;
    EXPECT_TRUE (warning.contains ("--float")) << result.errors;
    EXPECT_TRUE (warning.contains ("a lower OUTPUT")) << result.errors;

    // The count is the samples at full scale in the file.
    const auto clipped = rawSamples (path ("hot.wav"));
    const auto atFullScale = std::count_if (clipped.begin(), clipped.end(), [] (int s) { return s == 0x7FFFFF00 || s == (int) 0x80000000; });
    EXPECT_EQ ((juce::int64) atFullScale, count);

    result = hot ({ in, path ("hot-float.wav"), "--float" });
    ASSERT_EQ (result.exitCode, 0) << result.errors;
    EXPECT_FALSE (result.errors.contains ("clipped")) << result.errors;
    EXPECT_GT (readAudio (path ("hot-float.wav")).getMagnitude (0, 0, 48000), 1.5f);

    result = runRender ({ in, path ("neutral.wav") });
    EXPECT_FALSE (result.errors.contains ("clipped")) << result.errors;
}

// --save-state alone saves the settings, also to a device, which stays a device.
TEST_F (RenderTool, SaveStateNeedsNoAudio)
{
    const auto in = path ("in.wav"), state = path ("eq.state");
    write (in, programme (2, 44100), 44100, 16);
    auto result = runRender ({ "--save-state", state, "--set", "highL=-2", "--set", "ms=on" });
    ASSERT_EQ (result.exitCode, 0) << result.errors;
    ASSERT_EQ (runRender ({ in, path ("from-state.wav"), "--state", state }).exitCode, 0);
    ASSERT_EQ (runRender ({ in, path ("direct.wav"), "--set", "highL=-2", "--set", "ms=on" }).exitCode, 0);
    EXPECT_EQ (rawSamples (path ("from-state.wav")), rawSamples (path ("direct.wav")));
    EXPECT_NE (rawSamples (path ("direct.wav")), rawSamples (in));
#ifndef _WIN32
    result = runRender ({ "--save-state", "/dev/null", "--set", "highL=-2" });
    EXPECT_EQ (result.exitCode, 0) << result.errors;
    struct stat info {};
    ASSERT_EQ (::stat ("/dev/null", &info), 0);
    EXPECT_TRUE (S_ISCHR (info.st_mode));
#endif
}

#ifndef _WIN32
// Without --plugin, a talvo-render installed elsewhere loads the bundle it came with:
// the one beside it, else its prefix's lib/vst3, else the user's; --help names it.
TEST_F (RenderTool, LoadsTheBundleItCameWithFirst)
{
    namespace fs = std::filesystem;
    auto helpOf = [] (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        return process.start (command, juce::ChildProcess::wantStdOut) ? process.readAllProcessOutput() : juce::String();
    };
    auto moduleLine = [] (const juce::String& help) { return help.fromFirstOccurrenceOf ("\nModule: ", false, false).upToFirstOccurrenceOf ("\n", false, false); };
    const auto built = moduleLine (helpOf ({ TALVO_RENDER, "--help" }));
    ASSERT_TRUE (built.endsWith ("/VST3/Talvo.vst3")) << built; // the build tree's, run from there

    const fs::path root (dir.getFullPathName().toStdString());
    const auto program = root / "prefix" / "bin" / "talvo-render";
    const auto beside = root / "prefix" / "bin" / "Talvo.vst3", ofPrefix = root / "prefix" / "lib" / "vst3" / "Talvo.vst3",
               ofUser = root / "home" / ".vst3" / "Talvo.vst3";
    for (const auto& place : { beside, ofPrefix, ofUser })
    {
        fs::create_directories (place.parent_path());
        fs::create_directory_symlink (built.toStdString(), place);
    }
    fs::copy_file (TALVO_RENDER, program);
    const juce::String home = "HOME=" + (root / "home").string();

    for (const auto& expected : { beside, ofPrefix, ofUser })
    {
        EXPECT_EQ (moduleLine (helpOf ({ "env", home, program.string(), "--help" })), juce::String (expected.string()));
        juce::ChildProcess render;
        ASSERT_TRUE (render.start ({ "env", home, program.string(), "--save-state", path ("state"), "--set", "lowL=+1" }));
        render.waitForProcessToFinish (60000);
        EXPECT_EQ (render.getExitCode(), 0u) << expected;
        fs::remove (expected);
    }
}
#endif
} // namespace
