// What a VST3 host sees of the built bundle, through the VST3 interfaces only.

#include "Vst3Module.h"
#include "Vst3Plugin.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace Steinberg;

namespace
{
// The module is loaded once for the whole suite, while googletest builds a new fixture for each
// test, so a parameter changed in one test can't reach the next. Each plugin goes with its fixture
// object, before TearDownTestSuite() releases the module it came from.
class HostView : public testing::Test
{
protected:
    static void SetUpTestSuite() { module = std::make_unique<vst3host::Vst3Module> (TALVO_BUILT_BUNDLE); }
    static void TearDownTestSuite() { module.reset(); }

    void SetUp() override
    {
        // A fatal failure here keeps googletest from running the test body, so the tests use
        // module and plugin without checking them again.
        ASSERT_TRUE (module->isLoaded()) << module->error();
        plugin = std::make_unique<vst3host::Vst3Plugin> (*module);
        ASSERT_TRUE (plugin->isValid()) << plugin->error();
    }

    static std::unique_ptr<vst3host::Vst3Module> module;
    std::unique_ptr<vst3host::Vst3Plugin> plugin;
};
std::unique_ptr<vst3host::Vst3Module> HostView::module;

// Packs the first character into the highest byte: "Qlmr" gives 0x516C6D72. The cast to uint8
// keeps a negative char from sign-extending over the other bytes. The string must have at least
// four characters.
constexpr uint32 fourCC (const char* c)
{
    return (uint32 (uint8 (c[0])) << 24) | (uint32 (uint8 (c[1])) << 16) | (uint32 (uint8 (c[2])) << 8) | uint32 (uint8 (c[3]));
}

std::string hexBytes (const TUID id)
{
    // The array parameter is really a pointer, so the loop takes its length from the type TUID and
    // not from id.
    std::string text;
    for (size_t i = 0; i < sizeof (TUID); ++i)
    {
        // Holds exactly a space, two hex digits and the terminating zero. Without the uint8 cast
        // below, a byte such as 0xAB could widen to FFFFFFAB and be cut off.
        char byte[4];
        std::snprintf (byte, sizeof byte, " %02X", (unsigned) (uint8) id[i]);
        text += byte;
    }
    return text.substr (1);
}

TEST_F (HostView, FactoryAndClasses)
{
    auto* factory = module->getFactory();
    PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Quelmor");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);
    ASSERT_EQ (factory->countClasses(), 2);

    // A successful queryInterface() hands over a reference, which the release() calls at the end
    // of the test give back.
    IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (factory->queryInterface (IPluginFactory2::iid, (void**) &factory2), kResultOk);
    IPluginFactory3* factory3 = nullptr;
    ASSERT_EQ (factory->queryInterface (IPluginFactory3::iid, (void**) &factory3), kResultOk);

    const char* categories[] = { "Audio Module Class", "Component Controller Class" };
    // The two class IDs differ only in this second word; the first, third and fourth are the same
    // for both.
    const uint32 secondWords[] = { 0x9182FAEB, 0x1234ABCD };
#if defined(_WIN32)
    // 0xABCDEF01 is stored as 01 EF CD AB, and 0x9182FAEB as 82 91 EB FA, each half swapped by
    // itself. The last eight bytes match the other platforms.
    const std::string expectedBytes[] = { "01 EF CD AB 82 91 EB FA 51 6C 6D 72 54 6C 76 6F",
                                          "01 EF CD AB 34 12 CD AB 51 6C 6D 72 54 6C 76 6F" };
#else
    const std::string expectedBytes[] = { "AB CD EF 01 91 82 FA EB 51 6C 6D 72 54 6C 76 6F",
                                          "AB CD EF 01 12 34 AB CD 51 6C 6D 72 54 6C 76 6F" };
#endif
    for (int32 i = 0; i < 2; ++i)
    {
        PClassInfo2 c {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &c), kResultOk);
        EXPECT_STREQ (c.category, categories[i]);
        EXPECT_STREQ (c.name, "Talvo");
        EXPECT_STREQ (c.subCategories, "Fx|EQ");
        EXPECT_STREQ (c.vendor, "Quelmor");
        EXPECT_STREQ (c.version, TALVO_VERSION);
        EXPECT_STREQ (c.sdkVersion, "VST 3.7.2"); // the SDK that ships with the framework
        EXPECT_EQ (c.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (c.classFlags, 0u);

        // The 16 bytes as a host receives them: on Windows the COM layout (first word and
        // the halves of the second little-endian), elsewhere every word big-endian.
        EXPECT_EQ (hexBytes (c.cid), expectedBytes[i]) << c.category;

        // fromTUID() undoes the platform's byte layout, so these four words are the same
        // everywhere, unlike the raw bytes above.
        const FUID id = FUID::fromTUID (c.cid);
        EXPECT_EQ (id.getLong1(), 0xABCDEF01u);
        EXPECT_EQ (id.getLong2(), secondWords[i]);
        EXPECT_EQ (id.getLong3(), fourCC ("Qlmr"));
        EXPECT_EQ (id.getLong4(), fourCC ("Tlvo"));

        PClassInfoW w {};
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &w), kResultOk);
        EXPECT_EQ (vst3host::toUtf8 (w.name), "Talvo");
        EXPECT_EQ (vst3host::toUtf8 (w.vendor), "Quelmor");
        EXPECT_EQ (vst3host::toUtf8 (w.version), TALVO_VERSION);
    }

    // A host creates the controller from the class ID that the component names, so it must be the
    // factory's second class.
    PClassInfo controllerClass {};
    factory->getClassInfo (1, &controllerClass);
    TUID named {};
    ASSERT_EQ (plugin->getComponent()->getControllerClassId (named), kResultOk);
    EXPECT_EQ (std::memcmp (named, controllerClass.cid, sizeof (TUID)), 0);

    factory2->release();
    factory3->release();
}

