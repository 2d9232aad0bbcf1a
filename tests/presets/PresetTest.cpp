/*
 * Checks that the factory preset table, the VST3 preset files, the LV2 presets and the
 * talvo-render tool agree on settings, saved state and sound. The same generated signal goes
 * through a plug-in instance and through the tool, and the two results must match bit for bit. The
 * fixture loads both plug-in bundles once for the suite, keeps the tool's renders for reuse
 * between tests, and gives each test a temporary folder. The last two tests save a changed preset
 * as a host would and load it into a new instance.
 */
#include "FactoryPresets.h"
#include "FrequencyTables.h"
#include "Lv2Plugin.h"
#include "ParameterIds.h"
#include "Vst3Module.h"
#include "Vst3Plugin.h"
#include "VstPresetFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace
{
// Also written into the WAV file for the tool, so the plug-ins and the tool run at the same rate.
constexpr double rate = 48000.0;
constexpr int blockSize = 512; // talvo-render's block
constexpr size_t vst3TrailerBytes = 31; // the framework's private-data trailer on the VST3 state

using Audio = std::vector<std::vector<float>>; // channels of samples

// Stereo noise over a low tone, different on each side, so that every filter and the
// M/S matrix leave their mark on every sample.
Audio programme()
{
    // 48000 * 0.4 is 19200 samples, or 37 blocks of 512 and a last one of 256, so a short block is
    // covered too.
    Audio audio (2, std::vector<float> ((size_t) (rate * 0.4)));
    // The fixed seed makes each call return the same samples. The tests depend on it, because the
    // signal is generated anew for the tool, for each plug-in and for the comparison with the dry
    // input.
    juce::Random random (11);
    for (size_t i = 0; i < audio[0].size(); ++i)
    {
        const float tone = 0.2f * std::sin (0.004f * (float) i);
        audio[0][i] = tone + 0.2f * (random.nextFloat() - 0.5f);
        audio[1][i] = 0.5f * tone + 0.2f * (random.nextFloat() - 0.5f);
    }
    return audio;
}

// Processes a copy in talvo-render's blocks through one instance.
Audio render (const std::function<bool (float* const*, int)>& process, Audio audio)
{
    const auto length = audio[0].size();
    for (size_t start = 0; start < length; start += blockSize)
    {
        float* const io[] { audio[0].data() + start, audio[1].data() + start };
        if (! process (io, (int) std::min<size_t> (blockSize, length - start)))
            return {};
    }
    return audio;
}

std::vector<char> readBytes (const fs::path& path)
{
    // Binary mode keeps line-end bytes as they are, which the byte comparisons need. A file that
    // cannot be opened gives an empty vector, not an error.
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// The static members live for the whole suite, since loading modules and running the tool are
// slow, while dir belongs to one test. Plug-in instances are locals of the tests, so they are gone
// before TearDownTestSuite drops the modules they came from.
class Presets : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        vst3 = std::make_unique<vst3host::Vst3Module> (TALVO_BUILT_BUNDLE);
        lv2 = std::make_unique<lv2host::Lv2Bundle> (TALVO_BUILT_LV2_BUNDLE);
    }
    static void TearDownTestSuite()
    {
        vst3.reset();
        lv2.reset();
        rendered.clear();
    }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // modules without checking them again.
        ASSERT_TRUE (vst3->isLoaded()) << vst3->error();
        ASSERT_TRUE (lv2->isLoaded()) << lv2->error();
        // The random suffix keeps test runs that happen at the same time out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("talvo-presets-" + std::to_string (juce::Random::getSystemRandom().nextInt64()));
        fs::create_directories (dir);
    }
    void TearDown() override { fs::remove_all (dir); }

    static fs::path vst3PresetFile (const FactoryPreset& preset)
    {
        return fs::path (TALVO_VST3_PRESETS_DIR) / (std::string (preset.name) + ".vstpreset");
    }

    // What `talvo-render IN OUT --preset NAME --float` writes, once per preset.
    const Audio& renderedByTool (const FactoryPreset& preset)
    {
        // Creates an empty entry on first use. Map entries do not move when others are added, so
        // the returned reference stays valid until TearDownTestSuite clears the map. A failed run
        // leaves the entry empty, and the next call tries again.
        auto& audio = rendered[preset.name];
        if (! audio.empty())
            return audio;
        const auto in = dir / "in.wav", out = dir / "out.wav";
        writeWav (in, programme());
        juce::ChildProcess tool;
        EXPECT_TRUE (tool.start (juce::StringArray { TALVO_RENDER, in.string(), out.string(), "--preset", preset.name, "--float" },
                                 juce::ChildProcess::wantStdErr));
        // Reads until the tool closes its error output, and does so before the wait: a tool
        // blocked on a full pipe would never finish. The 60 second limit therefore starts only
        // after this returns.
        const auto errors = tool.readAllProcessOutput();
        tool.waitForProcessToFinish (60000);
        // ASSERT cannot be used in a function that returns a value, so a failure is recorded and
        // the code goes on. If no output file can be read, the audio stays empty and the caller's
        // comparison fails as well.
        EXPECT_EQ (tool.getExitCode(), 0u) << errors;
        audio = readWav (out);
        return audio;
    }

    static void writeWav (const fs::path& file, const Audio& audio)
    {
        juce::WavAudioFormat wav;
        // 32 bits means float samples in a WAV file here, so the signal reaches the tool without
        // rounding. The writer owns the stream, and its destructor completes the file before the
        // tool is started.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (juce::File (file.string())), rate, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        const float* channels[] { audio[0].data(), audio[1].data() };
        writer->writeFromFloatArrays (channels, 2, (int) audio[0].size());
    }

    static Audio readWav (const fs::path& file)
    {
        juce::WavAudioFormat wav;
        // With true, the reader's creation deletes the stream if the file cannot be parsed. The
        // result is then empty audio.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (juce::File (file.string())), true));
        if (reader == nullptr)
            return {};
        Audio audio (reader->numChannels, std::vector<float> ((size_t) reader->lengthInSamples));
        std::vector<float*> channels;
        for (auto& c : audio)
            channels.push_back (c.data());
        reader->read (channels.data(), (int) channels.size(), 0, (int) reader->lengthInSamples);
        return audio;
    }

    static Audio renderVst3 (vst3host::Vst3Plugin& plugin)
    {
        // Rate and block size are set here for VST3; an LV2 instance gets them in its constructor,
        // so renderLv2 has no such step.
        if (! plugin.prepare (rate, blockSize, 2))
            return {};
        return render ([&] (float* const* io, int n) { return plugin.process (io, n); }, programme());
    }

    static Audio renderLv2 (lv2host::Lv2Plugin& plugin)
    {
        return render ([&] (float* const* io, int n) { return plugin.process (io, n); }, programme());
    }

    // Compares bytes rather than values, so even 0.0 and -0.0 differ. Empty audio counts as
    // different from everything, itself included, so two failed renders cannot pass as a match.
    static bool sameBits (const Audio& a, const Audio& b)
    {
        if (a.size() != b.size() || a.empty())
            return false;
        for (size_t c = 0; c < a.size(); ++c)
            if (a[c].size() != b[c].size() || std::memcmp (a[c].data(), b[c].data(), a[c].size() * sizeof (float)) != 0)
                return false;
        return true;
    }

    static std::unique_ptr<vst3host::Vst3Module> vst3;
    static std::unique_ptr<lv2host::Lv2Bundle> lv2;
    static std::map<std::string, Audio> rendered;
    fs::path dir;
};

