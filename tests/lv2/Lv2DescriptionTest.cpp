// What an LV2 host reads from the built bundle through lilv, before any audio flows.

#include "Lv2Fixture.h"

#include <cmath>
#include <filesystem>

using namespace lv2test;

namespace
{
// One row of the reference table, in plain values. Two expectations are derived from a row instead
// of stored in it: a row with scale labels must be an enumeration of integers, and a row whose
// maximum is 1 must be a toggle.
struct ExpectedParameter
{
    const char* id;
    const char* label;
    double minimum, maximum, defaultValue;
    // The unit's full URI, compared as text; empty where the parameter must have no unit.
    const char* unit;
    std::vector<const char*> scaleLabels; // value i is the label's index
};

// The order of the rows counts: the port test expects the parameters' control ports in exactly
// this order, so a parameter added or moved in the plug-in needs the same change here.
const ExpectedParameter expectedParameters[] = {
    { "lowcut", "Low Cut", 0, 7, 0, "", { "OUT", "12 Hz", "18 Hz", "24 Hz", "30 Hz", "36 Hz", "43 Hz", "54 Hz" } },
    { "lowfreq", "Low Shelf", 0, 7, 3, "", { "74 Hz", "84 Hz", "98 Hz", "116 Hz", "131 Hz", "166 Hz", "230 Hz", "361 Hz" } },
    { "lowL", "Low Level L/M", -5, 5, 0, "http://lv2plug.in/ns/extensions/units#db", {} },
    { "lowR", "Low Level R/S", -5, 5, 0, "http://lv2plug.in/ns/extensions/units#db", {} },
    { "highL", "High Level L/M", -5, 5, 0, "http://lv2plug.in/ns/extensions/units#db", {} },
    { "highR", "High Level R/S", -5, 5, 0, "http://lv2plug.in/ns/extensions/units#db", {} },
    { "highfreq", "High Shelf", 0, 7, 2, "", { "18 kHz", "7,1 kHz", "4,8 kHz", "3,4 kHz", "2,5 kHz", "2,1 kHz", "1,8 kHz", "1,6 kHz" } },
    { "highcut", "High Cut", 0, 7, 0, "", { "OUT", "70 kHz", "28 kHz", "18 kHz", "12,6 kHz", "11,1 kHz", "9 kHz", "7,5 kHz" } },
    { "link", "Link", 0, 1, 1, "", { "Off", "On" } },
    { "ms", "M/S", 0, 1, 0, "", { "Off", "On" } },
    { "output", "Output", -6, 6, 0, "http://lv2plug.in/ns/extensions/units#db", {} },
    { "bypass", "Bypass", 0, 1, 0, "", { "Off", "On" } },
};
} // namespace

TEST_F (BothFormats, BundleIdentity)
{
    EXPECT_EQ (lv2->uri(), "https://quelmor.example/plugins/talvo");
    EXPECT_EQ (lv2->name(), "Talvo");
    EXPECT_TRUE (lv2->verify());
    EXPECT_TRUE (lv2->hasClass ("http://lv2plug.in/ns/lv2core#EQPlugin"));
    const std::filesystem::path bundle (lv2->bundlePath());
    // The bundle path ends in a slash, so parent_path() only drops that slash and filename() then
    // gives the bundle's folder itself.
    EXPECT_EQ (bundle.parent_path().filename(), "Talvo.lv2");
    EXPECT_TRUE (std::filesystem::exists (bundle / "Talvo.so"));
}

TEST_F (BothFormats, PortsAreStereoAudioTheControlSequencesAndOnePerParameter)
{
    struct Expected
    {
        const char* symbol;
        bool input, audio, control, atom;
    };
    // Rows stand in port index order, since row i is compared with ports[i].
    const Expected expected[] = { { "audio_in_1", true, true, false, false },   { "audio_in_2", true, true, false, false },
                                  { "audio_out_1", false, true, false, false }, { "audio_out_2", false, true, false, false },
                                  { "in", true, false, false, true },           { "out", false, false, false, true },
                                  { "latency", false, false, true, false },     { "freeWheeling", true, false, true, false },
                                  { "enabled", true, false, true, false } };
    const auto ports = lv2->ports();
    // Both tables together must account for every port, 9 + 12 = 21. This has to be an ASSERT
    // because the code below indexes ports without another bounds check.
    ASSERT_EQ (ports.size(), std::size (expected) + std::size (expectedParameters));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        SCOPED_TRACE (expected[i].symbol);
        EXPECT_EQ (ports[i].symbol, expected[i].symbol);
        EXPECT_EQ (ports[i].input, expected[i].input);
        EXPECT_EQ (ports[i].audio, expected[i].audio);
        EXPECT_EQ (ports[i].control, expected[i].control);
        EXPECT_EQ (ports[i].atom, expected[i].atom);
    }
    // Index 8 is the last row of the table above, so a row inserted before it shifts this index
    // too.
    EXPECT_EQ (ports[8].defaultValue, 1.0f); // enabled unless the host bypasses

    // Then the parameters' control ports, in the parameters' order, named by their IDs.
    for (size_t i = 0; i < std::size (expectedParameters); ++i)
    {
        // Parameter ports follow the fixed ones: lowcut is at index 9 and bypass at index 20.
        const auto& port = ports[std::size (expected) + i];
        SCOPED_TRACE (expectedParameters[i].id);
        EXPECT_EQ (port.symbol, expectedParameters[i].id);
        EXPECT_TRUE (port.input && port.control);
    }
}

