// The LV2 build stores the same state blob as the VST3 module, a state saved through
// one format restores through the other, and a host's session file brings it back.

#include "Lv2Fixture.h"

#include <cmath>
#include <cstring>
#include <functional>

using namespace lv2test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;

struct Setting
{
    const char* id;
    double normalised;
};

const std::vector<Setting> settings { { "lowcut", 5 / 7.0 }, { "lowfreq", 1 / 7.0 }, { "lowL", 0.95 }, { "lowR", 0.05 },
                                      { "highL", 0.3 },      { "highR", 0.65 },     { "highfreq", 1.0 }, { "highcut", 6 / 7.0 },
                                      { "link", 0.0 },       { "ms", 1.0 },         { "output", 0.125 }, { "bypass", 1.0 } };

void processOneBlock (const std::function<bool (float* const*, int)>& process)
{
    std::vector<float> l (blockSize, 0.1f), r (blockSize, -0.1f);
    float* io[2] = { l.data(), r.data() };
    EXPECT_TRUE (process (io, blockSize));
}

// The plug-in's own blob, without the VST3 framework's trailer.
std::vector<char> vst3Blob (vst3host::Vst3Plugin& vst)
{
    auto state = vst.getState();
    EXPECT_GT (state.size(), vst3TrailerBytes);
    state.resize (state.size() - std::min (state.size(), vst3TrailerBytes));
    return state;
}
} // namespace

class Lv2State : public BothFormats
{
protected:
    std::vector<char> configuredVst3Blob()
    {
        vst3host::Vst3Plugin vst (*vst3);
        EXPECT_TRUE (vst.prepare (rate, blockSize, 2));
        for (const auto& s : settings)
            vst.setParameter (vst3ParameterId (s.id), s.normalised);
        processOneBlock ([&] (float* const* io, int n) { return vst.process (io, n); });
        return vst3Blob (vst);
    }

    void configure (lv2host::Lv2Plugin& lv)
    {
        for (const auto& s : settings)
            lv.setParameter (s.id, plainValue (s.id, s.normalised));
        processOneBlock ([&] (float* const* io, int n) { return lv.process (io, n); });
    }
};

TEST_F (Lv2State, BothFormatsStoreTheSameBlob)
{
    lv2host::Lv2Plugin fresh (*lv2, rate, blockSize);
    vst3host::Vst3Plugin freshVst (*vst3);
    ASSERT_TRUE (fresh.isValid());
    EXPECT_EQ (fresh.getStateBlob(), vst3Blob (freshVst));

    lv2host::Lv2Plugin lv (*lv2, rate, blockSize);
    configure (lv);
    const auto blob = lv.getStateBlob();
    EXPECT_EQ (blob, configuredVst3Blob());
    EXPECT_NE (blob, fresh.getStateBlob());
}

TEST_F (Lv2State, SavedThroughOneFormatRestoresThroughTheOther)
{
    const auto fromVst3 = configuredVst3Blob();
    lv2host::Lv2Plugin lv (*lv2, rate, blockSize);
    ASSERT_TRUE (lv.setStateBlob (fromVst3));
    EXPECT_EQ (lv.getStateBlob(), fromVst3);

    lv2host::Lv2Plugin source (*lv2, rate, blockSize);
    configure (source);
    const auto fromLv2 = source.getStateBlob();
    vst3host::Vst3Plugin vst (*vst3);
    ASSERT_TRUE (vst.setState (fromLv2));
    EXPECT_EQ (vst3Blob (vst), fromLv2);
    for (const auto& s : settings)
        EXPECT_NEAR (vst.getController()->getParamNormalized (vst3ParameterId (s.id)), s.normalised, 1e-6) << s.id;
}

