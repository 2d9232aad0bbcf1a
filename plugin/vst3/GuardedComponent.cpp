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

#include "Forwarding.h"
#include "GuardedObjects.h"
#include "StateStreams.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>
#include <type_traits>
#include <vector>

namespace talvo::vst3
{
namespace
{
// What the framework's component prepares its buffers for until the host's first
// setupProcessing (its own default), and the range a host's maximum is taken in.
constexpr int32 kFrameworkDefaultBlock = 1024;
constexpr int32 kLargestPreparedBlock = 8192; // a multiple of the engine's 16-sample chunk

// A host's parameter queue without its NaN points: the framework takes the last point
// of each queue, which is then the last point that is a number.
class CheckedQueue final : public Vst::IParamValueQueue
{
public:
    void wrap (Vst::IParamValueQueue* q) noexcept
    {
        inner = q;
        usablePoints = 0;
        const int32 count = inner->getPointCount();
        for (int32 i = count - 1; i >= 0 && usablePoints == 0; --i)
        {
            int32 offset = 0;
            Vst::ParamValue value = 0;
            if (inner->getPoint (i, offset, value) == kResultOk && ! std::isnan (value))
                usablePoints = i + 1;
        }
    }

    Vst::ParamID PLUGIN_API getParameterId() override { return inner->getParameterId(); }
    int32 PLUGIN_API getPointCount() override { return usablePoints; }
    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= usablePoints)
            return kInvalidArgument;
        Vst::ParamValue v = 0;
        int32 offset = 0;
        if (inner->getPoint (index, offset, v) != kResultOk || std::isnan (v))
            return kResultFalse;
        sampleOffset = offset;
        value = v;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        QUERY_INTERFACE (queried, obj, FUnknown::iid, Vst::IParamValueQueue)
        QUERY_INTERFACE (queried, obj, Vst::IParamValueQueue::iid, Vst::IParamValueQueue)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    Vst::IParamValueQueue* inner = nullptr;
    int32 usablePoints = 0;
};

// The host's parameter changes as the framework reads them, through checked queues
// made in advance (the audio thread allocates nothing). Queues past the slots are
// ignored: a plug-in with twelve parameters gets at most twelve from a sane host.
class CheckedChanges final : public Vst::IParameterChanges
{
public:
    void wrap (Vst::IParameterChanges* changes) noexcept { inner = changes; }

    int32 PLUGIN_API getParameterCount() override
    {
        return std::clamp<int32> (inner->getParameterCount(), 0, (int32) queues.size());
    }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        if (index < 0 || index >= (int32) queues.size())
            return nullptr;
        auto* q = inner->getParameterData (index);
        if (q == nullptr)
            return nullptr;
        queues[(size_t) index].wrap (q);
        return &queues[(size_t) index];
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }
    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        QUERY_INTERFACE (queried, obj, FUnknown::iid, Vst::IParameterChanges)
        QUERY_INTERFACE (queried, obj, Vst::IParameterChanges::iid, Vst::IParameterChanges)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    Vst::IParameterChanges* inner = nullptr;
    std::array<CheckedQueue, 64> queues;
};

