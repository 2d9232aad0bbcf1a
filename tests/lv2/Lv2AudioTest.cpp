// The LV2 build processes exactly like the VST3 module: the same signal through both
// formats, with the same settings and the same changes at the same block starts,
// gives the same samples bit for bit.

#include "Lv2Fixture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

using namespace lv2test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256, blocks = 64;

struct Change
{
    int block;
    const char* id;
    double normalised; // VST3 normalised value; the LV2 host sends the plain value
};

struct Scenario
{
    const char* name;
    std::vector<Change> changes;
    std::vector<int> hostBypassedBlocks; // [first, last) pairs: the host's bypass switch
    bool varyBlockSizes = false;
};

std::vector<std::vector<float>> testSignal (int length)
{
    std::mt19937 random (20261214);
    std::uniform_real_distribution<float> noise (-0.25f, 0.25f);
    std::vector<std::vector<float>> s (2, std::vector<float> ((size_t) length));
    for (int i = 0; i < length; ++i)
    {
        s[0][(size_t) i] = 0.4f * (float) std::sin (2 * M_PI * 90.0 * i / rate) + noise (random);
        s[1][(size_t) i] = 0.3f * (float) std::sin (2 * M_PI * 5000.0 * i / rate) + noise (random);
    }
    return s;
}

std::vector<int> blockLengths (bool vary)
{
    std::vector<int> lengths;
    for (int b = 0; b < blocks; ++b)
        lengths.push_back (vary ? 1 + (b * 97) % blockSize : blockSize);
    return lengths;
}

bool hostBypassed (const Scenario& s, int block)
{
    for (size_t i = 0; i + 1 < s.hostBypassedBlocks.size(); i += 2)
        if (block >= s.hostBypassedBlocks[i] && block < s.hostBypassedBlocks[i + 1])
            return true;
    return false;
}

const Scenario scenarios[] = {
    { "settings from the start",
      { { 0, "lowcut", 2 / 7.0 }, { 0, "lowfreq", 4 / 7.0 }, { 0, "lowL", 0.85 }, { 0, "highL", 0.3 }, { 0, "highfreq", 5 / 7.0 },
        { 0, "highcut", 3 / 7.0 }, { 0, "output", 0.625 } },
      {} },
    { "changes mid-signal",
      { { 10, "lowL", 0.95 }, { 20, "highfreq", 6 / 7.0 }, { 20, "highcut", 2 / 7.0 }, { 25, "link", 0.0 }, { 25, "lowR", 0.1 },
        { 30, "output", 0.0 }, { 40, "lowcut", 1.0 }, { 48, "highL", 0.2 }, { 55, "lowL", 0.5 } },
      {} },
    { "changes in blocks of every length",
      { { 3, "lowL", 0.9 }, { 9, "highL", 0.15 }, { 17, "output", 0.8 }, { 30, "ms", 1.0 }, { 41, "lowcut", 4 / 7.0 } },
      {},
      true },
    { "M/S with link off",
      { { 0, "ms", 1.0 }, { 0, "link", 0.0 }, { 0, "lowL", 1.0 }, { 0, "lowR", 0.0 }, { 0, "highL", 0.2 }, { 0, "highR", 0.9 },
        { 32, "ms", 0.0 } },
      {} },
    { "link off, left and right apart",
      { { 0, "link", 0.0 }, { 0, "lowL", 0.75 }, { 0, "lowR", 0.35 }, { 0, "highL", 0.55 }, { 0, "highR", 1.0 },
        { 12, "link", 1.0 } },
      {} },
    { "engage off and on again", { { 0, "lowL", 1.0 }, { 0, "highL", 0.0 }, { 15, "bypass", 1.0 }, { 40, "bypass", 0.0 } }, {} },
    { "the host's bypass switch", { { 0, "lowL", 1.0 }, { 0, "highR", 0.9 }, { 0, "link", 0.0 } }, { 15, 40 } },
};