TEST_F (HostView, ParametersInOrder)
{
    // The levels are continuous float parameters to the framework, which publishes them with
    // step count 0; their texts and the processing keep them on the 0.5 dB grid.
    struct Expected { uint32 id; const char* title; const char* units; int steps; double defaultValue; };
    // The order of the rows is part of the check. A step count of 7 means eight positions at k /
    // 7, so a default of 3.0 / 7.0 is position 3, counted from 0. A level's 0.5 is the middle of
    // its range, 0 dB.
    const Expected expected[] = {
        { 1050619502, "Low Cut", "", 7, 0.0 },       { 357035980, "Low Shelf", "", 7, 3.0 / 7.0 },
        { 3327864, "Low Level L/M", "dB", 0, 0.5 }, { 3327870, "Low Level R/S", "dB", 0, 0.5 },
        { 99276522, "High Level L/M", "dB", 0, 0.5 }, { 99276528, "High Level R/S", "dB", 0, 0.5 },
        { 462770970, "High Shelf", "", 7, 2.0 / 7.0 }, { 915482976, "High Cut", "", 7, 0.0 },
        { 3321850, "Link", "", 1, 1.0 },              { 3494, "M/S", "", 1, 0.0 },
        { 1141971201, "Output", "dB", 0, 0.5 },      { 773352680, "Bypass", "", 1, 0.0 },
    };
    const auto parameters = plugin->parameters();
    ASSERT_EQ (parameters.size(), 12u);
    for (size_t i = 0; i < 12; ++i)
    {
        const auto& p = parameters[i];
        EXPECT_EQ (p.id, expected[i].id) << expected[i].title;
        EXPECT_EQ (p.title, expected[i].title);
        EXPECT_EQ (p.units, expected[i].units) << p.title;
        EXPECT_EQ (p.stepCount, expected[i].steps) << p.title;
        EXPECT_NEAR (p.defaultNormalised, expected[i].defaultValue, 1e-6) << p.title;
        EXPECT_TRUE (p.flags & Vst::ParameterInfo::kCanAutomate) << p.title;
        // Only the last parameter, Bypass, may carry the bypass flag.
        EXPECT_EQ ((p.flags & Vst::ParameterInfo::kIsBypass) != 0, i == 11) << p.title;
        EXPECT_FALSE (p.flags & Vst::ParameterInfo::kIsProgramChange) << p.title;
    }
}