// The host's path: lilv writes the session's state as Turtle and restores it into a
// new instance, which then sounds like the one that was saved.
TEST_F (Lv2State, SessionStateRestoresSettingsAndSound)
{
    lv2host::Lv2Plugin saved (*lv2, rate, blockSize);
    configure (saved);
    saved.setParameter ("bypass", 0.0f);
    processOneBlock ([&] (float* const* io, int n) { return saved.process (io, n); });
    const auto turtle = saved.saveStateTurtle();
    ASSERT_NE (turtle.find ("https://quelmor.example/plugins/talvo:StateString"), std::string::npos) << turtle;

    lv2host::Lv2Plugin restored (*lv2, rate, blockSize);
    ASSERT_TRUE (restored.restoreStateTurtle (turtle));
    EXPECT_EQ (restored.getStateBlob(), saved.getStateBlob());

    // Both settle on the same settings, then must produce the same samples.
    for (int b = 0; b < 100; ++b)
    {
        processOneBlock ([&] (float* const* io, int n) { return saved.process (io, n); });
        processOneBlock ([&] (float* const* io, int n) { return restored.process (io, n); });
    }
    std::vector<float> a (blockSize), b (blockSize);
    for (int i = 0; i < blockSize; ++i)
        a[(size_t) i] = b[(size_t) i] = (float) std::sin (0.05 * i);
    std::vector<float> a2 = a, b2 = b;
    float* ioA[2] = { a.data(), a2.data() };
    float* ioB[2] = { b.data(), b2.data() };
    ASSERT_TRUE (saved.process (ioA, blockSize));
    ASSERT_TRUE (restored.process (ioB, blockSize));
    EXPECT_EQ (a, b);
    EXPECT_EQ (a2, b2);
}

// A session saved by the bundle before its parameters were control ports: the state,
// and port values for "enabled" and "freeWheeling" only. The new ports sit at their
// defaults when lilv restores it; the restored settings must stay.
const char* const sessionBeforeControlPorts = R"(@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<urn:talvo:session-state>
	a pset:Preset ;
	lv2:appliesTo <https://quelmor.example/plugins/talvo> ;
	lv2:port [
		lv2:symbol "enabled" ;
		pset:value 1.0
	] , [
		lv2:symbol "freeWheeling" ;
		pset:value 0.0
	] ;
	state:state [
		<https://quelmor.example/plugins/talvo:StateString> "463.VMjLgXb....O+fWarAhckI2bo8la8HRLt.iHfTlai8FYo41Y8HRUTYTK3HxO9.BOTEDSV8TQSMUPIAhckI2bo8la8HRLh3COPEjTA0DHoQVOhHVdvE1byIBH1EFa0UVOhDiKvHxK9vCTAIUPMARZj0iHnk1YnwjHfXWXrUWY8HBLt.iHu3COPEjTA0DHoQVOhfVZmglTh.hcgwVck0iHsHiK0HxK9vCTAIUPMARZj0iHnk1YnMVczIBH1EFa0UVOh.iKvHxK9vCTAIUPMARZj0iHnk1YnYlbkEmHfXWXrUWY8HRMt.iHu3COPEjTA0DHoQVOhvVZtslHfXWXrUWY8HBLt.iHu3COPEjTA0DHoQVOhv1a2wjHfXWXrUWY8HBMtTiHu3COPEjTA0DHoQVOhv1a2IkHfXWXrUWY8HBLt.iHu3COPEjTA0DHoQVOhv1a2MVczIBH1EFa0UVOhLiKvHxK9vCTAIUPMARZj0iHr81clIWYwIBH1EFa0UVOhLiKvHxK9vCTAIUPMARZj0iHsMmHfXWXrUWY8HBLt.iHu3COPEjTA0DHoQVOh7VczAWczIBH1EFa0UVOhzxLt.iHu3COuPUPLY0SEM0TAkjO.."
	] .)";

