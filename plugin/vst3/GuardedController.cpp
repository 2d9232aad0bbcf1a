// The host's edit controller: every call is forwarded to the framework's controller,
// checked at the boundary for what the framework takes on trust:
//
// - out-of-range indices and unknown parameter IDs: the framework's parameter list is a
//   std::vector read with at(), whose exception would unwind into the host. They are
//   answered with kInvalidArgument, and no exception of any kind leaves the module.
// - a NaN value from the host through setParamNormalized: the framework would store it.
//   It leaves the parameter as it was.
// - the host's component handler: values the host set in process() reach the framework's
//   controller later, as if the plug-in had changed them, and would go back to the host
//   as edits. The controller gets the handler behind a filter (HandlerFilter.h), which
//   also keeps the framework from calling restartComponent back into a host that is
//   restoring a state through setComponentState or setState.

#include "Forwarding.h"
#include "GuardedObjects.h"
#include "GuardedView.h"
#include "HandlerFilter.h"

#include <algorithm>
#include <cmath>

namespace talvo::vst3
{
namespace
{
class GuardedController final : public Vst::IEditController,
                                public Vst::IEditController2,
                                public ConnectionForwarding,
                                public Vst::IMidiMapping,
                                public UnitInfoForwarding,
                                public Vst::ChannelContext::IInfoListener
{
public:
    explicit GuardedController (FUnknown& framework)
        : ConnectionForwarding (framework),
          UnitInfoForwarding (framework),
          controller (queryFrom<Vst::IEditController> (&framework)),
          controller2 (queryFrom<Vst::IEditController2> (&framework)),
          midiMapping (queryFrom<Vst::IMidiMapping> (&framework)),
          infoListener (queryFrom<Vst::ChannelContext::IInfoListener> (&framework))
    {
        if (controller != nullptr)
        {
            address = dynamic_cast<const void*> (controller);
            addLiveController (address);
        }
    }

    ~GuardedController()
    {
        if (address != nullptr)
            removeLiveController (address);
        releaseIfSet (handlerFilter);
        releaseIfSet (infoListener);
        releaseIfSet (midiMapping);
        releaseIfSet (controller2);
        releaseIfSet (controller);
    }

    bool isUsable() const { return controller != nullptr; }

    TALVO_REFCOUNT

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        QUERY_INTERFACE (queried, obj, FUnknown::iid, Vst::IEditController)
        QUERY_INTERFACE (queried, obj, IPluginBase::iid, Vst::IEditController)
        QUERY_INTERFACE (queried, obj, Vst::IEditController::iid, Vst::IEditController)
        if (controller2 != nullptr)
            QUERY_INTERFACE (queried, obj, Vst::IEditController2::iid, Vst::IEditController2)
        if (UnitInfoForwarding::answers (queried, obj) || ConnectionForwarding::answers (queried, obj))
            return kResultOk;
        if (midiMapping != nullptr)
            QUERY_INTERFACE (queried, obj, Vst::IMidiMapping::iid, Vst::IMidiMapping)
        if (infoListener != nullptr)
            QUERY_INTERFACE (queried, obj, Vst::ChannelContext::IInfoListener::iid, Vst::ChannelContext::IInfoListener)
        *obj = nullptr;
        return kNoInterface;
    }

    // IPluginBase
    tresult PLUGIN_API initialize (FUnknown* context) override
    {
        return shielded (kFailed, [&]() -> tresult { return controller->initialize (context); });
    }
    tresult PLUGIN_API terminate() override
    {
        return shielded (kFailed, [&]() -> tresult { return controller->terminate(); });
    }