// Runs the scenario through one format. Host bypass: the VST3 host switches the
// "bypass" parameter, which is its bypass; the LV2 host switches the "enabled" port.
template <typename Set, typename Bypass, typename Process>
std::vector<std::vector<float>> run (const Scenario& s, Set&& set, Bypass&& setHostBypass, Process&& process)
{
    auto audio = testSignal (blocks * blockSize);
    int offset = 0, block = 0;
    bool bypassed = false;
    for (int length : blockLengths (s.varyBlockSizes))
    {
        for (const auto& c : s.changes)
            if (c.block == block)
                set (c.id, c.normalised);
        if (hostBypassed (s, block) != bypassed)
            setHostBypass (bypassed = ! bypassed);
        float* io[2] = { audio[0].data() + offset, audio[1].data() + offset };
        EXPECT_TRUE (process (io, length));
        offset += length;
        ++block;
    }
    for (auto& channel : audio)
        channel.resize ((size_t) offset);
    return audio;
}
} // namespace

TEST_F (BothFormats, OutputIsBitIdenticalToTheVst3Module)
{
    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.name);
        vst3host::Vst3Plugin vst (*vst3);
        ASSERT_TRUE (vst.isValid()) << vst.error();
        ASSERT_TRUE (vst.prepare (rate, blockSize, 2));
        const auto fromVst3 = run (
            s, [&] (const char* id, double n) { vst.setParameter (vst3ParameterId (id), n); },
            [&] (bool on) { vst.setParameter (vst3ParameterId ("bypass"), on ? 1.0 : 0.0); },
            [&] (float* const* io, int n) { return vst.process (io, n); });

        lv2host::Lv2Plugin lv (*lv2, rate, blockSize);
        ASSERT_TRUE (lv.isValid()) << lv.error();
        ASSERT_EQ (lv.numChannels(), 2);
        const auto fromLv2 = run (
            s, [&] (const char* id, double n) { lv.setParameter (id, plainValue (id, n)); },
            [&] (bool on) { lv.setEnabled (! on); }, [&] (float* const* io, int n) { return lv.process (io, n); });

        const auto dry = testSignal ((int) fromLv2[0].size());
        for (int c = 0; c < 2; ++c)
        {
            ASSERT_EQ (fromLv2[(size_t) c].size(), fromVst3[(size_t) c].size());
            EXPECT_EQ (std::memcmp (fromLv2[(size_t) c].data(), fromVst3[(size_t) c].data(), fromLv2[(size_t) c].size() * sizeof (float)), 0)
                << "channel " << c;
            EXPECT_NE (fromLv2[(size_t) c], dry[(size_t) c]) << "the scenario leaves channel " << c << " untouched";
        }
    }
}

// A host that speaks only control ports (lv2apply, Audacity) connects no sequence and
// sets every parameter, and its automation, through the parameter's port.
TEST_F (BothFormats, ControlPortHostIsBitIdenticalToTheVst3Module)
{
    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.name);
        vst3host::Vst3Plugin vst (*vst3);
        ASSERT_TRUE (vst.isValid()) << vst.error();
        ASSERT_TRUE (vst.prepare (rate, blockSize, 2));
        const auto fromVst3 = run (
            s, [&] (const char* id, double n) { vst.setParameter (vst3ParameterId (id), n); },
            [&] (bool on) { vst.setParameter (vst3ParameterId ("bypass"), on ? 1.0 : 0.0); },
            [&] (float* const* io, int n) { return vst.process (io, n); });

        lv2host::Lv2Plugin lv (*lv2, rate, blockSize, false);
        ASSERT_TRUE (lv.isValid()) << lv.error();
        const auto fromLv2 = run (
            s, [&] (const char* id, double n) { EXPECT_TRUE (lv.setControl (id, plainValue (id, n))) << id; },
            [&] (bool on) { lv.setEnabled (! on); }, [&] (float* const* io, int n) { return lv.process (io, n); });

        for (int c = 0; c < 2; ++c)
        {
            ASSERT_EQ (fromLv2[(size_t) c].size(), fromVst3[(size_t) c].size());
            EXPECT_EQ (std::memcmp (fromLv2[(size_t) c].data(), fromVst3[(size_t) c].data(), fromLv2[(size_t) c].size() * sizeof (float)), 0)
                << "channel " << c;
        }
    }
}

