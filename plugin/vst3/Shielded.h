#pragma once

// The guard helpers of the module's boundary with the host. The one rule: a call into
// the framework ends in the answer given for it, never in an exception, which would
// unwind into a host that speaks C.

#include "pluginterfaces/base/funknown.h"

#include <atomic>

inline constexpr Steinberg::tresult kFailed = Steinberg::kInternalError;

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

// The interface of an object, through a query that cannot throw; null when it has none.
template <typename Interface>
Interface* queryFrom (Steinberg::FUnknown* object) noexcept
{
    void* result = nullptr;
    if (object == nullptr)
        return nullptr;
    const auto r = shielded (kFailed, [&]() -> Steinberg::tresult { return object->queryInterface (Interface::iid, &result); });
    return r == Steinberg::kResultOk ? static_cast<Interface*> (result) : nullptr;
}

template <typename Interface>
void releaseIfSet (Interface*& p) noexcept
{
    if (p != nullptr)
        shielded (0u, [&] { return p->release(); });
    p = nullptr;
}

// Reference counting for the objects of ours that the host or the framework holds.
#define TALVO_REFCOUNT                                                                  \
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refCount; }               \
    Steinberg::uint32 PLUGIN_API release() override                                     \
    {                                                                                   \
        const Steinberg::uint32 left = --refCount;                                      \
        if (left == 0)                                                                  \
            delete this;                                                                \
        return left;                                                                    \
    }                                                                                   \
    std::atomic<Steinberg::uint32> refCount { 1 };