std::unique_ptr<vst3host::Vst3Module> Presets::vst3;
std::unique_ptr<lv2host::Lv2Bundle> Presets::lv2;
std::map<std::string, Audio> Presets::rendered;

bool onHalfDecibelGrid (float db, float limit) { return std::abs (db) <= limit && db * 2.0f == std::round (db * 2.0f); }

TEST (FactoryPresetTable, EveryPresetIsLegalNamedAndEngaged)
{
    // Later tests take entries 5 and 6 without a check of their own, so the table must not shrink
    // below seven.
    ASSERT_GE (factoryPresets().size(), 10u);
    std::set<std::string> names, slugs;
    for (const auto& p : factoryPresets())
    {
        SCOPED_TRACE (p.name);
        const std::string name = p.name;
        // The name is a file name on every system and a Turtle string as it stands.
        EXPECT_TRUE (std::all_of (name.begin(), name.end(), [] (char c) { return std::isalnum ((unsigned char) c) || c == ' ' || c == '-'; }));
        EXPECT_TRUE (names.insert (name).second) << "name used twice";
        EXPECT_TRUE (slugs.insert (presetSlug (p)).second) << "URI used twice";
        EXPECT_GT (std::strlen (p.description), 20u);
        // The lookup must ignore case and return the table's own entry, not a copy, as the
        // addresses are compared.
        EXPECT_EQ (findFactoryPreset (juce::String (name).toUpperCase().toStdString()), &p);

        for (float level : { p.lowL, p.lowR, p.highL, p.highR })
            EXPECT_TRUE (onHalfDecibelGrid (level, kShelfLevelLimitDb)) << level;
        EXPECT_TRUE (onHalfDecibelGrid (p.output, kOutputLevelLimitDb)) << p.output;
        for (int position : { p.lowCut, p.lowFreq, p.highFreq, p.highCut })
            EXPECT_TRUE (position >= 0 && position < kNumFrequencyChoices) << position;
        // With LINK on the right (side) knobs follow: switching LINK off must change nothing.
        if (p.link)
            EXPECT_TRUE (p.lowR == p.lowL && p.highR == p.highL);

        const auto values = presetValues (p);
        for (size_t i = 0; i < values.size(); ++i)
        {
            // Pins the order of presetValues to that of ParamIds::all. The fixed index 11 below
            // relies on that order and must move with it.
            EXPECT_STREQ (values[i].id, ParamIds::all[i]);
            EXPECT_TRUE (values[i].normalised >= 0.0 && values[i].normalised <= 1.0) << values[i].id;
        }
        EXPECT_EQ (values[11].plain, 0.0) << "ENGAGE off";
    }
    EXPECT_EQ (findFactoryPreset ("No Such Preset"), nullptr);
}