namespace
{
// A 32-bit float stereo WAV file, and its samples read back (interleaved).
void writeFloatWav (const std::string& path, const std::vector<std::vector<float>>& channels)
{
    const auto frames = (uint32_t) channels[0].size();
    const uint32_t dataBytes = frames * 2 * 4, rateValue = (uint32_t) rate;
    std::ofstream out (path, std::ios::binary);
    const auto u32 = [&] (uint32_t v) { out.write (reinterpret_cast<const char*> (&v), 4); };
    const auto u16 = [&] (uint16_t v) { out.write (reinterpret_cast<const char*> (&v), 2); };
    out.write ("RIFF", 4);
    u32 (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    u32 (16);
    u16 (3); // IEEE float
    u16 (2);
    u32 (rateValue);
    u32 (rateValue * 8);
    u16 (8);
    u16 (32);
    out.write ("data", 4);
    u32 (dataBytes);
    for (uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            out.write (reinterpret_cast<const char*> (&channels[(size_t) c][i]), 4);
}

std::vector<float> readFloatWavSamples (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    for (size_t i = 12; i + 8 <= bytes.size();)
    {
        uint32_t size;
        std::memcpy (&size, bytes.data() + i + 4, 4);
        if (std::memcmp (bytes.data() + i, "data", 4) == 0 && i + 8 + size <= bytes.size())
        {
            std::vector<float> samples (size / 4);
            std::memcpy (samples.data(), bytes.data() + i + 8, samples.size() * 4);
            return samples;
        }
        i += 8 + size + (size & 1);
    }
    return {};
}
} // namespace

// The host program; a cross build names the target's own lv2apply, run under emulation.
#ifndef TALVO_LV2APPLY
    #define TALVO_LV2APPLY "lv2apply"
#endif

// lv2apply (lilv-utils) sets control ports only and connects no sequence: its render
// with "-c lowL 5 -c highfreq 2" is the VST3 module's render with the same settings.
TEST_F (BothFormats, Lv2applyRendersLikeTheVst3Module)
{
    const auto folder = std::filesystem::path (testing::TempDir()) / "talvo-lv2apply";
    std::filesystem::create_directories (folder);
    const auto in = (folder / "in.wav").string(), out = (folder / "out.wav").string();
    std::filesystem::remove (out);
    constexpr int frames = 188 * blockSize;
    auto audio = testSignal (frames);
    writeFloatWav (in, audio);

    const auto lv2Path = std::filesystem::path (lv2->bundlePath()).parent_path().parent_path().string();
    const auto command = "LV2_PATH='" + lv2Path + "' " TALVO_LV2APPLY " -i '" + in + "' -o '" + out
                         + "' -c lowL 5 -c highfreq 2 -c lowcut 3 -c ms 1 https://quelmor.example/plugins/talvo 2>&1";
    ASSERT_EQ (std::system (command.c_str()), 0) << command;
    const auto rendered = readFloatWavSamples (out);

    vst3host::Vst3Plugin vst (*vst3);
    ASSERT_TRUE (vst.prepare (rate, blockSize, 2));
    vst.setParameter (vst3ParameterId ("lowL"), 1.0);
    vst.setParameter (vst3ParameterId ("highfreq"), 2 / 7.0);
    vst.setParameter (vst3ParameterId ("lowcut"), 3 / 7.0);
    vst.setParameter (vst3ParameterId ("ms"), 1.0);
    for (int offset = 0; offset < frames; offset += blockSize)
    {
        float* io[2] = { audio[0].data() + offset, audio[1].data() + offset };
        ASSERT_TRUE (vst.process (io, blockSize));
    }
    ASSERT_EQ (rendered.size(), 2 * (size_t) frames);
    size_t differing = 0;
    for (size_t i = 0; i < (size_t) frames; ++i)
        for (size_t c = 0; c < 2; ++c)
            differing += std::memcmp (&rendered[2 * i + c], &audio[c][i], 4) != 0;
    EXPECT_EQ (differing, 0u);
    EXPECT_NE (audio[0], testSignal (frames)[0]); // the settings change the sound
}

// A port's value counts when it changes: a patch:Set sent after it wins until the
// host moves the port again, and a port held at NaN leaves the parameter alone.
TEST_F (BothFormats, PortChangesAndPatchSetsTakeTurns)
{
    lv2host::Lv2Plugin lv (*lv2, rate, blockSize);
    ASSERT_TRUE (lv.isValid()) << lv.error();
    std::vector<float> l (blockSize), r (blockSize);
    float* io[2] = { l.data(), r.data() };
    const auto block = [&] { ASSERT_TRUE (lv.process (io, blockSize)); };
    const auto blobWith = [&] (float value) {
        lv2host::Lv2Plugin reference (*lv2, rate, blockSize, false);
        reference.setControl ("lowL", value);
        float* refIo[2] = { l.data(), r.data() };
        EXPECT_TRUE (reference.process (refIo, blockSize));
        return reference.getStateBlob();
    };

    lv.setControl ("lowL", 2.0f);
    block();
    EXPECT_EQ (lv.getStateBlob(), blobWith (2.0f));
    lv.setParameter ("lowL", -3.0f); // the port still holds 2
    block();
    block();
    EXPECT_EQ (lv.getStateBlob(), blobWith (-3.0f));
    lv.setControl ("lowL", std::nanf (""));
    block();
    EXPECT_EQ (lv.getStateBlob(), blobWith (-3.0f));
    lv.setControl ("lowL", 4.5f);
    block();
    EXPECT_EQ (lv.getStateBlob(), blobWith (4.5f));
}

// ENGAGE off stays off: the LV2 host keeps its "enabled" port at 1 throughout, and
// the track comes through bit for bit once the fade is over.
TEST_F (BothFormats, EngageOffHoldsWhileTheHostKeepsThePluginEnabled)
{
    lv2host::Lv2Plugin lv (*lv2, rate, blockSize);
    ASSERT_TRUE (lv.isValid()) << lv.error();
    lv.setParameter ("lowL", 5.0f);
    lv.setParameter ("bypass", 1.0f);
    auto audio = testSignal (blocks * blockSize);
    const auto dry = audio;
    for (int b = 0; b < blocks; ++b)
    {
        float* io[2] = { audio[0].data() + b * blockSize, audio[1].data() + b * blockSize };
        ASSERT_TRUE (lv.process (io, blockSize));
    }
    const size_t faded = (size_t) (0.1 * rate);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (audio[(size_t) c].data() + faded, dry[(size_t) c].data() + faded,
                                (audio[(size_t) c].size() - faded) * sizeof (float)),
                   0);
    EXPECT_EQ (lv.latency(), 0.0f);
}

// A new instance tells the host every value with its first block, so the host's
// controls start where the plug-in is.
TEST_F (BothFormats, FirstBlockReportsEveryValue)
{
    lv2host::Lv2Plugin lv (*lv2, rate, blockSize);
    ASSERT_TRUE (lv.isValid());
    std::vector<float> l (blockSize), r (blockSize);
    float* io[2] = { l.data(), r.data() };
    ASSERT_TRUE (lv.process (io, blockSize));
    const auto reported = lv.reportedValues();
    for (const auto& p : lv2->parameters())
    {
        ASSERT_TRUE (reported.count (p.id)) << p.id;
        EXPECT_EQ (reported.at (p.id), (float) p.defaultValue) << p.id;
    }
    ASSERT_TRUE (lv.process (io, blockSize));
    EXPECT_TRUE (lv.reportedValues().empty()); // once, not every block
}

// Changes the plug-in makes itself (its editor, a restored state) reach the host as
// patch:Set messages in plain values.
TEST_F (BothFormats, RestoredValuesAreReportedToTheHost)
{
    std::vector<float> l (blockSize), r (blockSize);
    float* io[2] = { l.data(), r.data() };
    vst3host::Vst3Plugin vst (*vst3);
    ASSERT_TRUE (vst.isValid());
    ASSERT_TRUE (vst.prepare (rate, blockSize, 2));
    vst.setParameter (vst3ParameterId ("lowcut"), 3 / 7.0);
    vst.setParameter (vst3ParameterId ("output"), 0.25);
    ASSERT_TRUE (vst.process (io, blockSize));
    auto blob = vst.getState();
    ASSERT_GT (blob.size(), vst3TrailerBytes);
    blob.resize (blob.size() - vst3TrailerBytes);

    lv2host::Lv2Plugin lv (*lv2, rate, blockSize);
    ASSERT_TRUE (lv.isValid());
    ASSERT_TRUE (lv.setStateBlob (blob));
    ASSERT_TRUE (lv.process (io, blockSize));
    const auto& reported = lv.reportedValues();
    ASSERT_TRUE (reported.count ("lowcut") && reported.count ("output"));
    EXPECT_EQ (reported.at ("lowcut"), 3.0f);
    EXPECT_EQ (reported.at ("output"), -3.0f);
}