// Each parameter is a control port and nothing else: a host that shows both control
// ports and patch:writable properties (Ardour, jalv) would otherwise show it twice.
TEST_F (BothFormats, ParametersAreNotAlsoListedAsProperties)
{
    EXPECT_FALSE (lv2->listsPatchProperties());
}

// Ranges, defaults, units and the choice texts a host offers, in plain values: the
// value of each scale point is the one the plug-in reads as that choice.
TEST_F (BothFormats, ParametersAsAHostSeesThem)
{
    const auto parameters = lv2->parameters();
    ASSERT_EQ (parameters.size(), std::size (expectedParameters));
    for (const auto& e : expectedParameters)
    {
        SCOPED_TRACE (e.id);
        // Found by ID, so order plays no part here; with the equal counts asserted above, finding
        // each row's ID also rules out an unexpected extra parameter.
        const auto p = lv2->findParameter (e.id);
        ASSERT_TRUE (p.has_value());
        EXPECT_EQ (p->label, e.label);
        EXPECT_EQ (p->minimum, e.minimum);
        EXPECT_EQ (p->maximum, e.maximum);
        EXPECT_EQ (p->defaultValue, e.defaultValue);
        EXPECT_EQ (p->unit, e.unit);
        EXPECT_EQ (p->enumeration, ! e.scaleLabels.empty());
        // Only link, ms and bypass have a maximum of 1. They carry the labels Off and On as well,
        // so they are toggle, enumeration and integer at once.
        EXPECT_EQ (p->toggled, e.maximum == 1);
        EXPECT_EQ (p->integer, ! e.scaleLabels.empty());
        ASSERT_EQ (p->scalePoints.size(), e.scaleLabels.size());
        for (size_t i = 0; i < e.scaleLabels.size(); ++i)
        {
            // Points must come in ascending order from 0 without gaps: for lowcut, "24 Hz" is
            // point 3 and has the value 3.
            EXPECT_EQ (p->scalePoints[i].value, (double) i);
            EXPECT_EQ (p->scalePoints[i].label, e.scaleLabels[i]);
        }
    }
}

// Both formats publish the same names, defaults and texts.
TEST_F (BothFormats, ParametersMatchTheVst3Module)
{
    vst3host::Vst3Plugin plugin (*vst3);
    ASSERT_TRUE (plugin.isValid()) << plugin.error();
    for (const auto& p : lv2->parameters())
    {
        SCOPED_TRACE (p.id);
        // Without this flag a parameter absent from the VST3 module would pass, as the inner loop
        // would simply skip every entry.
        bool found = false;
        for (const auto& info : plugin.parameters())
        {
            if (info.id != vst3ParameterId (p.id))
                continue;
            found = true;
            EXPECT_EQ (p.label, info.title);
            // Maps the VST3 default from 0..1 to the plain range: for lowfreq 0 + 3/7 * 7 = 3, for
            // lowL -5 + 0.5 * 10 = 0. The tolerance absorbs the rounding of fractions such as 3/7.
            EXPECT_NEAR (p.minimum + info.defaultNormalised * (p.maximum - p.minimum), p.defaultValue, 1e-6);
            // The opposite mapping: point 3 of lowcut is asked for as 3/7, and the VST3 text for
            // it must equal the LV2 label.
            for (const auto& point : p.scalePoints)
                EXPECT_EQ (point.label, plugin.valueText (info.id, (point.value - p.minimum) / (p.maximum - p.minimum)));
        }
        EXPECT_TRUE (found);
    }
}

// A host that knows only the URI finds the bundle on LV2_PATH.
TEST_F (BothFormats, FoundByUriOnTheLv2Path)
{
    // LV2_PATH lists folders that contain bundles, not bundles. The first parent_path() drops the
    // trailing slash, the second climbs out of the bundle. The variable must be set before the
    // lookup by URI below.
    const auto folder = std::filesystem::path (lv2->bundlePath()).parent_path().parent_path();
    ::setenv ("LV2_PATH", folder.c_str(), 1);
    lv2host::Lv2Bundle byUri ("https://quelmor.example/plugins/talvo");
    ASSERT_TRUE (byUri.isLoaded()) << byUri.error();
    // The same path shows that the lookup reached the bundle under test and not another one with
    // the same URI.
    EXPECT_EQ (byUri.bundlePath(), lv2->bundlePath());

    lv2host::Lv2Bundle unknown ("https://quelmor.example/plugins/none");
    EXPECT_FALSE (unknown.isLoaded());
    // The error must name the URI that was asked for, so a failed lookup can be traced.
    EXPECT_NE (unknown.error().find ("https://quelmor.example/plugins/none"), std::string::npos);
}