// The folder holds exactly the table's presets, each a well-formed preset file for
// Talvo's processor with its name in the meta-information.
TEST_F (Presets, Vst3FilesAreTheTablesPresetsForTalvosProcessor)
{
    vst3host::Vst3Plugin probe (*vst3);
    ASSERT_TRUE (probe.isValid()) << probe.error();
    // The ID is spelled out because preset files are tied to it: with a new one, files that users
    // have saved would no longer match the processor.
    EXPECT_EQ (probe.componentClassId(), "ABCDEF019182FAEB516C6D72546C766F");

    std::set<std::string> files, expected;
    for (const auto& entry : fs::directory_iterator (TALVO_VST3_PRESETS_DIR))
        files.insert (entry.path().filename().string());
    for (const auto& p : factoryPresets())
        expected.insert (std::string (p.name) + ".vstpreset");
    // Comparing whole sets catches a missing preset as well as a leftover or unrelated file in the
    // folder.
    EXPECT_EQ (files, expected);

    for (const auto& p : factoryPresets())
    {
        SCOPED_TRACE (p.name);
        std::string error;
        const auto file = vst3host::readVstPreset (readBytes (vst3PresetFile (p)), &error);
        ASSERT_TRUE (file.has_value()) << error;
        EXPECT_EQ (file->classId, probe.componentClassId());
        EXPECT_TRUE (file->controllerState.has_value());
        EXPECT_EQ (vst3host::metaInfoAttribute (file->metaInfo, "Name"), p.name);
        EXPECT_EQ (vst3host::metaInfoAttribute (file->metaInfo, "PlugInName"), "Talvo");
        EXPECT_EQ (vst3host::metaInfoAttribute (file->metaInfo, "PlugInCategory"), "Fx|EQ");
        EXPECT_EQ (vst3host::metaInfoAttribute (file->metaInfo, "MediaType"), "VstPreset");
        // Written again from what was read, the file is the same: nothing is lost or added.
        EXPECT_EQ (vst3host::writeVstPreset (*file), readBytes (vst3PresetFile (p)));
    }
}

