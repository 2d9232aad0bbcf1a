#pragma once

// What every object of our VST3 boundary uses: the SDK's interfaces, a call of the
// framework that no exception leaves, interface look-up and release that are safe with
// null, reference counting, and how our component and controller recognise each other.

#include "TalvoProcessor.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wzero-as-null-pointer-constant", "-Wsign-conversion")
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstunits.h"
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <atomic>

namespace talvo::vst3
{
using namespace Steinberg;

constexpr tresult kFailed = kInternalError;

// Runs a call of the framework; an exception ends the call with the given result.
template <typename Call, typename Result>
Result shielded (Result onException, Call&& call) noexcept
{
    try
    {
        return call();
    }
    catch (...)
    {
        return onException;
    }
}

template <typename Interface>
Interface* queryFrom (FUnknown* object) noexcept
{
    void* result = nullptr;
    if (object == nullptr)
        return nullptr;
    const tresult r = shielded (kFailed, [&]() -> tresult { return object->queryInterface (Interface::iid, &result); });
    return r == kResultOk ? static_cast<Interface*> (result) : nullptr;
}

template <typename Interface>
void releaseIfSet (Interface*& p) noexcept
{
    if (p != nullptr)
        shielded (0u, [&] { return p->release(); });
    p = nullptr;
}

#define TALVO_REFCOUNT                                                                  \
    uint32 PLUGIN_API addRef() override { return ++refCount; }                          \
    uint32 PLUGIN_API release() override                                                \
    {                                                                                   \
        const uint32 left = --refCount;                                                 \
        if (left == 0)                                                                  \
            delete this;                                                                \
        return left;                                                                    \
    }                                                                                   \
    std::atomic<uint32> refCount { 1 };

// Lets our own objects be recognised when the host connects one to the other: the
// framework's component and controller find each other through interfaces of their
// own, which only the framework's objects answer.
class IGuardedConnection : public FUnknown
{
public:
    virtual Vst::IConnectionPoint* PLUGIN_API frameworkConnection() = 0;
    static const TUID iid;
};

// The framework's connection point behind one of ours, or the host's object as it is.
Vst::IConnectionPoint* frameworkSide (Vst::IConnectionPoint* other) noexcept;

// The framework's controllers made through our factory and still held by one of our
// objects, by address: the only values a pairing message may carry.
void addLiveController (const void* address);
void removeLiveController (const void* address);
bool isLiveController (const void* address);
} // namespace talvo::vst3
