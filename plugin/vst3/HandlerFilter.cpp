/*
 * Stands between the framework's controller and the host's component handler, forwarding calls and
 * answering some of them itself. The three edit calls are answered with kResultOk while
 * HostParameterInput is delivering, and restartComponent loses one flag while a HostRestoring
 * object lives on the calling thread. The dirty, open-editor and group-edit calls need the host's
 * optional second interface, which is queried once at construction.
 */
#include "HandlerFilter.h"

namespace talvo::vst3
{
namespace
{
// A depth and not a flag, so that scopes can nest: after two constructions and one destruction it
// is 1 and active() still holds.
thread_local int restoringDepth = 0;
}

HandlerFilter::HostRestoring::HostRestoring() { ++restoringDepth; }
HandlerFilter::HostRestoring::~HostRestoring() { --restoringDepth; }
bool HandlerFilter::HostRestoring::active() { return restoringDepth > 0; }

HandlerFilter::HandlerFilter (Vst::IComponentHandler& h)
    : host (&h), host2 (queryFrom<Vst::IComponentHandler2> (&h))
{
    // Pairs with the release in the destructor; host2 got its reference from the query.
    shielded (0u, [&] { return host->addRef(); });
}

HandlerFilter::~HandlerFilter()
{
    releaseIfSet (host2);
    releaseIfSet (host);
}

tresult PLUGIN_API HandlerFilter::queryInterface (const TUID queried, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;
    QUERY_INTERFACE (queried, obj, FUnknown::iid, Vst::IComponentHandler)
    QUERY_INTERFACE (queried, obj, Vst::IComponentHandler::iid, Vst::IComponentHandler)
    if (host2 != nullptr)
        QUERY_INTERFACE (queried, obj, Vst::IComponentHandler2::iid, Vst::IComponentHandler2)
    return shielded (kFailed, [&]() -> tresult { return host->queryInterface (queried, obj); });
}

tresult PLUGIN_API HandlerFilter::beginEdit (Vst::ParamID id)
{
    return HostParameterInput::isDelivering() ? kResultOk : host->beginEdit (id);
}
tresult PLUGIN_API HandlerFilter::performEdit (Vst::ParamID id, Vst::ParamValue valueNormalized)
{
    return HostParameterInput::isDelivering() ? kResultOk : host->performEdit (id, valueNormalized);
}
tresult PLUGIN_API HandlerFilter::endEdit (Vst::ParamID id)
{
    return HostParameterInput::isDelivering() ? kResultOk : host->endEdit (id);
}
tresult PLUGIN_API HandlerFilter::restartComponent (int32 flags)
{
    if (HostRestoring::active())
        flags &= ~Vst::kParamValuesChanged;
    // If kParamValuesChanged was the sole flag, the mask leaves 0 and the host is not called.
    return flags == 0 ? kResultOk : host->restartComponent (flags);
}

tresult PLUGIN_API HandlerFilter::setDirty (TBool state)
{
    return host2 != nullptr ? host2->setDirty (state) : kNotImplemented;
}
tresult PLUGIN_API HandlerFilter::requestOpenEditor (FIDString name)
{
    return host2 != nullptr ? host2->requestOpenEditor (name) : kNotImplemented;
}
tresult PLUGIN_API HandlerFilter::startGroupEdit()
{
    return host2 != nullptr ? host2->startGroupEdit() : kNotImplemented;
}
tresult PLUGIN_API HandlerFilter::finishGroupEdit()
{
    return host2 != nullptr ? host2->finishGroupEdit() : kNotImplemented;
}
} // namespace talvo::vst3