TEST_F (Presets, EachVst3FileLoadsAndRendersWhatTalvoRenderRenders)
{
    for (const auto& p : factoryPresets())
    {
        SCOPED_TRACE (p.name);
        const auto file = vst3host::readVstPreset (readBytes (vst3PresetFile (p)));
        ASSERT_TRUE (file.has_value());
        // A new instance for each preset, so no setting can carry over from the one before.
        vst3host::Vst3Plugin plugin (*vst3);
        ASSERT_TRUE (plugin.loadPreset (*file));
        for (const auto& v : presetValues (p))
            EXPECT_NEAR (plugin.getController()->getParamNormalized (vst3host::vst3ParameterId (v.id)), v.normalised, 1e-6) << v.id;
        // The file holds what the module saves for these settings, byte for byte.
        EXPECT_EQ (plugin.getState(), file->componentState);
        const auto audio = renderVst3 (plugin);
        // This line also guards the next check, which empty audio from a failed render would pass.
        EXPECT_TRUE (sameBits (audio, renderedByTool (p)));
        // A preset is a setting, not silence or the dry track.
        EXPECT_FALSE (sameBits (audio, programme()));
    }
}

TEST_F (Presets, EachLv2PresetLoadsAndRendersWhatTalvoRenderRenders)
{
    std::map<std::string, std::string> uris; // label -> URI
    for (const auto& preset : lv2->presets())
        uris[preset.label] = preset.uri;
    // Presets with the same label fall together in the map, so this counts distinct labels. With
    // the lookup of each name below, the bundle must hold the table's names and no others.
    ASSERT_EQ (uris.size(), factoryPresets().size());

    for (const auto& p : factoryPresets())
    {
        SCOPED_TRACE (p.name);
        ASSERT_EQ (uris.count (p.name), 1u);
        lv2host::Lv2Plugin plugin (*lv2, rate, blockSize);
        ASSERT_TRUE (plugin.isValid()) << plugin.error();
        ASSERT_TRUE (plugin.restorePreset (uris[p.name]));
        // Compared exactly, unlike the VST3 values: the control is a float, and the table's value
        // is cast to float first.
        for (const auto& v : presetValues (p))
            EXPECT_EQ (plugin.controlValue (v.id), (float) v.plain) << v.id;
        // The host's own ports are not the preset's to set.
        EXPECT_EQ (plugin.controlValue ("enabled"), 1.0f);

        const auto audio = renderLv2 (plugin);
        EXPECT_TRUE (sameBits (audio, renderedByTool (p)));
        // The state is the VST3 preset's: a preset moves between the formats unchanged.
        auto vst3State = vst3host::readVstPreset (readBytes (vst3PresetFile (p)))->componentState;
        // Only the VST3 state ends with the framework's trailer, so it is cut off before the two
        // are compared. The state must be longer than those 31 bytes, or the subtraction would
        // wrap round.
        vst3State.resize (vst3State.size() - vst3TrailerBytes);
        EXPECT_EQ (plugin.getStateBlob(), vst3State);
    }
}