    // IEditController
    tresult PLUGIN_API setComponentState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;
        // The framework's controller takes its values from the processor it shares with
        // the component, which holds the state by now, and then answers with the base
        // class's kNotImplemented. A host that re-reads the values only when the
        // controller says it took the state (Ardour 7) would keep showing the old ones.
        const HandlerFilter::HostRestoring restoring;
        const auto r = shielded (kFailed, [&]() -> tresult { return controller->setComponentState (state); });
        return r == kNotImplemented ? kResultOk : r;
    }
    tresult PLUGIN_API setState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;
        const HandlerFilter::HostRestoring restoring;
        return shielded (kFailed, [&]() -> tresult { return controller->setState (state); });
    }
    tresult PLUGIN_API getState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return controller->getState (state); });
    }
    int32 PLUGIN_API getParameterCount() override
    {
        return shielded (0, [&] { return std::max (controller->getParameterCount(), 0); });
    }
    tresult PLUGIN_API getParameterInfo (int32 paramIndex, Vst::ParameterInfo& info) override
    {
        return shielded (kFailed, [&]() -> tresult {
            if (paramIndex < 0 || paramIndex >= controller->getParameterCount())
                return kInvalidArgument;
            return controller->getParameterInfo (paramIndex, info);
        });
    }
    tresult PLUGIN_API getParamStringByValue (Vst::ParamID id, Vst::ParamValue valueNormalized, Vst::String128 string) override
    {
        if (string == nullptr || std::isnan (valueNormalized))
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult {
            if (! isKnown (id))
                return kInvalidArgument;
            return controller->getParamStringByValue (id, std::clamp (valueNormalized, 0.0, 1.0), string);
        });
    }
    tresult PLUGIN_API getParamValueByString (Vst::ParamID id, Vst::TChar* string, Vst::ParamValue& valueNormalized) override
    {
        if (string == nullptr)
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult {
            if (! isKnown (id))
                return kInvalidArgument;
            Vst::ParamValue value = 0;
            const auto r = controller->getParamValueByString (id, string, value);
            if (r != kResultOk)
                return r;
            if (std::isnan (value))
                return kResultFalse;
            valueNormalized = value;
            return kResultOk;
        });
    }
    Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID id, Vst::ParamValue valueNormalized) override
    {
        return shielded (0.0, [&] { return controller->normalizedParamToPlain (id, valueNormalized); });
    }
    Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID id, Vst::ParamValue plainValue) override
    {
        return shielded (0.0, [&] { return controller->plainParamToNormalized (id, plainValue); });
    }
    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID id) override
    {
        return shielded (0.0, [&] { return controller->getParamNormalized (id); });
    }
    tresult PLUGIN_API setParamNormalized (Vst::ParamID id, Vst::ParamValue value) override
    {
        if (std::isnan (value))
            return kInvalidArgument; // the parameter keeps its value
        return shielded (kFailed, [&]() -> tresult {
            if (! isKnown (id))
                return kInvalidArgument;
            return controller->setParamNormalized (id, value);
        });
    }
    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* handler) override
    {
        // The host's handler behind our filter; the framework holds a reference of its own.
        auto* filter = handler != nullptr ? new HandlerFilter (*handler) : nullptr;
        const auto r = shielded (kFailed, [&]() -> tresult { return controller->setComponentHandler (filter); });
        releaseIfSet (handlerFilter);
        handlerFilter = filter;
        return r;
    }
    IPlugView* PLUGIN_API createView (FIDString name) override
    {
        return shielded (static_cast<IPlugView*> (nullptr), [&] { return guardedView (controller->createView (name)); });
    }

    // IEditController2
    tresult PLUGIN_API setKnobMode (Vst::KnobMode mode) override
    {
        return shielded (kFailed, [&]() -> tresult { return controller2->setKnobMode (mode); });
    }
    tresult PLUGIN_API openHelp (TBool onlyCheck) override
    {
        return shielded (kFailed, [&]() -> tresult { return controller2->openHelp (onlyCheck); });
    }
    tresult PLUGIN_API openAboutBox (TBool onlyCheck) override
    {
        return shielded (kFailed, [&]() -> tresult { return controller2->openAboutBox (onlyCheck); });
    }

    // IMidiMapping
    tresult PLUGIN_API getMidiControllerAssignment (int32 busIndex, int16 channel, Vst::CtrlNumber midiControllerNumber,
                                                    Vst::ParamID& id) override
    {
        if (channel < 0 || channel >= 16 || midiControllerNumber < 0 || midiControllerNumber >= Vst::kCountCtrlNumber)
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return midiMapping->getMidiControllerAssignment (busIndex, channel, midiControllerNumber, id); });
    }

    // IInfoListener
    tresult PLUGIN_API setChannelContextInfos (Vst::IAttributeList* list) override
    {
        if (list == nullptr)
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return infoListener->setChannelContextInfos (list); });
    }

private:
    // Whether the framework publishes a parameter with this ID (it has a dozen).
    bool isKnown (Vst::ParamID id)
    {
        const int32 count = controller->getParameterCount();
        for (int32 i = 0; i < count; ++i)
        {
            Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) == kResultOk && info.id == id)
                return true;
        }
        return false;
    }

    Vst::IEditController* controller = nullptr;
    Vst::IEditController2* controller2 = nullptr;
    Vst::IMidiMapping* midiMapping = nullptr;
    Vst::ChannelContext::IInfoListener* infoListener = nullptr;
    HandlerFilter* handlerFilter = nullptr;
    const void* address = nullptr;
};} // namespace

FUnknown* guardController (FUnknown& framework)
{
    auto* c = new GuardedController (framework);
    if (c->isUsable())
        return static_cast<Vst::IEditController*> (c);
    c->release();
    return nullptr;
}
} // namespace talvo::vst3
