#pragma once

// The host's component handler as the framework's controller sees it. Values a host
// sets on the audio thread reach the controller later, on the message thread
// (HostParameterInput), and the controller takes them for the plug-in's own changes:
// it would send them back to the host as edits, and played-back automation would be
// recorded as a user's. While those values are delivered, the edits are held back;
// everything else, and every edit at any other time, reaches the host as it is.
//
// While the host restores a state into the controller (setComponentState, setState),
// the framework asks at once for kParamValuesChanged, from inside the host's call. The
// host is setting those values itself and reads them once its call has returned; a
// host that holds a lock of its own across the call and takes it again in
// restartComponent (Ardour 7 loading a preset) would wait on itself for ever. That
// request is dropped; any other flag still reaches the host.

#include "Guards.h"

namespace talvo::vst3
{
class HandlerFilter final : public Vst::IComponentHandler, public Vst::IComponentHandler2
{
public:
    explicit HandlerFilter (Vst::IComponentHandler& host);
    ~HandlerFilter();

    TALVO_REFCOUNT

    // Answers for the interfaces it filters; any other interface the host's handler
    // has is handed out as the host's own.
    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override;

    tresult PLUGIN_API beginEdit (Vst::ParamID id) override;
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue valueNormalized) override;
    tresult PLUGIN_API endEdit (Vst::ParamID id) override;
    tresult PLUGIN_API restartComponent (int32 flags) override;

    tresult PLUGIN_API setDirty (TBool state) override;
    tresult PLUGIN_API requestOpenEditor (FIDString name) override;
    tresult PLUGIN_API startGroupEdit() override;
    tresult PLUGIN_API finishGroupEdit() override;

    // Marks, on this thread and for its lifetime, a host's call that restores a state
    // into the controller.
    class HostRestoring
    {
    public:
        HostRestoring();
        ~HostRestoring();
        HostRestoring (const HostRestoring&) = delete;
        HostRestoring& operator= (const HostRestoring&) = delete;
        static bool active();
    };

private:
    Vst::IComponentHandler* host;
    Vst::IComponentHandler2* host2;
};
} // namespace talvo::vst3
