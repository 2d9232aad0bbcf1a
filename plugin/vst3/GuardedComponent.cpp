// The host's processing component: every call is forwarded to the framework's
// component, checked at the boundary for what the framework takes on trust:
//
// - process() with more samples than setupProcessing announced: the framework copies
//   the block into scratch buffers sized from that maximum and writes past them. The
//   block is handed on in pieces no longer than what the framework was prepared for,
//   which gives exactly what the same audio in legal blocks gives.
// - a maximum of 0 or less, or an absurd one, in setupProcessing: the framework sizes
//   its buffers from it as it stands. It is prepared for a usable size instead, and
//   longer blocks go in pieces.
// - process() with buses that are declared but missing (numInputs 1, inputs null): the
//   framework reads through the null pointer. Such a call is refused with silent outputs.
// - set-up calls while another thread is inside process(): the framework reallocates
//   under the audio thread. A set-up call waits for the block to end; a block that
//   arrives during a set-up call is refused with silent outputs (the audio thread never
//   waits).
// - terminate() while active or processing: the instance is switched off first.
// - a NaN value from the host in process()'s parameter queues: the framework would
//   store it (a NaN bypass switches the engine off while reporting it on, and is saved
//   as "nan"). It leaves the parameter as it was.
// - a message that names the controller to pair with: the framework takes the number
//   it carries for the controller's address and calls through it. Only the addresses of
//   controllers this module made and still holds get through.
// - setState: the framework reports success for any stream it could read. The state is
//   read here, a private-data trailer whose size runs past the data is refused (the
//   framework would read outside it), and the answer says whether the processor took it.

#include "AudioPath.h"
#include "Forwarding.h"
#include "GuardedObjects.h"
#include "StateStreams.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>
#include <vector>

namespace talvo::vst3
{
namespace
{
// What the framework's component prepares its buffers for until the host's first
// setupProcessing (its own default), and the range a host's maximum is taken in.
constexpr int32 kFrameworkDefaultBlock = 1024;
constexpr int32 kLargestPreparedBlock = 8192; // a multiple of the engine's 16-sample chunk

class GuardedComponent final : public Vst::IComponent,
                               public Vst::IAudioProcessor,
                               public UnitInfoForwarding,
                               public ConnectionForwarding,
                               public Vst::IProcessContextRequirements
{
public:
    GuardedComponent (FUnknown& framework, TalvoProcessor* talvo)
        : UnitInfoForwarding (framework),
          ConnectionForwarding (framework),
          component (queryFrom<Vst::IComponent> (&framework)),
          processor (queryFrom<Vst::IAudioProcessor> (&framework)),
          requirements (queryFrom<Vst::IProcessContextRequirements> (&framework)),
          audio (talvo, processor)
    {
        if (isUsable())
            audio.prepare (preparedBlock);
    }

    ~GuardedComponent()
    {
        releaseIfSet (requirements);
        releaseIfSet (processor);
        releaseIfSet (component);
    }

    bool isUsable() const { return component != nullptr && processor != nullptr && audio.isUsable(); }

    TALVO_REFCOUNT

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        QUERY_INTERFACE (queried, obj, FUnknown::iid, Vst::IComponent)
        QUERY_INTERFACE (queried, obj, IPluginBase::iid, Vst::IComponent)
        QUERY_INTERFACE (queried, obj, Vst::IComponent::iid, Vst::IComponent)
        QUERY_INTERFACE (queried, obj, Vst::IAudioProcessor::iid, Vst::IAudioProcessor)
        if (UnitInfoForwarding::answers (queried, obj) || ConnectionForwarding::answers (queried, obj))
            return kResultOk;
        if (requirements != nullptr)
            QUERY_INTERFACE (queried, obj, Vst::IProcessContextRequirements::iid, Vst::IProcessContextRequirements)
        *obj = nullptr;
        return kNoInterface;
    }

    //==============================================================================
    // IPluginBase
    tresult PLUGIN_API initialize (FUnknown* context) override
    {
        const SetUpScope scope (*this);
        if (scope.refused)
            return kResultFalse;
        const auto r = shielded (kFailed, [&]() -> tresult { return component->initialize (context); });
        if (r == kResultOk)
        {
            initialised = true;
            terminated = false;
        }
        return r;
    }

    tresult PLUGIN_API terminate() override
    {
        const SetUpScope scope (*this);
        if (scope.refused)
            return kResultFalse;
        switchOff();
        terminated = true;
        return shielded (kFailed, [&]() -> tresult { return component->terminate(); });
    }