// A user's preset, saved by a host from a tweaked factory preset, comes back exactly:
// the settings, and so the state the module saves again.
TEST_F (Presets, Vst3PresetSavedByAHostRestoresExactly)
{
    const auto& factory = factoryPresets()[5];
    vst3host::Vst3Plugin tweaked (*vst3);
    ASSERT_TRUE (tweaked.loadPreset (*vst3host::readVstPreset (readBytes (vst3PresetFile (factory)))));
    // Neither 0.85 nor 5/7 has an exact binary form, so float and double hold slightly different
    // values. That is why the parameters are compared with a tolerance of 1e-6 further down, while
    // the states must be equal.
    tweaked.setParameter (vst3host::vst3ParameterId ("highR"), 0.85); // +3.5 dB
    tweaked.setParameter (vst3host::vst3ParameterId ("lowcut"), 5.0 / 7.0);
    // VST3 hands parameter changes to the processor along with the audio, so a render has to come
    // between setParameter and getState for the saved state to contain them.
    ASSERT_FALSE (renderVst3 (tweaked).empty());
    tweaked.release();

    vst3host::VstPreset saved { tweaked.componentClassId(), tweaked.getState(), tweaked.getControllerState(),
                                vst3host::vstPresetMetaInfo ("My Master", "Talvo", "Fx|EQ") };
    const auto path = dir / "My Master.vstpreset";
    const auto bytes = vst3host::writeVstPreset (saved);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when it is read back.
    std::ofstream (path, std::ios::binary).write (bytes.data(), (std::streamsize) bytes.size());

    const auto file = vst3host::readVstPreset (readBytes (path));
    ASSERT_TRUE (file.has_value());
    vst3host::Vst3Plugin restored (*vst3);
    ASSERT_TRUE (restored.loadPreset (*file));
    EXPECT_EQ (restored.getState(), saved.componentState);
    // The host's side holds what it sent as a double, the module's a float.
    for (const char* id : ParamIds::all)
        EXPECT_NEAR (restored.getController()->getParamNormalized (vst3host::vst3ParameterId (id)),
                     tweaked.getController()->getParamNormalized (vst3host::vst3ParameterId (id)), 1e-6)
            << id;
    // A fixed number is needed too: had both instances lost the change, the comparison between
    // them would still succeed.
    EXPECT_NEAR (restored.getController()->getParamNormalized (vst3host::vst3ParameterId ("highR")), 0.85, 1e-6);
}

TEST_F (Presets, Lv2PresetSavedByAHostInItsHomeFolderRestoresExactly)
{
    std::string factoryUri;
    for (const auto& preset : lv2->presets())
        if (preset.label == factoryPresets()[6].name)
            factoryUri = preset.uri;
    ASSERT_FALSE (factoryUri.empty());

    lv2host::Lv2Plugin tweaked (*lv2, rate, blockSize);
    ASSERT_TRUE (tweaked.restorePreset (factoryUri));
    // 2.5 and -1.5 are exact in float, so the restored value can be tested for equality.
    ASSERT_TRUE (tweaked.setControl ("highL", 2.5f));
    ASSERT_TRUE (tweaked.setControl ("output", -1.5f));
    ASSERT_FALSE (renderLv2 (tweaked).empty());

    // Saved the way hosts save a user preset: a bundle of its own in ~/.lv2.
    const auto home = dir / ".lv2";
    const auto uri = tweaked.savePresetBundle (home.string(), "My Club Mix");
    ASSERT_FALSE (uri.empty());

    // A later session: the plug-in's bundle and the user's preset bundle are read afresh.
    lv2host::Lv2Bundle session (TALVO_BUILT_LV2_BUNDLE);
    // The bundle's folder is the preset's label followed by .preset.lv2, and must be loaded by its
    // path because it is not part of the plug-in's bundle.
    ASSERT_TRUE (session.loadBundle ((home / "My Club Mix.preset.lv2").string()));
    std::string found;
    for (const auto& preset : session.presets())
        if (preset.label == "My Club Mix")
            found = preset.uri;
    ASSERT_EQ (found, uri);

    lv2host::Lv2Plugin restored (session, rate, blockSize);
    ASSERT_TRUE (restored.restorePreset (found));
    for (const char* id : ParamIds::all)
        EXPECT_EQ (restored.controlValue (id), tweaked.controlValue (id)) << id;
    EXPECT_EQ (restored.controlValue ("highL"), 2.5f);
    // Both instances have now rendered the same signal before their states are compared, so
    // neither is ahead of the other.
    ASSERT_FALSE (renderLv2 (restored).empty());
    EXPECT_EQ (restored.getStateBlob(), tweaked.getStateBlob());
}
} // namespace