TEST_F (HostView, ValueTexts)
{
    // U+2212, the true minus sign, in UTF-8. It is a string of its own because a digit written
    // straight after \x92 would be read as part of the hex escape.
    const std::string minus = "\xE2\x88\x92";
    struct Case { uint32 id; double normalised; std::string text; };
    // The levels run linearly from -5 to +5 dB, so 0.75 is -5 + 0.75 * 10 = +2.5; the output runs
    // from -6 to +6 dB. Decimals are written with a comma.
    const Case toText[] = {
        { 3327864, 0.75, "+2,5 dB" }, { 3327864, 0.25, minus + "2,5 dB" }, { 3327864, 0.5, "0 dB" },
        { 1141971201, 0.0, minus + "6 dB" }, { 1141971201, 1.0, "+6 dB" },
        { 357035980, 3.0 / 7.0, "116 Hz" }, { 462770970, 1.0 / 7.0, "7,1 kHz" }, { 462770970, 0.0, "18 kHz" },
        { 915482976, 0.0, "OUT" }, { 915482976, 4.0 / 7.0, "12,6 kHz" }, { 1050619502, 1.0, "54 Hz" },
    };
    for (const auto& c : toText)
        EXPECT_EQ (plugin->valueText (c.id, c.normalised), c.text) << c.id << " at " << c.normalised;

    // Typed text may leave out the unit and the plus sign, and may use either minus. Values go to
    // the 0.5 dB grid and stop at the range's end: "1,26" becomes 1.5 dB, (1.5 + 5) / 10 = 0.65,
    // and "9" becomes 1.0.
    const Case fromText[] = {
        { 3327864, 0.75, "+2,5 dB" }, { 3327864, 0.2, minus + "3" }, { 3327864, 0.2, "-3" }, { 3327864, 0.65, "1,26" },
        { 3327864, 1.0, "9" }, { 1141971201, 1.0, "9" }, { 1141971201, 0.25, minus + "3 dB" },
    };
    for (const auto& c : fromText)
    {
        // Starts outside 0 … 1, so a call that reports success without writing a value still fails
        // the comparison.
        double value = -1;
        ASSERT_TRUE (plugin->valueFromText (c.id, c.text, value)) << c.text;
        EXPECT_NEAR (value, c.normalised, 1e-6) << c.text;
    }
}

TEST_F (HostView, BusArrangements)
{
    auto* processor = plugin->getProcessor();
    struct Case { Vst::SpeakerArrangement in, out; bool accepted; };
    const Case cases[] = {
        { Vst::SpeakerArr::kMono, Vst::SpeakerArr::kMono, true },
        { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo, true },
        { Vst::SpeakerArr::kMono, Vst::SpeakerArr::kStereo, false },
        { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kMono, false },
        { Vst::SpeakerArr::k51, Vst::SpeakerArr::k51, false },
    };
    for (const auto& c : cases)
    {
        // setBusArrangements() takes pointers to non-const arrangements, so it is given copies of
        // the const table's entries.
        auto in = c.in, out = c.out;
        EXPECT_EQ (processor->setBusArrangements (&in, 1, &out, 1) == kResultTrue, c.accepted) << c.in << " -> " << c.out;
    }

    auto* component = plugin->getComponent();
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kInput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kOutput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 0);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 0);
    Vst::BusInfo bus {};
    component->getBusInfo (Vst::kAudio, Vst::kInput, 0, bus);
    EXPECT_EQ (vst3host::toUtf8 (bus.name), "Input");
    component->getBusInfo (Vst::kAudio, Vst::kOutput, 0, bus);
    EXPECT_EQ (vst3host::toUtf8 (bus.name), "Output");
    // The last accepted request was stereo. The refused ones after it, stereo to mono among them,
    // must not have changed the output bus.
    EXPECT_EQ (bus.channelCount, 2);

    EXPECT_EQ (processor->canProcessSampleSize (Vst::kSample32), kResultTrue);
    EXPECT_NE (processor->canProcessSampleSize (Vst::kSample64), kResultTrue);
}