    //==============================================================================
    // IComponent
    tresult PLUGIN_API getControllerClassId (TUID classId) override
    {
        if (classId == nullptr)
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return component->getControllerClassId (classId); });
    }
    tresult PLUGIN_API setIoMode (Vst::IoMode mode) override
    {
        return shielded (kFailed, [&]() -> tresult { return component->setIoMode (mode); });
    }
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override
    {
        return shielded (0, [&] { return component->getBusCount (type, dir); });
    }
    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return shielded (kFailed, [&]() -> tresult { return component->getBusInfo (type, dir, index, bus); });
    }
    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& inInfo, Vst::RoutingInfo& outInfo) override
    {
        return shielded (kFailed, [&]() -> tresult { return component->getRoutingInfo (inInfo, outInfo); });
    }
    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        const SetUpScope scope (*this);
        if (scope.refused)
            return kResultFalse;
        const auto r = shielded (kFailed, [&]() -> tresult { return component->activateBus (type, dir, index, state); });
        if (r == kResultOk && type == Vst::kAudio)
        {
            audio.setHostActive (dir, index, state != 0);
            prepareAudio();
        }
        return r;
    }
    tresult PLUGIN_API setActive (TBool state) override
    {
        const SetUpScope scope (*this);
        if (scope.refused)
            return kResultFalse;
        const bool wanted = state != 0;
        if (wanted == active)
            return kResultOk;
        if (! wanted)
            stopProcessing();
        const auto r = shielded (kFailed, [&]() -> tresult { return component->setActive (state); });
        if (r == kResultOk)
            active = wanted;
        prepareAudio();
        return r;
    }
    tresult PLUGIN_API setState (IBStream* stream) override
    {
        if (stream == nullptr)
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return restore (*stream); });
    }
    tresult PLUGIN_API getState (IBStream* stream) override
    {
        if (stream == nullptr)
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return component->getState (stream); });
    }

    //==============================================================================
    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns,
                                           Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        if (numIns < 0 || numOuts < 0 || (numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr))
            return kInvalidArgument;
        const SetUpScope scope (*this);
        if (scope.refused)
            return kResultFalse;
        const auto r = shielded (kFailed, [&]() -> tresult { return processor->setBusArrangements (inputs, numIns, outputs, numOuts); });
        prepareAudio();
        return r;
    }
    tresult PLUGIN_API getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override
    {
        return shielded (kFailed, [&]() -> tresult { return processor->getBusArrangement (dir, index, arr); });
    }
    tresult PLUGIN_API canProcessSampleSize (int32 symbolicSampleSize) override
    {
        return shielded (kFailed, [&]() -> tresult { return processor->canProcessSampleSize (symbolicSampleSize); });
    }
    uint32 PLUGIN_API getLatencySamples() override
    {
        return shielded (0u, [&] { return processor->getLatencySamples(); });
    }
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override
    {
        const SetUpScope scope (*this);
        if (scope.refused)
            return kResultFalse;
        // Buffers are not resized under a running instance; the host deactivates first.
        if (active)
            return kResultFalse;

        Vst::ProcessSetup usable = setup;
        usable.maxSamplesPerBlock = setup.maxSamplesPerBlock < 1 ? kFrameworkDefaultBlock
                                                                 : std::min (setup.maxSamplesPerBlock, kLargestPreparedBlock);
        const auto r = shielded (kFailed, [&]() -> tresult { return processor->setupProcessing (usable); });
        if (r == kResultOk)
            preparedBlock = usable.maxSamplesPerBlock;
        prepareAudio();
        return r;
    }
    tresult PLUGIN_API setProcessing (TBool state) override
    {
        const SetUpScope scope (*this);
        if (scope.refused)
            return kResultFalse;
        const auto r = shielded (kFailed, [&]() -> tresult { return processor->setProcessing (state); });
        if (r == kResultOk)
            processing = state != 0;
        return r;
    }
    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        // Never waits: a block that meets a set-up call in progress is refused.
        if (busy.exchange (true, std::memory_order_acquire))
        {
            silenceOutputs (data);
            return kResultFalse;
        }
        audioThread.store (std::this_thread::get_id(), std::memory_order_release);
        const auto r = shielded (kFailed, [&]() -> tresult { return processChecked (data); });
        audioThread.store (std::thread::id(), std::memory_order_release);
        busy.store (false, std::memory_order_release);
        return r;
    }
    uint32 PLUGIN_API getTailSamples() override
    {
        return shielded (0u, [&] { return processor->getTailSamples(); });
    }

    //==============================================================================
    // IConnectionPoint
    tresult PLUGIN_API notify (Vst::IMessage* message) override
    {
        if (message == nullptr)
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult {
            Steinberg::int64 address = 0;
            auto* attributes = message->getAttributes();
            if (attributes != nullptr && attributes->getInt ("JuceVST3EditController", address) == kResultOk
                && ! isLiveController (reinterpret_cast<const void*> ((intptr_t) address)))
                return kResultFalse;
            return connection->notify (message);
        });
    }

    // IProcessContextRequirements
    uint32 PLUGIN_API getProcessContextRequirements() override
    {
        return shielded (0u, [&] { return requirements->getProcessContextRequirements(); });
    }

