// The filter between the framework's controller and the host's component handler:
// edits the controller makes while the host's own values are delivered are held back,
// every other edit and call reaches the host. Driven with a real processor, whose
// parameter listener stands in for the framework's controller.

#include "HandlerFilter.h"
#include "HostObjects.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Steinberg;

namespace
{
// Sends every change it hears of to the host as the framework's controller does.
struct EditingListener final : juce::AudioProcessorParameter::Listener
{
    explicit EditingListener (Vst::IComponentHandler& h) : handler (h) {}
    void parameterValueChanged (int index, float value) override
    {
        handler.beginEdit ((Vst::ParamID) index);
        handler.performEdit ((Vst::ParamID) index, value);
        handler.endEdit ((Vst::ParamID) index);
    }
    void parameterGestureChanged (int, bool) override {}
    Vst::IComponentHandler& handler;
};

TEST (HandlerFilter, HoldsBackOnlyTheEchoOfHostValues)
{
    TalvoProcessor processor;
    vst3host::ComponentHandler host;
    auto* filter = new talvo::vst3::HandlerFilter (host);
    EditingListener listener (*filter);
    auto* lowL = processor.apvts.getParameter (ParamIds::lowL);
    lowL->addListener (&listener);

    // The host's value, set on the audio thread and delivered on the message thread.
    ASSERT_TRUE (processor.hostParameters().set (2, 0.9f));
    processor.hostParameters().deliverPending();
    EXPECT_TRUE (host.events.empty());
    EXPECT_EQ (lowL->getValue(), 0.9f);

    // The editor's change: a user edit, as before.
    lowL->setValueNotifyingHost (0.3f);
    ASSERT_EQ (host.events.size(), 3u);
    EXPECT_EQ (host.events[1].kind, vst3host::ComponentHandler::Event::edit);
    EXPECT_FLOAT_EQ ((float) host.events[1].value, 0.3f);

    // Everything else goes through, the handler's other interfaces included.
    EXPECT_EQ (filter->restartComponent (Vst::kLatencyChanged), kResultOk);
    EXPECT_EQ (host.restarts.size(), 1u);
    Vst::IComponentHandler* asked = nullptr;
    EXPECT_EQ (filter->queryInterface (Vst::IComponentHandler::iid, (void**) &asked), kResultOk);
    EXPECT_EQ (asked, static_cast<Vst::IComponentHandler*> (filter));
    asked->release();

    lowL->removeListener (&listener);
    filter->release();
}

// While the host restores a state, only the request to re-read the values is dropped.
TEST (HandlerFilter, RestartsDuringAHostsRestore)
{
    struct Case
    {
        bool restoring;
        int32 asked, reachesHost; // 0: the host is not called
    };
    const Case cases[] {
        { false, Vst::kParamValuesChanged, Vst::kParamValuesChanged },
        { true, Vst::kParamValuesChanged, 0 },
        { true, Vst::kParamValuesChanged | Vst::kLatencyChanged, Vst::kLatencyChanged },
        { true, Vst::kIoChanged, Vst::kIoChanged },
    };
    for (const auto& c : cases)
    {
        vst3host::ComponentHandler host;
        auto* filter = new talvo::vst3::HandlerFilter (host);
        {
            std::optional<talvo::vst3::HandlerFilter::HostRestoring> restoring;
            if (c.restoring)
                restoring.emplace();
            EXPECT_EQ (filter->restartComponent (c.asked), kResultOk);
        }
        EXPECT_EQ (host.restarts, c.reachesHost == 0 ? std::vector<int32> {} : std::vector<int32> { c.reachesHost })
            << "asked " << c.asked << (c.restoring ? " while restoring" : "");
        filter->release();
    }
    EXPECT_FALSE (talvo::vst3::HandlerFilter::HostRestoring::active());
}
} // namespace
