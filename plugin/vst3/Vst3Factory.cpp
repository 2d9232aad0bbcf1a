// The module's entry point. The host receives the framework's factory, component and
// edit controller through thin objects of ours that implement the same interfaces,
// forward every call, and check at the boundary what the framework's VST3 layer takes
// on trust (see GuardedComponent.cpp and GuardedController.cpp).
//
// The framework's entry point is renamed by the build (see plugin/CMakeLists.txt);
// this is the real one.

#undef GetPluginFactory // renamed for the framework's client by the build; this is the real one

#include "GuardedObjects.h"

#include <algorithm>
#include <cstring>
#include <mutex>

using namespace Steinberg;

// Declared by hand under the name the build gives the framework's own entry point;
// GetPluginFactory below is its one caller here.
extern "C" IPluginFactory* PLUGIN_API talvo_framework_GetPluginFactory();

namespace talvo::vst3
{
namespace
{
//==============================================================================
class GuardedFactory;
// Guards factoryInstance, which GetPluginFactory reads and sets and the factory's destructor
// clears. The pointer holds no reference of its own.
std::mutex factoryLock;
GuardedFactory* factoryInstance = nullptr;

class GuardedFactory final : public IPluginFactory3
{
public:
    // Takes over the caller's reference to framework without adding one. The two queries may yield
    // null if the framework lacks the newer interfaces.
    explicit GuardedFactory (IPluginFactory& framework)
        : factory (&framework),
          factory2 (queryFrom<IPluginFactory2> (&framework)),
          factory3 (queryFrom<IPluginFactory3> (&framework))
    {
    }

    ~GuardedFactory()
    {
        {
            // The inner scope ends the lock before the releases below, so the framework's code
            // does not run under factoryLock. If the pointer were not cleared, the next
            // GetPluginFactory would hand out a deleted object.
            const std::lock_guard<std::mutex> guard (factoryLock);
            if (factoryInstance == this)
                factoryInstance = nullptr;
        }
        releaseIfSet (factory3);
        releaseIfSet (factory2);
        releaseIfSet (factory);
    }

    TALVO_REFCOUNT

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        // On a match QUERY_INTERFACE adds a reference, stores the pointer and returns from the
        // method. The newer interfaces are offered only if the framework has them; the methods
        // that use factory2 and factory3 count on that and do not test for null.
        QUERY_INTERFACE (queried, obj, FUnknown::iid, IPluginFactory)
        QUERY_INTERFACE (queried, obj, IPluginFactory::iid, IPluginFactory)
        if (factory2 != nullptr)
            QUERY_INTERFACE (queried, obj, IPluginFactory2::iid, IPluginFactory2)
        if (factory3 != nullptr)
            QUERY_INTERFACE (queried, obj, IPluginFactory3::iid, IPluginFactory3)
        *obj = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        if (info == nullptr)
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return factory->getFactoryInfo (info); });
    }
    int32 PLUGIN_API countClasses() override
    {
        // A negative count becomes 0, and isClassIndex then turns down every index.
        return shielded (0, [&] { return std::max (factory->countClasses(), 0); });
    }
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        if (info == nullptr || ! isClassIndex (index))
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return factory->getClassInfo (index, info); });
    }
    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        if (info == nullptr || ! isClassIndex (index))
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return factory2->getClassInfo2 (index, info); });
    }
    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        if (info == nullptr || ! isClassIndex (index))
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return factory3->getClassInfoUnicode (index, info); });
    }
    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        return shielded (kFailed, [&]() -> tresult { return factory3->setHostContext (context); });
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString interfaceId, void** obj) override
    {
        // Once obj is known to be valid, *obj is nulled before the other checks, so a refused call
        // leaves no stale pointer behind.
        if (obj == nullptr)
            return kInvalidArgument;
        *obj = nullptr;
        if (cid == nullptr || interfaceId == nullptr)
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return create (cid, interfaceId, obj); });
    }

private:
    bool isClassIndex (int32 index) { return index >= 0 && index < countClasses(); }

    // Asks the framework for plain FUnknown instead of interfaceId, so that the object's kind can
    // be found first and the host's query goes to the guard, not to the bare object. An object
    // that is neither component nor controller ends in kNoInterface.
    tresult create (FIDString cid, FIDString interfaceId, void** obj)
    {
        void* made = nullptr;
        const auto r = factory->createInstance (cid, FUnknown::iid, &made);
        if (r != kResultOk || made == nullptr)
            return r == kResultOk ? kNoInterface : r;

        auto* framework = static_cast<FUnknown*> (made);
        FUnknown* guarded = nullptr;
        if (auto* asComponent = queryFrom<Vst::IComponent> (framework))
        {
            // The query served just to learn the kind, so its reference goes back at once;
            // framework still holds the object.
            asComponent->release();
            guarded = guardComponent (*framework, TalvoProcessor::lastCreatedOnThisThread());
        }
        else if (auto* asController = queryFrom<Vst::IEditController> (framework))
        {
            asController->release();
            guarded = guardController (*framework);
        }
        // Drops the reference from createInstance. From here on the guard must keep the
        // framework's object alive by a reference of its own.
        framework->release();

        if (guarded == nullptr)
            return kNoInterface;
        TUID wanted;
        // interfaceId is typed as a string but carries the 16 raw bytes of an interface id, zeros
        // included, so it is copied by size and not as text.
        std::memcpy (wanted, interfaceId, sizeof (TUID));
        // A successful query gives the host its own reference, and the release below then gives up
        // ours. After a failed query that release lets the guard go.
        const auto answer = guarded->queryInterface (wanted, obj);
        guarded->release();
        return answer;
    }

    IPluginFactory* factory = nullptr;
    IPluginFactory2* factory2 = nullptr;
    IPluginFactory3* factory3 = nullptr;
};
} // namespace
} // namespace talvo::vst3

// The SDK's export attribute is emptied for the whole module (FrameworkEntry.h).
#if defined(_WIN32)
 #define TALVO_VST3_EXPORT __declspec (dllexport)
#else
 #define TALVO_VST3_EXPORT __attribute__ ((visibility ("default")))
#endif

// A host gets one reference per successful call: an existing factory is given another, a new one
// passes on the one it starts with. The lock is held throughout, so two threads calling at once
// cannot build two factories.
extern "C" TALVO_VST3_EXPORT IPluginFactory* PLUGIN_API GetPluginFactory()
{
    using namespace talvo::vst3;
    try
    {
        const std::lock_guard<std::mutex> guard (factoryLock);
        if (factoryInstance != nullptr)
        {
            factoryInstance->addRef();
            return factoryInstance;
        }
        auto* framework = talvo_framework_GetPluginFactory();
        if (framework == nullptr)
            return nullptr;
        factoryInstance = new GuardedFactory (*framework); // takes over the framework's reference
        return factoryInstance;
    }
    catch (...)
    {
        // A C++ exception must not cross this C entry point into the host, so it is reported as
        // null.
        return nullptr;
    }
}