private:
    // Holds off process() for the length of a set-up call: waits for a block in
    // progress to end, and makes blocks that arrive meanwhile refuse themselves.
    // A set-up call made from inside another (a host answering the framework's restart
    // request, say) is already covered by the outer one. One made from inside process()
    // on the audio thread would wait for itself: it is refused.
    struct SetUpScope
    {
        explicit SetUpScope (GuardedComponent& c) : owner (c)
        {
            const auto self = std::this_thread::get_id();
            if (owner.setUpThread.load (std::memory_order_acquire) == self)
                return;
            if (owner.audioThread.load (std::memory_order_acquire) == self)
            {
                refused = true;
                return;
            }
            while (owner.busy.exchange (true, std::memory_order_acquire))
                std::this_thread::yield();
            owner.setUpThread.store (self, std::memory_order_release);
            outermost = true;
        }
        ~SetUpScope()
        {
            if (! outermost)
                return;
            owner.setUpThread.store (std::thread::id(), std::memory_order_release);
            owner.busy.store (false, std::memory_order_release);
        }
        GuardedComponent& owner;
        bool outermost = false, refused = false;
    };

    void stopProcessing()
    {
        if (processing)
            shielded (kFailed, [&]() -> tresult { return processor->setProcessing (false); });
        processing = false;
    }

    void switchOff()
    {
        stopProcessing();
        if (active)
            shielded (kFailed, [&]() -> tresult { return component->setActive (false); });
        active = false;
    }

    tresult restore (IBStream& stream)
    {
        std::vector<char> state;
        if (! readWholeStream (stream, state) || ! trailerFits (state))
            return kResultFalse;

        MemoryStream copy (state.data(), state.size());
        auto& outcome = TalvoProcessor::stateRestoreOutcomeOnThisThread();
        outcome = {};
        const auto r = component->setState (&copy);
        return r == kResultOk && outcome.calls > 0 && outcome.taken ? kResultOk : kResultFalse;
    }

    // Sizes our audio path for the framework's set-up as it stands after a set-up call.
    void prepareAudio()
    {
        shielded (0, [&] { audio.prepare (preparedBlock); return 0; });
    }

    //==============================================================================
    // The audio thread: no allocation, no lock. Only 32-bit samples are ever set up
    // (the framework refuses 64-bit processing for this processor).
    static void silenceOutputs (Vst::ProcessData& data)
    {
        if (data.symbolicSampleSize != Vst::kSample32 || data.outputs == nullptr || data.numOutputs <= 0 || data.numSamples <= 0)
            return;
        for (int32 b = 0; b < data.numOutputs; ++b)
        {
            auto** channels = data.outputs[b].channelBuffers32;
            if (channels == nullptr)
                continue;
            for (int32 c = 0; c < data.outputs[b].numChannels; ++c)
                if (channels[c] != nullptr)
                    std::fill (channels[c], channels[c] + data.numSamples, 0.0f);
        }
    }

    static bool busesAreUsable (const Vst::AudioBusBuffers* buses, int32 count)
    {
        if (count < 0 || (count > 0 && buses == nullptr))
            return false;
        for (int32 b = 0; b < count; ++b)
            if (buses[b].numChannels < 0)
                return false;
        return true;
    }

    tresult processChecked (Vst::ProcessData& data)
    {
        if (! initialised || terminated)
        {
            silenceOutputs (data);
            return kNotInitialized;
        }
        if (data.numSamples < 0 || ! busesAreUsable (data.outputs, data.numOutputs))
            return kInvalidArgument;
        if (data.symbolicSampleSize != Vst::kSample32)
            return kInvalidArgument;
        if (! busesAreUsable (data.inputs, data.numInputs))
        {
            silenceOutputs (data);
            return kInvalidArgument;
        }

        const auto r = audio.process (data);
        if (r != kResultOk)
            silenceOutputs (data);
        return r;
    }

    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IProcessContextRequirements* requirements = nullptr;

    // Written by the set-up calls while they hold off process(), read by process().
    std::atomic<bool> busy { false };
    std::atomic<std::thread::id> setUpThread {}, audioThread {};
    bool initialised = false, terminated = false, active = false, processing = false;
    int32 preparedBlock = kFrameworkDefaultBlock;
    AudioPath audio;
};
} // namespace

FUnknown* guardComponent (FUnknown& framework, TalvoProcessor* processor)
{
    auto* c = new GuardedComponent (framework, processor);
    if (c->isUsable())
        return static_cast<Vst::IComponent*> (c);
    c->release();
    return nullptr;
}
} // namespace talvo::vst3