TEST_F (HostView, TailAndLatency)
{
    // The tail is a quarter of a second: 44100 / 4 = 11025 and 48000 / 4 = 12000. Preparing the
    // same instance twice checks that it follows a change of rate.
    const std::pair<double, uint32> cases[] = { { 44100.0, 11025 }, { 48000.0, 12000 } };
    for (const auto& [rate, tail] : cases)
    {
        ASSERT_TRUE (plugin->prepare (rate, 512, 2));
        EXPECT_EQ (plugin->getProcessor()->getTailSamples(), tail) << rate;
        EXPECT_EQ (plugin->getProcessor()->getLatencySamples(), 0u) << rate;
    }
}

TEST_F (HostView, StateOfANewInstance)
{
    const auto state = plugin->getState();
    // The blob has 9 bytes besides its text: four of magic, four of length and a terminating zero.
    // The framework's 31 bytes follow it. Checking the size first keeps the unsigned subtractions
    // below from wrapping.
    ASSERT_GT (state.size(), 9u + 31u);
    EXPECT_EQ (std::string (state.data(), 4), "VC2!");

    const size_t blobSize = state.size() - 31;
    uint32 length = 0;
    std::memcpy (&length, state.data() + 4, 4);
    // The stored length counts the text alone, without the header or the terminating zero.
    EXPECT_EQ (length, blobSize - 9);
    EXPECT_EQ (state[blobSize - 1], 0);

    const std::string trailer (state.data() + blobSize, 31);
    // Sixteen zero bytes and fifteen letters make up the 31. The zeros are built by count, since a
    // literal would end at the first one.
    EXPECT_EQ (trailer, std::string (16, '\0') + "JUCEPrivateData");
}

TEST_F (HostView, StateRoundTripRestoresAllTwelve)
{
    const auto parameters = plugin->parameters();
    const auto saved = plugin->getState();
    std::vector<double> before;
    for (const auto& p : parameters)
        before.push_back (plugin->getController()->getParamNormalized (p.id));

    // Sends each parameter to the end farther from its current value, so all of them move by at
    // least half their range: 0.5 goes to 1.0, and Link's 1.0 to 0.0.
    for (size_t i = 0; i < parameters.size(); ++i)
        plugin->getController()->setParamNormalized (parameters[i].id, before[i] > 0.5 ? 0.0 : 1.0);
    const auto changedState = plugin->getState();
    // Without a real difference here, a setState() that did nothing would pass the checks below.
    // No block is processed in between, so getState() must already see the controller's changes.
    ASSERT_NE (changedState, saved);

    ASSERT_TRUE (plugin->setState (saved));
    for (size_t i = 0; i < parameters.size(); ++i)
        EXPECT_NEAR (plugin->getController()->getParamNormalized (parameters[i].id), before[i], 1e-6) << parameters[i].title;
    EXPECT_EQ (plugin->getState(), saved);
}

TEST_F (HostView, ProcessesAudioThroughTheInterfaces)
{
    ASSERT_TRUE (plugin->prepare (48000.0, 256, 2));
    std::vector<float> left (256), right (256);
    // The channels differ in level, frequency and phase, so swapped or mixed channels would show.
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 0.5f * std::sin ((float) i * 0.05f);
        right[i] = 0.25f * std::cos ((float) i * 0.11f);
    }
    // Processing is in place and overwrites left and right, so the input is kept for comparison.
    const auto dryLeft = left, dryRight = right;
    float* io[] = { left.data(), right.data() };

    // Neutral defaults: bit for bit.
    ASSERT_TRUE (plugin->process (io, 256));
    EXPECT_EQ (left, dryLeft);
    EXPECT_EQ (right, dryRight);

    // Output at +6 dB: every sample doubled, once the snap of the first block has passed.
    plugin->setParameter (1141971201, 1.0);
    // 100 blocks of 256 samples are about 0.53 s at 48 kHz, time for the gain to settle; only the
    // last block is compared. The dry signal is put back each time, or the gain would compound
    // from block to block.
    for (int block = 0; block < 100; ++block)
    {
        left = dryLeft;
        right = dryRight;
        ASSERT_TRUE (plugin->process (io, 256));
    }
    // 6 dB is a factor of 10^(6 / 20) = 1.99526, slightly under two. ASSERT stops at the first
    // wrong sample instead of reporting up to 256.
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_NEAR (left[i], dryLeft[i] * 1.99526f, 1e-5f) << i;
}
} // namespace