class GuardedComponent final : public Vst::IComponent,
                               public Vst::IAudioProcessor,
                               public UnitInfoForwarding,
                               public ConnectionForwarding,
                               public Vst::IProcessContextRequirements
{
public:
    explicit GuardedComponent (FUnknown& framework)
        : UnitInfoForwarding (framework),
          ConnectionForwarding (framework),
          component (queryFrom<Vst::IComponent> (&framework)),
          processor (queryFrom<Vst::IAudioProcessor> (&framework)),
          requirements (queryFrom<Vst::IProcessContextRequirements> (&framework))
    {
    }

    ~GuardedComponent()
    {
        releaseIfSet (requirements);
        releaseIfSet (processor);
        releaseIfSet (component);
    }

    bool isUsable() const { return component != nullptr && processor != nullptr; }

    TALVO_REFCOUNT

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        QUERY_INTERFACE (queried, obj, FUnknown::iid, Vst::IComponent)
        QUERY_INTERFACE (queried, obj, IPluginBase::iid, Vst::IComponent)
        QUERY_INTERFACE (queried, obj, Vst::IComponent::iid, Vst::IComponent)
        QUERY_INTERFACE (queried, obj, Vst::IAudioProcessor::iid, Vst::IAudioProcessor)
        if (units != nullptr)
            QUERY_INTERFACE (queried, obj, Vst::IUnitInfo::iid, Vst::IUnitInfo)
        if (connection != nullptr)
        {
            QUERY_INTERFACE (queried, obj, Vst::IConnectionPoint::iid, Vst::IConnectionPoint)
            QUERY_INTERFACE (queried, obj, IGuardedConnection::iid, IGuardedConnection)
        }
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
        return shielded (kFailed, [&]() -> tresult { return component->activateBus (type, dir, index, state); });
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
        return shielded (kFailed, [&]() -> tresult { return processor->setBusArrangements (inputs, numIns, outputs, numOuts); });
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
        {
            preparedBlock = usable.maxSamplesPerBlock;
            sampleSize.store (usable.symbolicSampleSize, std::memory_order_relaxed);
        }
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

    //==============================================================================
    // The audio path: no allocation, no lock.
    template <typename Sample>
    static Sample** channelsOf (const Vst::AudioBusBuffers& bus)
    {
        if constexpr (std::is_same_v<Sample, float>)
            return bus.channelBuffers32;
        else
            return bus.channelBuffers64;
    }

    template <typename Sample>
    static void silence (Vst::ProcessData& data, int32 from)
    {
        if (data.outputs == nullptr || data.numOutputs <= 0 || data.numSamples <= from)
            return;
        for (int32 b = 0; b < data.numOutputs; ++b)
        {
            auto** channels = channelsOf<Sample> (data.outputs[b]);
            if (channels == nullptr)
                continue;
            for (int32 c = 0; c < data.outputs[b].numChannels; ++c)
                if (channels[c] != nullptr)
                    std::fill (channels[c] + from, channels[c] + data.numSamples, Sample (0));
        }
    }

    // Zeros in the host's outputs, when they are of the sample size the instance was set
    // up for (the two kinds share their place in the bus structure).
    void silenceOutputs (Vst::ProcessData& data, int32 from = 0) const
    {
        const int32 expected = sampleSize.load (std::memory_order_relaxed);
        if (data.symbolicSampleSize != expected)
            return;
        if (expected == Vst::kSample64)
            silence<double> (data, from);
        else
            silence<float> (data, from);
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
        if (data.symbolicSampleSize != sampleSize.load (std::memory_order_relaxed))
            return kInvalidArgument;
        if (! busesAreUsable (data.inputs, data.numInputs))
        {
            silenceOutputs (data);
            return kInvalidArgument;
        }

        Vst::IParameterChanges* hostChanges = data.inputParameterChanges;
        if (hostChanges != nullptr)
        {
            checkedChanges.wrap (hostChanges);
            data.inputParameterChanges = &checkedChanges;
        }

        tresult r;
        if (data.numSamples <= preparedBlock)
            r = processor->process (data);
        else if (data.symbolicSampleSize == Vst::kSample64)
            r = processInPieces<double> (data);
        else
            r = processInPieces<float> (data);

        data.inputParameterChanges = hostChanges;
        return r;
    }

    // A block longer than the framework's buffers, handed on in pieces of at most their
    // length. The parameter changes and events go with the first piece (the framework
    // applies them at a block's start), the outgoing changes are collected with the last.
    template <typename Sample>
    tresult processInPieces (Vst::ProcessData& data)
    {
        if (data.numInputs > kMaxBuses || data.numOutputs > kMaxBuses)
        {
            silenceOutputs (data);
            return kResultFalse;
        }
        int32 channelCount = 0;
        for (int32 b = 0; b < data.numInputs; ++b)
            channelCount += channelsOf<Sample> (data.inputs[b]) != nullptr ? data.inputs[b].numChannels : 0;
        for (int32 b = 0; b < data.numOutputs; ++b)
            channelCount += channelsOf<Sample> (data.outputs[b]) != nullptr ? data.outputs[b].numChannels : 0;
        if (channelCount > kMaxChannels)
        {
            silenceOutputs (data);
            return kResultFalse;
        }

        Vst::ProcessData piece = data;
        piece.inputs = data.numInputs > 0 ? pieceInputs.data() : nullptr;
        piece.outputs = data.numOutputs > 0 ? pieceOutputs.data() : nullptr;

        for (int32 start = 0; start < data.numSamples;)
        {
            const int32 length = std::min (preparedBlock, data.numSamples - start);
            Sample** pointers = piecePointers<Sample>().data();
            size_t next = 0;
            auto place = [&] (const Vst::AudioBusBuffers* from, Vst::AudioBusBuffers* to, int32 count)
            {
                for (int32 b = 0; b < count; ++b)
                {
                    to[b] = from[b];
                    Sample** source = channelsOf<Sample> (from[b]);
                    if (source == nullptr)
                        continue;
                    Sample** moved = pointers + next;
                    for (int32 c = 0; c < from[b].numChannels; ++c)
                        moved[c] = source[c] != nullptr ? source[c] + start : nullptr;
                    next += (size_t) from[b].numChannels;
                    if constexpr (std::is_same_v<Sample, float>)
                        to[b].channelBuffers32 = moved;
                    else
                        to[b].channelBuffers64 = moved;
                }
            };
            place (data.inputs, pieceInputs.data(), data.numInputs);
            place (data.outputs, pieceOutputs.data(), data.numOutputs);

            const bool first = start == 0, last = start + length == data.numSamples;
            piece.numSamples = length;
            piece.inputParameterChanges = first ? data.inputParameterChanges : nullptr;
            piece.inputEvents = first ? data.inputEvents : nullptr;
            piece.outputParameterChanges = last ? data.outputParameterChanges : nullptr;
            piece.outputEvents = last ? data.outputEvents : nullptr;

            const auto r = processor->process (piece);
            if (r != kResultOk)
            {
                silenceOutputs (data, start);
                return r;
            }
            start += length;
        }
        return kResultOk;
    }

    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IProcessContextRequirements* requirements = nullptr;

    // Written by the set-up calls while they hold off process(), read by process().
    std::atomic<bool> busy { false };
    std::atomic<std::thread::id> setUpThread {}, audioThread {};
    bool initialised = false, terminated = false, active = false, processing = false;
    int32 preparedBlock = kFrameworkDefaultBlock;
    std::atomic<int32> sampleSize { Vst::kSample32 }; // read when a block is refused, too

    static constexpr int32 kMaxBuses = 8;
    static constexpr int32 kMaxChannels = 256;
    CheckedChanges checkedChanges;
    std::array<Vst::AudioBusBuffers, kMaxBuses> pieceInputs {}, pieceOutputs {};
    std::array<float*, kMaxChannels> pieceFloatPointers {};
    std::array<double*, kMaxChannels> pieceDoublePointers {};

    template <typename Sample>
    std::array<Sample*, kMaxChannels>& piecePointers()
    {
        if constexpr (std::is_same_v<Sample, float>)
            return pieceFloatPointers;
        else
            return pieceDoublePointers;
    }
};} // namespace

FUnknown* guardComponent (FUnknown& framework, TalvoProcessor*)
{
    auto* c = new GuardedComponent (framework);
    if (c->isUsable())
        return static_cast<Vst::IComponent*> (c);
    c->release();
    return nullptr;
}
} // namespace talvo::vst3