TEST_F (Lv2State, SessionSavedBeforeTheControlPortsRestoresItsSettings)
{
    // What that session was saved with, set here through the ports.
    const std::vector<std::pair<const char*, float>> saved { { "lowcut", 3 }, { "lowL", 4.5f }, { "highfreq", 5 }, { "link", 0 },
                                                             { "highR", -2.5f }, { "output", -3 }, { "bypass", 1 } };
    lv2host::Lv2Plugin reference (*lv2, rate, blockSize, false);
    for (const auto& [id, value] : saved)
        ASSERT_TRUE (reference.setControl (id, value));
    processOneBlock ([&] (float* const* io, int n) { return reference.process (io, n); });

    lv2host::Lv2Plugin restored (*lv2, rate, blockSize);
    ASSERT_TRUE (restored.restoreStateTurtle (sessionBeforeControlPorts));
    processOneBlock ([&] (float* const* io, int n) { return restored.process (io, n); });
    EXPECT_EQ (restored.getStateBlob(), reference.getStateBlob());
    EXPECT_EQ (restored.controlValue ("lowL"), 0.0f); // the port was left at its default

    // A port moved after the restore counts.
    restored.setControl ("lowL", -1.0f);
    reference.setControl ("lowL", -1.0f);
    processOneBlock ([&] (float* const* io, int n) { return restored.process (io, n); });
    processOneBlock ([&] (float* const* io, int n) { return reference.process (io, n); });
    EXPECT_EQ (restored.getStateBlob(), reference.getStateBlob());
}

// A session saved before the plug-in ran a block with its ports' values (a host that
// saves while the plug-in is deactivated, or right after setting the ports): the
// ports hold the settings, the state still the defaults. The ports win.
TEST_F (Lv2State, PortsAheadOfTheSavedStateWin)
{
    lv2host::Lv2Plugin saved (*lv2, rate, blockSize, false);
    saved.setControl ("lowL", 4.5f);
    saved.setControl ("output", -6.0f);
    const auto turtle = saved.saveStateTurtle();

    lv2host::Lv2Plugin reference (*lv2, rate, blockSize, false);
    reference.setControl ("lowL", 4.5f);
    reference.setControl ("output", -6.0f);
    processOneBlock ([&] (float* const* io, int n) { return reference.process (io, n); });

    lv2host::Lv2Plugin restored (*lv2, rate, blockSize);
    ASSERT_TRUE (restored.restoreStateTurtle (turtle));
    EXPECT_EQ (restored.controlValue ("lowL"), 4.5f);
    processOneBlock ([&] (float* const* io, int n) { return restored.process (io, n); });
    EXPECT_EQ (restored.getStateBlob(), reference.getStateBlob());
}

// What a damaged session can hand to the state interface: each is refused or read
// safely, and the instance keeps its settings.
TEST_F (Lv2State, DamagedStatePropertiesKeepTheCurrentSettings)
{
    const std::string key = "https://quelmor.example/plugins/talvo:StateString";
    const std::string stringType = "http://lv2plug.in/ns/ext/atom#String";
    auto text = [] (const std::string& s) { return std::vector<char> (s.c_str(), s.c_str() + s.size() + 1); };
    struct Case
    {
        const char* name;
        std::map<std::string, lv2host::StateProperty> properties;
    };
    const std::vector<Case> cases {
        { "no property", {} },
        { "empty text", { { key, { stringType, text ("") } } } },
        { "no dot", { { key, { stringType, text ("ABCDEF") } } } },
        { "zero bytes", { { key, { stringType, text ("0.") } } } },
        { "negative size", { { key, { stringType, text ("-1.ABCD") } } } },
        { "size beyond memory", { { key, { stringType, text ("18446744073709551615.AB") } } } },
        { "size far beyond the data", { { key, { stringType, text ("200000000.VC2") } } } },
        { "bytes that are not text", { { key, { stringType, { '1', '2', '.', '\xff', '\xfe', '\x80', 'A', '\0' } } } } },
        { "no terminating zero", { { key, { stringType, { '4', '.', 'A', 'B', 'C' } } } } },
        { "not a string", { { key, { "http://lv2plug.in/ns/ext/atom#Int", { 1, 0, 0, 0 } } } } },
        { "a program number", { { "https://quelmor.example/plugins/talvo:Program", { "http://lv2plug.in/ns/ext/atom#Int", { 7, 0, 0, 0 } } } } },
    };

    lv2host::Lv2Plugin lv (*lv2, rate, blockSize);
    configure (lv);
    const auto before = lv.getStateBlob();
    ASSERT_FALSE (before.empty());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        lv.restoreProperties (c.properties);
        processOneBlock ([&] (float* const* io, int n) { return lv.process (io, n); });
        EXPECT_EQ (lv.getStateBlob(), before);
    }
}
