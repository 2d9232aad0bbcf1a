#pragma once

// The built LV2 bundle loaded through lilv, and the built VST3 module beside it for
// comparing the two formats. Parameters are addressed by their string IDs; values
// are given normalised (0 … 1), as the VST3 side takes them, and turned into the
// plain values an LV2 host sends with the ranges the bundle describes.

#include "Lv2Plugin.h"
#include "Vst3Module.h"
#include "Vst3Plugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lv2test
{
using vst3host::vst3ParameterId;

class BothFormats : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        lv2 = std::make_unique<lv2host::Lv2Bundle> (TALVO_BUILT_LV2_BUNDLE);
        vst3 = std::make_unique<vst3host::Vst3Module> (TALVO_BUILT_BUNDLE);
    }
    static void TearDownTestSuite()
    {
        lv2.reset();
        vst3.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE (lv2->isLoaded()) << lv2->error();
        ASSERT_TRUE (vst3->isLoaded()) << vst3->error();
    }

    // The plain value an LV2 host sends for a normalised value.
    static float plainValue (const std::string& id, double normalised)
    {
        const auto p = lv2->findParameter (id);
        EXPECT_TRUE (p.has_value()) << id;
        return p ? (float) (p->minimum + normalised * (p->maximum - p->minimum)) : 0.0f;
    }

    static std::unique_ptr<lv2host::Lv2Bundle> lv2;
    static std::unique_ptr<vst3host::Vst3Module> vst3;
};

// The VST3 host's copy of the state ends with the framework's 31-byte private-data
// trailer; the plug-in's own blob is what comes before it.
constexpr size_t vst3TrailerBytes = 31;
} // namespace lv2test
