// The VST3 entry point. The host receives the framework's factory, component and edit
// controller through thin objects of ours that implement the same interfaces, forward
// every call, and check at the boundary what the framework's VST3 layer takes on trust:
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
// - out-of-range indices and unknown parameter IDs: the framework's parameter list is a
//   std::vector read with at(), whose exception would unwind into the host. They are
//   answered with kInvalidArgument, and no exception of any kind leaves the module.
// - a NaN value from the host, through process()'s parameter queues or through
//   setParamNormalized: the framework would store it (a NaN bypass switches the engine
//   off while reporting it on, and is saved as "nan"). It leaves the parameter as it was.
// - a message to the component that names the controller to pair with: the framework
//   takes the number it carries for the controller's address and calls through it. Only
//   the addresses of controllers this module made and still holds get through.
// - setState: the framework reports success for any stream it could read. The state is
//   read here, a private-data trailer whose size runs past the data is refused (the
//   framework would read outside it), and the answer says whether the processor took it.
//
// The framework's entry point is renamed by the build (see plugin/CMakeLists.txt);
// this is the real one.

#undef GetPluginFactory // renamed for the framework's client by the build; this is the real one

#include "GuardedView.h"
#include "StateText.h"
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

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

using namespace Steinberg;

// The framework's own factory function under the name the build gives it. The name here and the
// one in the build must stay the same, or the module does not link.
extern "C" IPluginFactory* PLUGIN_API talvo_framework_GetPluginFactory();

namespace
{
// What the framework's component prepares its buffers for until the host's first
// setupProcessing (its own default), and the range a host's maximum is taken in.
constexpr int32 kFrameworkDefaultBlock = 1024;
// 8192 is 512 chunks of 16 samples, so a long block cut at this length is cut on a chunk boundary.
// A new value has to stay a multiple of 16 for that to hold.
constexpr int32 kLargestPreparedBlock = 8192; // a multiple of the engine's 16-sample chunk

// A state larger than this cannot be ours: the text limit, its header, zero byte and
// the framework's trailer, with room to spare.
constexpr size_t kLargestState = 2 * stateLimits::maxBytes + 4096;

// The answer for a framework call that ended in an exception. It differs from kResultFalse, which
// the code below uses for calls it turns down itself.
constexpr tresult kFailed = kInternalError;

// Runs a call of the framework; an exception ends the call with the given result.
template <typename Call, typename Result>
Result shielded (Result onException, Call&& call) noexcept
{
    // The function is noexcept, so the catch-all has to stay: an exception that got past it would
    // end the process. Result is deduced from the fallback value, which is why callers write 0u
    // for unsigned answers and cast a null pointer to the pointer type they return.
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
    // A successful query hands over a reference, so whoever calls queryFrom owns the result and
    // has to release it, either directly or through releaseIfSet.
    void* result = nullptr;
    if (object == nullptr)
        return nullptr;
    const tresult r = shielded (kFailed, [&]() -> tresult { return object->queryInterface (Interface::iid, &result); });
    // The answer decides, not the pointer: if the query fails, null is returned even when the
    // object wrote something into result.
    return r == kResultOk ? static_cast<Interface*> (result) : nullptr;
}

template <typename Interface>
void releaseIfSet (Interface*& p) noexcept
{
    if (p != nullptr)
        shielded (0u, [&] { return p->release(); });
    // Cleared through the reference parameter, so a second call on the same member does nothing
    // and the stale pointer cannot be used again.
    p = nullptr;
}

// Lets our own objects be recognised when the host connects one to the other: the
// framework's component and controller find each other through interfaces of their
// own, which only the framework's objects answer.
class IGuardedConnection : public FUnknown
{
public:
    // Returns a borrowed pointer with no reference added. It is valid as long as the guarded
    // object that answered is alive.
    virtual Vst::IConnectionPoint* PLUGIN_API frameworkConnection() = 0;
    static const TUID iid;
};
const TUID IGuardedConnection::iid = INLINE_UID (0x54616C76, 0x6F477561, 0x72644370, 0x6F696E74);

// Finds the object to give the framework when the host connects two ends. One of our wrappers is
// swapped for the framework object inside it; anything else, such as a proxy of the host's own,
// does not answer the private interface and is passed on as it came.
Vst::IConnectionPoint* frameworkSide (Vst::IConnectionPoint* other) noexcept
{
    if (auto* guarded = queryFrom<IGuardedConnection> (other))
    {
        // Cannot be null here, because the wrappers answer for IGuardedConnection only when they
        // hold a connection point. Releasing the wrapper straight afterwards is fine, since the
        // caller's pointer still keeps it alive.
        auto* inner = guarded->frameworkConnection();
        guarded->release();
        return inner;
    }
    return other;
}

// The framework's controllers made through our factory and still held by one of our
// objects, by address: the only values a pairing message may carry.
std::mutex controllersLock;
// Holds one entry per GuardedController, guarded by controllersLock. The entries are compared and
// not followed, so a number from a message can be looked up without touching the memory it points
// to.
std::vector<const void*> liveControllers;

// The lock is held for the search because controllers may be made or destroyed on another thread,
// which can move the vector's storage.
bool isLiveController (const void* address)
{
    const std::lock_guard<std::mutex> guard (controllersLock);
    return std::find (liveControllers.begin(), liveControllers.end(), address) != liveControllers.end();
}

// Gives an object a count that starts at 1 for its creator, so a new object is not followed by
// addRef. The new count is copied into a local before the test, because no member may be read once
// the object has deleted itself. The decrement is atomic, so exactly one thread sees it reach 0.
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

//==============================================================================
// A state held in memory, handed to the framework in place of the host's stream.
class MemoryStream final : public IBStream, public ISizeableStream
{
public:
    // Keeps the pointer and copies nothing: the caller's buffer must outlive the stream and must
    // not be resized while the stream is in use.
    MemoryStream (const char* data, size_t length) : bytes (data), size (length) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Position stays within size, so the subtraction cannot wrap. With 100 bytes held and
        // position at 90, a request for 20 gives 10, and a negative request counts as 0. At the
        // end of the data a read succeeds with 0 bytes.
        const size_t count = std::min ((size_t) std::max<int32> (numBytes, 0), size - position);
        if (count > 0 && buffer != nullptr)
            std::memcpy (buffer, bytes + position, count);
        // A null buffer moves nothing and reports 0 bytes, so the position does not run ahead of
        // what the reader received.
        position += buffer != nullptr ? count : 0;
        if (numBytesRead != nullptr)
            *numBytesRead = buffer != nullptr ? (int32) count : 0;
        return kResultOk;
    }
    tresult PLUGIN_API write (void*, int32, int32*) override { return kResultFalse; }
    // Moves the position within 0 to size, the end included. Any mode other than current or end
    // counts from the start, and a refused seek leaves the position where it was.
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekCur ? (int64) position : mode == kIBSeekEnd ? (int64) size : 0;
        // Compares the distance with the room on either side instead of adding first, so a huge
        // pos cannot overflow. With 100 bytes, position 40 and kIBSeekCur, the accepted range is
        // -40 to 60.
        if (pos < -base || pos > (int64) size - base)
            return kInvalidArgument;
        position = (size_t) (base + pos);
        if (result != nullptr)
            *result = (int64) position;
        return kResultOk;
    }
    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;
        *pos = (int64) position;
        return kResultOk;
    }
    tresult PLUGIN_API getStreamSize (int64& result) override
    {
        result = (int64) size;
        return kResultOk;
    }
    // The length is fixed by the buffer given at construction, so resizing is turned down, as
    // write is.
    tresult PLUGIN_API setStreamSize (int64) override { return kResultFalse; }

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        // FUnknown is a base of both interfaces, so the cast has to name one of them. Using
        // IBStream each time also gives callers one constant FUnknown pointer for the object.
        QUERY_INTERFACE (queried, obj, FUnknown::iid, IBStream)
        QUERY_INTERFACE (queried, obj, IBStream::iid, IBStream)
        QUERY_INTERFACE (queried, obj, ISizeableStream::iid, ISizeableStream)
        *obj = nullptr;
        return kNoInterface;
    }
    // Lives on the caller's stack; the framework only borrows it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    const char* bytes;
    size_t size, position = 0;
};

// Reads the host's stream from its start: the whole state, or false when the stream
// cannot be read or holds more than a state of ours can be.
bool readWholeStream (IBStream& stream, std::vector<char>& out)
{
    // A host may hand over a stream that is not at its beginning, after writing it for instance. A
    // stream that cannot be rewound is refused, as its first bytes could be lost unnoticed.
    if (stream.seek (0, IBStream::kIBSeekSet, nullptr) != kResultOk)
        return false;

    constexpr int32 piece = 4096;
    out.clear();
    // Reads until the stream gives nothing more. The buffer grows by one piece before each read
    // and is cut back to what arrived, so short reads are accepted. A stream of 10000 bytes that
    // fills each request comes as 4096, 4096 and 1808 bytes, and the read after that returns 0 and
    // ends the loop.
    for (;;)
    {
        const size_t at = out.size();
        // Checked before each growth, so a stream without an end is given up once it has passed
        // the limit; the buffer exceeds the limit by one piece at most.
        if (at > kLargestState)
            return false;
        out.resize (at + piece);
        int32 got = 0;
        const tresult r = stream.read (out.data() + at, piece, &got);
        // An error, an empty read and a count larger than was asked for end the loop in the same
        // way. The bytes of that last read are dropped, and the checks below decide whether what
        // came before is a whole state.
        if (r != kResultOk || got <= 0 || got > piece)
        {
            out.resize (at);
            break;
        }
        out.resize (at + (size_t) got);
    }

    // A stream that knows its size and delivered less has stopped early.
    if (auto* sized = queryFrom<ISizeableStream> (&stream))
    {
        // Starts negative, so a stream that answers kResultOk without writing a size counts as one
        // that does not know it.
        int64 declared = -1;
        const bool known = sized->getStreamSize (declared) == kResultOk;
        sized->release();
        // Any difference is refused, in either direction: a stream that declares 10000 bytes and
        // delivers 8192 fails here instead of restoring a cut-off state.
        if (known && declared >= 0 && (uint64) declared != (uint64) out.size())
            return false;
    }
    // An empty stream holds no state, so the restore fails without the framework being called.
    return ! out.empty();
}

// The framework's layer appends to our state 8 zero bytes, a 64-bit private-data size,
// the private data and "JUCEPrivateData", and cuts that off again before the processor
// sees the rest; a trailer whose size runs past the data would make it read outside.
bool trailerFits (const std::vector<char>& state)
{
    static constexpr char tag[] = "JUCEPrivateData";
    // Leaves out the terminating zero that sizeof counts, since the trailer ends with the 15
    // letters alone.
    constexpr size_t tagLength = sizeof (tag) - 1;
    if (state.size() < tagLength + 8 || std::memcmp (state.data() + state.size() - tagLength, tag, tagLength) != 0)
        return true; // no trailer: the framework hands the whole state on

    // Puts the size together byte by byte with the lowest byte first, so the result does not
    // depend on the machine's byte order or on alignment. The bytes 0x10, 0x01 and six zeros give
    // 0x110, which is 272. The step through uint8_t keeps a char of 0x80 or more from being
    // sign-extended over the higher bits.
    uint64_t privateSize = 0;
    for (size_t i = 0; i < 8; ++i)
        privateSize |= (uint64_t) (uint8_t) state[state.size() - tagLength - 8 + i] << (8 * i);
    return privateSize <= state.size() - tagLength - 16;
}

//==============================================================================
// A host's parameter queue without its NaN points: the framework takes the last point
// of each queue, which is then the last point that is a number.
class CheckedQueue final : public Vst::IParamValueQueue
{
public:
    // Points this slot at a host queue and works out how many points to show, by searching from
    // the back for the last one that can be read and is a number. For the values 0.2, NaN, 0.7,
    // NaN the search stops at index 2 and usablePoints is 3. A queue without such a point, or with
    // a count of 0 or less, shows 0 points.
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
    // A NaN point in front of the last good one still has its index, so the indices match the
    // host's. Asking for it gives kResultFalse, as index 1 does in a queue of 0.2, NaN, 0.7.
    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= usablePoints)
            return kInvalidArgument;
        // Read into locals first, so the reader's variables keep their values when the point is
        // turned down.
        Vst::ParamValue v = 0;
        int32 offset = 0;
        if (inner->getPoint (index, offset, v) != kResultOk || std::isnan (v))
            return kResultFalse;
        sampleOffset = offset;
        value = v;
        return kResultOk;
    }
    // The view is for reading. Refusing here keeps usablePoints in step with the queue it was
    // counted from.
    tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        QUERY_INTERFACE (queried, obj, FUnknown::iid, Vst::IParamValueQueue)
        QUERY_INTERFACE (queried, obj, Vst::IParamValueQueue::iid, Vst::IParamValueQueue)
        *obj = nullptr;
        return kNoInterface;
    }
    // The queues are members of CheckedChanges, so counting references would have no effect on
    // their lifetime. A reader must not keep one after the process() call.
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
    // Stores a raw pointer that is good for the current process() call. The other methods use it
    // unchecked, so wrap() must be called first, with a pointer that is not null.
    void wrap (Vst::IParameterChanges* changes) noexcept { inner = changes; }

    int32 PLUGIN_API getParameterCount() override
    {
        // A negative count becomes 0 and one above 64 becomes 64, so a loop up to this count stays
        // within the slots.
        return std::clamp<int32> (inner->getParameterCount(), 0, (int32) queues.size());
    }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        if (index < 0 || index >= (int32) queues.size())
            return nullptr;
        auto* q = inner->getParameterData (index);
        if (q == nullptr)
            return nullptr;
        // Each index has its own slot, so a queue fetched earlier stays valid while others are
        // fetched. Asking for the same index again repeats the search for the last usable point
        // and returns the same address.
        queues[(size_t) index].wrap (q);
        return &queues[(size_t) index];
    }
    // These are changes coming in from the host, so the framework is given no way to add a queue
    // to them.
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
    // The slots are part of the object and are reused from block to block. The count is limited by
    // this size, so enlarging the array is enough to accept more queues.
    std::array<CheckedQueue, 64> queues;
};

//==============================================================================
class GuardedComponent final : public Vst::IComponent,
                               public Vst::IAudioProcessor,
                               public Vst::IUnitInfo,
                               public Vst::IConnectionPoint,
                               public Vst::IProcessContextRequirements,
                               public IGuardedConnection
{
public:
    // Wraps the framework's component and takes a reference of its own for each interface it
    // finds, so the creator can let go of the framework object afterwards. Queries from the host
    // go to forwarding methods. Calls that change the set-up first take a SetUpScope; process()
    // takes the same busy flag without waiting, and processChecked() then tests the block and
    // hands it on whole or in pieces. IComponent and IAudioProcessor are required, the other three
    // interfaces are optional.
    explicit GuardedComponent (FUnknown& framework)
        : component (queryFrom<Vst::IComponent> (&framework)),
          processor (queryFrom<Vst::IAudioProcessor> (&framework)),
          units (queryFrom<Vst::IUnitInfo> (&framework)),
          connection (queryFrom<Vst::IConnectionPoint> (&framework)),
          requirements (queryFrom<Vst::IProcessContextRequirements> (&framework))
    {
    }

    // Drops the references in the reverse order of the queries. The component, which was asked for
    // first, goes last.
    ~GuardedComponent()
    {
        releaseIfSet (requirements);
        releaseIfSet (connection);
        releaseIfSet (units);
        releaseIfSet (processor);
        releaseIfSet (component);
    }

    // Has to be checked before the object is handed out, because the forwarding methods use
    // component and processor without a null test.
    bool isUsable() const { return component != nullptr && processor != nullptr; }

    TALVO_REFCOUNT

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        // FUnknown is reached through six bases here, so one has to be named. IComponent is used
        // for FUnknown, IPluginBase and IComponent alike, which gives a host that compares
        // FUnknown pointers one identity for this object.
        QUERY_INTERFACE (queried, obj, FUnknown::iid, Vst::IComponent)
        QUERY_INTERFACE (queried, obj, IPluginBase::iid, Vst::IComponent)
        QUERY_INTERFACE (queried, obj, Vst::IComponent::iid, Vst::IComponent)
        QUERY_INTERFACE (queried, obj, Vst::IAudioProcessor::iid, Vst::IAudioProcessor)
        if (units != nullptr)
            QUERY_INTERFACE (queried, obj, Vst::IUnitInfo::iid, Vst::IUnitInfo)
        if (connection != nullptr)
        {
            // Both interfaces are offered under the same condition, so whoever obtains
            // IGuardedConnection can count on frameworkConnection() not being null.
            QUERY_INTERFACE (queried, obj, Vst::IConnectionPoint::iid, Vst::IConnectionPoint)
            QUERY_INTERFACE (queried, obj, IGuardedConnection::iid, IGuardedConnection)
        }
        if (requirements != nullptr)
            QUERY_INTERFACE (queried, obj, Vst::IProcessContextRequirements::iid, Vst::IProcessContextRequirements)
        *obj = nullptr;
        // Interfaces that are not listed are refused and not passed to the framework's object: a
        // pointer obtained that way would lead the host around the checks in this class.
        return kNoInterface;
    }

    //==============================================================================
    // IPluginBase
    tresult PLUGIN_API initialize (FUnknown* context) override
    {
        // The scope has to be a named object, so that process() is held off until the method
        // returns. A refused scope holds nothing, so each set-up method leaves before it touches
        // the framework or the fields below.
        const SetUpScope scope (*this);
        if (scope.refused)
            return kResultFalse;
        const auto r = shielded (kFailed, [&]() -> tresult { return component->initialize (context); });
        if (r == kResultOk)
        {
            // Set only on success, so a block that follows a failed initialize is still answered
            // with kNotInitialized. Clearing terminated lets an instance be initialised again
            // after terminate.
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
        // Brings a host that skipped the usual order back into it: processing off, then inactive,
        // then terminate.
        switchOff();
        // Set before the framework is called and whatever it answers, so no later block reaches a
        // component that has begun to shut down. A successful initialize() clears it.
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
        // This call returns a count and has no room for an error code, so an exception is reported
        // as no buses.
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
        // Bus changes can alter what the framework has allocated, so they wait for a running block
        // to end, like the other set-up calls.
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
        // A repeated request succeeds without reaching the framework. The field is what the
        // framework last accepted, so the comparison is made against its real state.
        if (wanted == active)
            return kResultOk;
        // A host may deactivate without having ended processing. The framework then sees
        // setProcessing(false) before setActive(false).
        if (! wanted)
            stopProcessing();
        const auto r = shielded (kFailed, [&]() -> tresult { return component->setActive (state); });
        // After a refusal the old value stays, so the same request made again goes through to the
        // framework and is not taken for a repetition.
        if (r == kResultOk)
            active = wanted;
        return r;
    }
    tresult PLUGIN_API setState (IBStream* stream) override
    {
        if (stream == nullptr)
            return kInvalidArgument;
        // The outer guard also covers the reading in restore(): a failed allocation while the
        // stream is copied ends as kFailed and not as an exception in the host.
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
        // A count above zero with a null array is refused before the framework can read through
        // it. A count of zero with a null array is allowed and means no buses in that direction.
        if (numIns < 0 || numOuts < 0 || (numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr))
            return kInvalidArgument;
        // Taken after the arguments are checked, so a call that cannot succeed does not hold up
        // the audio thread.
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

        // The adjusted size goes into a copy, and the host's own struct keeps the value it
        // announced.
        Vst::ProcessSetup usable = setup;
        // A maximum of 0 or -5 becomes 1024, 512 stays 512 and 100000 becomes 8192. The result is
        // at least 1, which processInPieces relies on to move forward in its loop.
        usable.maxSamplesPerBlock = setup.maxSamplesPerBlock < 1 ? kFrameworkDefaultBlock
                                                                 : std::min (setup.maxSamplesPerBlock, kLargestPreparedBlock);
        const auto r = shielded (kFailed, [&]() -> tresult { return processor->setupProcessing (usable); });
        if (r == kResultOk)
        {
            // Follows the framework's success, so preparedBlock and sampleSize describe the set-up
            // its buffers really have. After a refused set-up, blocks are still judged by the
            // earlier one.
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
        // Records what the framework accepted, so stopProcessing() knows later whether there is
        // something to switch off.
        if (r == kResultOk)
            processing = state != 0;
        return r;
    }
    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        // Never waits: a block that meets a set-up call in progress is refused.
        if (busy.exchange (true, std::memory_order_acquire))
        {
            // The flag belongs to another call here, so it is left alone and none of the plain
            // fields are read. Silencing needs just the host's buffers and sampleSize, which is
            // atomic for this reason.
            silenceOutputs (data);
            return kResultFalse;
        }
        // Stored once busy is held. If the host answers something the framework does during the
        // block with a set-up call on this same thread, SetUpScope recognises the thread by this
        // value and refuses instead of spinning on busy.
        audioThread.store (std::this_thread::get_id(), std::memory_order_release);
        const auto r = shielded (kFailed, [&]() -> tresult { return processChecked (data); });
        // The thread ID is cleared before busy is released. In the other order, the next block
        // could start on another thread and store its ID, and this line would then wipe it out.
        audioThread.store (std::thread::id(), std::memory_order_release);
        // Reached after an exception too, because shielded turns that into a result. If busy
        // stayed set, later blocks would be refused and set-up calls would wait without end. The
        // release order lets the next holder see the fields as this block left them.
        busy.store (false, std::memory_order_release);
        return r;
    }
    uint32 PLUGIN_API getTailSamples() override
    {
        return shielded (0u, [&] { return processor->getTailSamples(); });
    }

    //==============================================================================
    // IUnitInfo
    int32 PLUGIN_API getUnitCount() override { return shielded (0, [&] { return units->getUnitCount(); }); }
    // The unit methods below forward without a null test on units. They rely on queryInterface,
    // which hands out IUnitInfo only when the framework's component has it.
    tresult PLUGIN_API getUnitInfo (int32 unitIndex, Vst::UnitInfo& info) override
    {
        return shielded (kFailed, [&]() -> tresult { return units->getUnitInfo (unitIndex, info); });
    }
    int32 PLUGIN_API getProgramListCount() override { return shielded (0, [&] { return units->getProgramListCount(); }); }
    tresult PLUGIN_API getProgramListInfo (int32 listIndex, Vst::ProgramListInfo& info) override
    {
        return shielded (kFailed, [&]() -> tresult { return units->getProgramListInfo (listIndex, info); });
    }
    tresult PLUGIN_API getProgramName (Vst::ProgramListID listId, int32 programIndex, Vst::String128 name) override
    {
        return shielded (kFailed, [&]() -> tresult { return units->getProgramName (listId, programIndex, name); });
    }
    tresult PLUGIN_API getProgramInfo (Vst::ProgramListID listId, int32 programIndex, Vst::CString attributeId,
                                       Vst::String128 attributeValue) override
    {
        return shielded (kFailed, [&]() -> tresult { return units->getProgramInfo (listId, programIndex, attributeId, attributeValue); });
    }
    tresult PLUGIN_API hasProgramPitchNames (Vst::ProgramListID listId, int32 programIndex) override
    {
        return shielded (kFailed, [&]() -> tresult { return units->hasProgramPitchNames (listId, programIndex); });
    }
    tresult PLUGIN_API getProgramPitchName (Vst::ProgramListID listId, int32 programIndex, int16 midiPitch,
                                            Vst::String128 name) override
    {
        return shielded (kFailed, [&]() -> tresult { return units->getProgramPitchName (listId, programIndex, midiPitch, name); });
    }
    // The answer is a unit ID and not a status, so an exception is reported as the root unit.
    Vst::UnitID PLUGIN_API getSelectedUnit() override { return shielded (Vst::kRootUnitId, [&] { return units->getSelectedUnit(); }); }
    tresult PLUGIN_API selectUnit (Vst::UnitID unitId) override
    {
        return shielded (kFailed, [&]() -> tresult { return units->selectUnit (unitId); });
    }
    tresult PLUGIN_API getUnitByBus (Vst::MediaType type, Vst::BusDirection dir, int32 busIndex, int32 channel,
                                     Vst::UnitID& unitId) override
    {
        return shielded (kFailed, [&]() -> tresult { return units->getUnitByBus (type, dir, busIndex, channel, unitId); });
    }
    tresult PLUGIN_API setUnitProgramData (int32 listOrUnitId, int32 programIndex, IBStream* data) override
    {
        return shielded (kFailed, [&]() -> tresult { return units->setUnitProgramData (listOrUnitId, programIndex, data); });
    }

    //==============================================================================
    // IConnectionPoint
    tresult PLUGIN_API connect (Vst::IConnectionPoint* other) override
    {
        if (other == nullptr)
            return kInvalidArgument;
        // The framework must be given its own object here, because its two halves look for each
        // other through interfaces that the wrappers do not answer. frameworkSide() does the
        // exchange.
        return shielded (kFailed, [&]() -> tresult { return connection->connect (frameworkSide (other)); });
    }
    tresult PLUGIN_API disconnect (Vst::IConnectionPoint* other) override
    {
        if (other == nullptr)
            return kInvalidArgument;
        // Goes through the same exchange as connect(), so the framework is asked to part from the
        // very object it was connected to.
        return shielded (kFailed, [&]() -> tresult { return connection->disconnect (frameworkSide (other)); });
    }
    tresult PLUGIN_API notify (Vst::IMessage* message) override
    {
        if (message == nullptr)
            return kInvalidArgument;
        // Both the attribute lookup and the forwarding run inside the guard, since the message and
        // its attribute list are objects of the host's.
        return shielded (kFailed, [&]() -> tresult {
            Steinberg::int64 address = 0;
            auto* attributes = message->getAttributes();
            // Only a message that carries this attribute is tested. Its number is compared with
            // the addresses of the held controllers, and one that matches none of them is dropped
            // with kResultFalse. Messages without the attribute go on to the framework unchanged.
            if (attributes != nullptr && attributes->getInt ("JuceVST3EditController", address) == kResultOk
                && ! isLiveController (reinterpret_cast<const void*> ((intptr_t) address)))
                return kResultFalse;
            return connection->notify (message);
        });
    }
    Vst::IConnectionPoint* PLUGIN_API frameworkConnection() override { return connection; }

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
        // Ends in one of three states: nested, with both flags false; refused; or outermost, which
        // holds busy. Only the last has something to give back.
        explicit SetUpScope (GuardedComponent& c) : owner (c)
        {
            const auto self = std::this_thread::get_id();
            // No other thread stores this thread's ID, so a match means that an outer scope on
            // this very thread already holds busy. Waiting for it here would never end. Returning
            // with outermost false leaves the release to the outer scope.
            if (owner.setUpThread.load (std::memory_order_acquire) == self)
                return;
            if (owner.audioThread.load (std::memory_order_acquire) == self)
            {
                refused = true;
                return;
            }
            // Also makes set-up calls from two threads take turns. The acquire pairs with the
            // release stores that clear busy, which makes the plain fields written by the previous
            // holder visible here. The thread yields between attempts so that the block it waits
            // for can finish.
            while (owner.busy.exchange (true, std::memory_order_acquire))
                std::this_thread::yield();
            // Stored after busy is won, so the ID belongs to the one thread that holds the flag.
            owner.setUpThread.store (self, std::memory_order_release);
            outermost = true;
        }
        ~SetUpScope()
        {
            // A nested or refused scope did not take busy. Clearing it here would let a block in
            // while the outer set-up call is still at work.
            if (! outermost)
                return;
            // The ID goes first, while busy is still held. If busy were released before it,
            // another set-up thread could enter and store its own ID, which this store would then
            // erase, and a nested call on that thread would wait for itself.
            owner.setUpThread.store (std::thread::id(), std::memory_order_release);
            owner.busy.store (false, std::memory_order_release);
        }
        GuardedComponent& owner;
        bool outermost = false, refused = false;
    };

    // Calls the framework directly and takes no scope of its own. Both ways into it, setActive()
    // and terminate() through switchOff(), already hold one.
    void stopProcessing()
    {
        if (processing)
            shielded (kFailed, [&]() -> tresult { return processor->setProcessing (false); });
        // Cleared even if the framework refuses or throws: the instance is on its way to being
        // inactive, and the call is not to be repeated.
        processing = false;
    }

    void switchOff()
    {
        // Processing ends before activity does, the reverse of the order in which a host starts
        // them.
        stopProcessing();
        if (active)
            shielded (kFailed, [&]() -> tresult { return component->setActive (false); });
        active = false;
    }

    tresult restore (IBStream& stream)
    {
        std::vector<char> state;
        // Nothing reaches the framework unless the stream was read whole and its trailer was
        // accepted, so a refused state leaves the running one in place.
        if (! readWholeStream (stream, state) || ! trailerFits (state))
            return kResultFalse;

        // Reads straight from the vector's memory. The vector is declared before the stream and so
        // outlives it.
        MemoryStream copy (state.data(), state.size());
        auto& outcome = TalvoProcessor::stateRestoreOutcomeOnThisThread();
        // Reset before the call, or the result of an earlier restore on this thread could be taken
        // for this one.
        outcome = {};
        const auto r = component->setState (&copy);
        // The framework's kResultOk is not enough. The processor must have been reached at least
        // once, which calls shows, and must have accepted the state. A restore that the framework
        // reports as successful without passing it on is answered with kResultFalse.
        return r == kResultOk && outcome.calls > 0 && outcome.taken ? kResultOk : kResultFalse;
    }

    //==============================================================================
    // The audio path: no allocation, no lock.
    template <typename Sample>
    static Sample** channelsOf (const Vst::AudioBusBuffers& bus)
    {
        // The two pointer fields occupy the same place in the bus structure, so Sample must match
        // the block's symbolicSampleSize. The other choice would read float buffers as double or
        // the reverse.
        if constexpr (std::is_same_v<Sample, float>)
            return bus.channelBuffers32;
        else
            return bus.channelBuffers64;
    }

    // Clears the samples from the given index to the end of the block in each output channel.
    // Buses without a channel array and null channels are skipped, because this also runs for
    // blocks that have not been checked yet.
    template <typename Sample>
    static void silence (Vst::ProcessData& data, int32 from)
    {
        // Covers a negative or zero length as well, as from is 0 or more. A block of 256 samples
        // cleared from 256 on has nothing left to write.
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
        // Holds kSample32 until a set-up succeeds, so a block that comes before that is silenced
        // if its samples are floats and left alone if they are doubles.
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
        // No buses at all is a valid case, with or without an array. This function looks at counts
        // and at the bus array, not at the channel pointers, which may be null.
        if (count < 0 || (count > 0 && buses == nullptr))
            return false;
        for (int32 b = 0; b < count; ++b)
            if (buses[b].numChannels < 0)
                return false;
        return true;
    }

    // Runs with busy held. The order of the tests matters: the outputs and the sample size are
    // checked before the inputs, so that when the inputs are unusable it is already known that the
    // outputs can be written and they can be silenced.
    tresult processChecked (Vst::ProcessData& data)
    {
        if (! initialised || terminated)
        {
            silenceOutputs (data);
            return kNotInitialized;
        }
        // Returns without silencing, because in these cases either the length or the output buses
        // themselves cannot be used.
        if (data.numSamples < 0 || ! busesAreUsable (data.outputs, data.numOutputs))
            return kInvalidArgument;
        // Nothing is silenced here either: the buffers are not of the size the instance was set up
        // for, and silenceOutputs() would turn them down by the same comparison.
        if (data.symbolicSampleSize != sampleSize.load (std::memory_order_relaxed))
            return kInvalidArgument;
        if (! busesAreUsable (data.inputs, data.numInputs))
        {
            silenceOutputs (data);
            return kInvalidArgument;
        }

        Vst::IParameterChanges* hostChanges = data.inputParameterChanges;
        // A block without changes keeps its null pointer. The wrapper is not put in its place,
        // since it would use the null as its inner object.
        if (hostChanges != nullptr)
        {
            checkedChanges.wrap (hostChanges);
            data.inputParameterChanges = &checkedChanges;
        }

        tresult r;
        // The usual case passes the host's buffers on directly. With 1024 prepared, a block of
        // 1024 goes through whole and one of 1025 is split. A block of 0 samples also takes this
        // way, so the splitting code does not have to deal with it.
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
        // The bus copies live in arrays of fixed size, because nothing may be allocated on this
        // thread. A longer block with more buses than they hold is refused in full.
        if (data.numInputs > kMaxBuses || data.numOutputs > kMaxBuses)
        {
            silenceOutputs (data);
            return kResultFalse;
        }
        // Counts just the buses that have a channel array, since those are the ones place() uses
        // pointer slots for. Inputs and outputs draw on the same array of 256, so stereo in and
        // stereo out take 4 slots.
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

        // The copy carries over the fields that are the same for each piece, such as the sample
        // size. The bus pointers are replaced here, and length, changes and events are set in the
        // loop.
        Vst::ProcessData piece = data;
        piece.inputs = data.numInputs > 0 ? pieceInputs.data() : nullptr;
        piece.outputs = data.numOutputs > 0 ? pieceOutputs.data() : nullptr;

        // With 8192 prepared and 20000 samples, the pieces start at 0, 8192 and 16384 and are
        // 8192, 8192 and 3616 long. As preparedBlock is at least 1, each round moves start
        // forward.
        for (int32 start = 0; start < data.numSamples;)
        {
            const int32 length = std::min (preparedBlock, data.numSamples - start);
            Sample** pointers = piecePointers<Sample>().data();
            // Starts again at 0 for each piece, so the same pointer slots are refilled. Within a
            // piece it runs on from the inputs to the outputs: stereo inputs take slots 0 and 1,
            // and stereo outputs follow in 2 and 3.
            size_t next = 0;
            auto place = [&] (const Vst::AudioBusBuffers* from, Vst::AudioBusBuffers* to, int32 count)
            {
                for (int32 b = 0; b < count; ++b)
                {
                    // Copies the whole bus first and replaces the channel array afterwards. A bus
                    // without one keeps its null pointer and takes no slots.
                    to[b] = from[b];
                    Sample** source = channelsOf<Sample> (from[b]);
                    if (source == nullptr)
                        continue;
                    Sample** moved = pointers + next;
                    // The samples are not copied, the pointers are moved forward by start, so the
                    // framework reads and writes the host's own buffers. A null channel stays
                    // null, since adding an offset would turn it into a pointer that looks valid.
                    for (int32 c = 0; c < from[b].numChannels; ++c)
                        moved[c] = source[c] != nullptr ? source[c] + start : nullptr;
                    next += (size_t) from[b].numChannels;
                    // The host's bus keeps its own channel array; only the copy is pointed at the
                    // slots. The original array is needed again, with a new offset, for the next
                    // piece.
                    if constexpr (std::is_same_v<Sample, float>)
                        to[b].channelBuffers32 = moved;
                    else
                        to[b].channelBuffers64 = moved;
                }
            };
            place (data.inputs, pieceInputs.data(), data.numInputs);
            place (data.outputs, pieceOutputs.data(), data.numOutputs);

            // In the 20000-sample example, first holds for the piece at 0 and last for the one at
            // 16384, where 16384 + 3616 reaches the end. The middle piece carries neither changes
            // nor events.
            const bool first = start == 0, last = start + length == data.numSamples;
            piece.numSamples = length;
            piece.inputParameterChanges = first ? data.inputParameterChanges : nullptr;
            piece.inputEvents = first ? data.inputEvents : nullptr;
            piece.outputParameterChanges = last ? data.outputParameterChanges : nullptr;
            piece.outputEvents = last ? data.outputEvents : nullptr;

            const auto r = processor->process (piece);
            if (r != kResultOk)
            {
                // The pieces before this one were processed and stay in the output. If the second
                // piece, at 8192, is refused, samples 0 to 8191 are kept and the rest become
                // zeros, including whatever the refused piece has written.
                silenceOutputs (data, start);
                return r;
            }
            start += length;
        }
        return kResultOk;
    }

    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    // This and the next two may be null. The methods behind them do not test for it, because
    // queryInterface offers an interface only when its pointer is set.
    Vst::IUnitInfo* units = nullptr;
    Vst::IConnectionPoint* connection = nullptr;
    Vst::IProcessContextRequirements* requirements = nullptr;

    // Written by the set-up calls while they hold off process(), read by process().
    std::atomic<bool> busy { false };
    // An empty ID stands for no thread and matches no running one, so a comparison with the
    // current thread succeeds only while that thread holds busy.
    std::atomic<std::thread::id> setUpThread {}, audioThread {};
    // Plain fields without atomics: they are written under SetUpScope and read by that same scope
    // or by a block that holds busy. New code that reads them needs one of the two as well.
    bool initialised = false, terminated = false, active = false, processing = false;
    // Never below 1, and equal to the length the framework last accepted in setupProcessing.
    int32 preparedBlock = kFrameworkDefaultBlock;
    std::atomic<int32> sampleSize { Vst::kSample32 }; // read when a block is refused, too

    static constexpr int32 kMaxBuses = 8;
    // The limit for input and output channels together, and the size of each of the two pointer
    // arrays below.
    static constexpr int32 kMaxChannels = 256;
    // A member and not a local of process(), as it holds 64 queue slots. One set is enough,
    // because busy lets one block in at a time; the same goes for the arrays below.
    CheckedChanges checkedChanges;
    std::array<Vst::AudioBusBuffers, kMaxBuses> pieceInputs {}, pieceOutputs {};
    std::array<float*, kMaxChannels> pieceFloatPointers {};
    std::array<double*, kMaxChannels> pieceDoublePointers {};

    template <typename Sample>
    std::array<Sample*, kMaxChannels>& piecePointers()
    {
        // Two typed arrays are kept because a float** and a double** cannot share storage without
        // casts. The sample type picks the one to fill.
        if constexpr (std::is_same_v<Sample, float>)
            return pieceFloatPointers;
        else
            return pieceDoublePointers;
    }
};

//==============================================================================
class GuardedController final : public Vst::IEditController,
                                public Vst::IEditController2,
                                public Vst::IConnectionPoint,
                                public Vst::IMidiMapping,
                                public Vst::IUnitInfo,
                                public Vst::ChannelContext::IInfoListener,
                                public IGuardedConnection
{
public:
    // Wraps the framework's edit controller in the same way as GuardedComponent wraps the
    // component, with one owned reference per interface found. Only IEditController is required.
    // The object also enters the controller's address in liveControllers for its own lifetime,
    // which is what lets GuardedComponent::notify() accept the framework's pairing message.
    explicit GuardedController (FUnknown& framework)
        : controller (queryFrom<Vst::IEditController> (&framework)),
          controller2 (queryFrom<Vst::IEditController2> (&framework)),
          connection (queryFrom<Vst::IConnectionPoint> (&framework)),
          midiMapping (queryFrom<Vst::IMidiMapping> (&framework)),
          units (queryFrom<Vst::IUnitInfo> (&framework)),
          infoListener (queryFrom<Vst::ChannelContext::IInfoListener> (&framework))
    {
        if (controller != nullptr)
        {
            // The cast to void gives the address of the complete object, whichever of its base
            // classes the interface pointer refers to. With several bases, the interface pointer
            // itself can be a different number.
            address = dynamic_cast<const void*> (controller);
            const std::lock_guard<std::mutex> guard (controllersLock);
            liveControllers.push_back (address);
        }
    }

    ~GuardedController()
    {
        // The address is set exactly when the constructor made an entry, so the search below finds
        // one, and erase() is not called with end().
        if (address != nullptr)
        {
            const std::lock_guard<std::mutex> guard (controllersLock);
            // Happens before the references are dropped, so the list does not name a controller
            // this object has already let go. One entry is removed, and an equal one made by
            // another wrapper would stay.
            liveControllers.erase (std::find (liveControllers.begin(), liveControllers.end(), address));
        }
        releaseIfSet (infoListener);
        releaseIfSet (units);
        releaseIfSet (midiMapping);
        releaseIfSet (connection);
        releaseIfSet (controller2);
        releaseIfSet (controller);
    }

    // Checked by the factory before the host sees the object, since the forwarding methods use
    // controller without a null test.
    bool isUsable() const { return controller != nullptr; }

    TALVO_REFCOUNT

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        // As in the component, one base is named for FUnknown and IPluginBase, so that the object
        // has a single identity.
        QUERY_INTERFACE (queried, obj, FUnknown::iid, Vst::IEditController)
        QUERY_INTERFACE (queried, obj, IPluginBase::iid, Vst::IEditController)
        QUERY_INTERFACE (queried, obj, Vst::IEditController::iid, Vst::IEditController)
        if (controller2 != nullptr)
            QUERY_INTERFACE (queried, obj, Vst::IEditController2::iid, Vst::IEditController2)
        if (connection != nullptr)
        {
            // Tied to the connection pointer, so frameworkSide() does not receive a null from an
            // object that answered for IGuardedConnection.
            QUERY_INTERFACE (queried, obj, Vst::IConnectionPoint::iid, Vst::IConnectionPoint)
            QUERY_INTERFACE (queried, obj, IGuardedConnection::iid, IGuardedConnection)
        }
        if (midiMapping != nullptr)
            QUERY_INTERFACE (queried, obj, Vst::IMidiMapping::iid, Vst::IMidiMapping)
        if (units != nullptr)
            QUERY_INTERFACE (queried, obj, Vst::IUnitInfo::iid, Vst::IUnitInfo)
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
        return shielded (kFailed, [&]() -> tresult { return controller->setComponentState (state); });
    }
    tresult PLUGIN_API setState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;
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
        // A negative count is raised to 0, so a host's loop over the parameters simply does not
        // run.
        return shielded (0, [&] { return std::max (controller->getParameterCount(), 0); });
    }
    tresult PLUGIN_API getParameterInfo (int32 paramIndex, Vst::ParameterInfo& info) override
    {
        return shielded (kFailed, [&]() -> tresult {
            // The range is compared with the framework's count on each call and nothing is cached,
            // so it stays right if the count changes.
            if (paramIndex < 0 || paramIndex >= controller->getParameterCount())
                return kInvalidArgument;
            return controller->getParameterInfo (paramIndex, info);
        });
    }
    tresult PLUGIN_API getParamStringByValue (Vst::ParamID id, Vst::ParamValue valueNormalized, Vst::String128 string) override
    {
        // NaN has to be caught here, as clamp() would let it through: both of its comparisons are
        // false for NaN.
        if (string == nullptr || std::isnan (valueNormalized))
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult {
            if (! isKnown (id))
                return kInvalidArgument;
            // A value a little out of range is brought back to it, so 1.3 is shown as the text for
            // 1.0, where NaN above is an error.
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
            // The framework writes into a local first. The host's variable is changed only when
            // the text was understood and gave a number, so a failed call leaves it as it was.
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
        // The answer is a value and not a status, so an exception can only be reported as a
        // number, here 0.0. The next two methods do the same.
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
            // Looked up before the call, so an unknown ID is answered with kInvalidArgument and
            // does not reach the framework's setter.
            if (! isKnown (id))
                return kInvalidArgument;
            return controller->setParamNormalized (id, value);
        });
    }
    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* handler) override
    {
        return shielded (kFailed, [&]() -> tresult { return controller->setComponentHandler (handler); });
    }
    IPlugView* PLUGIN_API createView (FIDString name) override
    {
        // The view passes through guardedView() before the host gets it, inside the same guard, so
        // an exception from either step gives a null view. The cast tells shielded which pointer
        // type to return.
        return shielded (static_cast<IPlugView*> (nullptr), [&] { return guardedView (controller->createView (name)); });
    }

    // IEditController2
    tresult PLUGIN_API setKnobMode (Vst::KnobMode mode) override
    {
        // The three methods of this interface rely on controller2 being set, which holds because
        // queryInterface offers IEditController2 only then.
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

    // IConnectionPoint
    tresult PLUGIN_API connect (Vst::IConnectionPoint* other) override
    {
        if (other == nullptr)
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return connection->connect (frameworkSide (other)); });
    }
    tresult PLUGIN_API disconnect (Vst::IConnectionPoint* other) override
    {
        if (other == nullptr)
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return connection->disconnect (frameworkSide (other)); });
    }
    tresult PLUGIN_API notify (Vst::IMessage* message) override
    {
        if (message == nullptr)
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return connection->notify (message); });
    }
    Vst::IConnectionPoint* PLUGIN_API frameworkConnection() override { return connection; }

    // IMidiMapping
    tresult PLUGIN_API getMidiControllerAssignment (int32 busIndex, int16 channel, Vst::CtrlNumber midiControllerNumber,
                                                    Vst::ParamID& id) override
    {
        // Channels run from 0 to 15 and controller numbers from 0 to kCountCtrlNumber - 1.
        // Anything else is refused before the framework can use it as an index. The bus index is
        // passed on as it is.
        if (channel < 0 || channel >= 16 || midiControllerNumber < 0 || midiControllerNumber >= Vst::kCountCtrlNumber)
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return midiMapping->getMidiControllerAssignment (busIndex, channel, midiControllerNumber, id); });
    }

    // IUnitInfo
    int32 PLUGIN_API getUnitCount() override { return shielded (0, [&] { return units->getUnitCount(); }); }
    // These methods mirror the unit methods of GuardedComponent, with the units pointer taken from
    // the controller's side.
    tresult PLUGIN_API getUnitInfo (int32 unitIndex, Vst::UnitInfo& info) override
    {
        return shielded (kFailed, [&]() -> tresult { return units->getUnitInfo (unitIndex, info); });
    }
    int32 PLUGIN_API getProgramListCount() override { return shielded (0, [&] { return units->getProgramListCount(); }); }
    tresult PLUGIN_API getProgramListInfo (int32 listIndex, Vst::ProgramListInfo& info) override
    {
        return shielded (kFailed, [&]() -> tresult { return units->getProgramListInfo (listIndex, info); });
    }
    tresult PLUGIN_API getProgramName (Vst::ProgramListID listId, int32 programIndex, Vst::String128 name) override
    {
        return shielded (kFailed, [&]() -> tresult { return units->getProgramName (listId, programIndex, name); });
    }
    tresult PLUGIN_API getProgramInfo (Vst::ProgramListID listId, int32 programIndex, Vst::CString attributeId,
                                       Vst::String128 attributeValue) override
    {
        return shielded (kFailed, [&]() -> tresult { return units->getProgramInfo (listId, programIndex, attributeId, attributeValue); });
    }
    tresult PLUGIN_API hasProgramPitchNames (Vst::ProgramListID listId, int32 programIndex) override
    {
        return shielded (kFailed, [&]() -> tresult { return units->hasProgramPitchNames (listId, programIndex); });
    }
    tresult PLUGIN_API getProgramPitchName (Vst::ProgramListID listId, int32 programIndex, int16 midiPitch,
                                            Vst::String128 name) override
    {
        return shielded (kFailed, [&]() -> tresult { return units->getProgramPitchName (listId, programIndex, midiPitch, name); });
    }
    Vst::UnitID PLUGIN_API getSelectedUnit() override { return shielded (Vst::kRootUnitId, [&] { return units->getSelectedUnit(); }); }
    tresult PLUGIN_API selectUnit (Vst::UnitID unitId) override
    {
        return shielded (kFailed, [&]() -> tresult { return units->selectUnit (unitId); });
    }
    tresult PLUGIN_API getUnitByBus (Vst::MediaType type, Vst::BusDirection dir, int32 busIndex, int32 channel,
                                     Vst::UnitID& unitId) override
    {
        return shielded (kFailed, [&]() -> tresult { return units->getUnitByBus (type, dir, busIndex, channel, unitId); });
    }
    tresult PLUGIN_API setUnitProgramData (int32 listOrUnitId, int32 programIndex, IBStream* data) override
    {
        return shielded (kFailed, [&]() -> tresult { return units->setUnitProgramData (listOrUnitId, programIndex, data); });
    }

    // IInfoListener
    tresult PLUGIN_API setChannelContextInfos (Vst::IAttributeList* list) override
    {
        if (list == nullptr)
            return kInvalidArgument;
        // The host's list is read inside the guard and passed on as it is. The interface is
        // offered only when the framework's controller listens for this information.
        return shielded (kFailed, [&]() -> tresult { return infoListener->setChannelContextInfos (list); });
    }

private:
    // Whether the framework publishes a parameter with this ID (it has a dozen).
    bool isKnown (Vst::ParamID id)
    {
        // Goes through the list from the start, so a lookup takes as many framework calls as there
        // are parameters before the match. It has no guard of its own, and its callers run it
        // inside their shielded call.
        const int32 count = controller->getParameterCount();
        for (int32 i = 0; i < count; ++i)
        {
            Vst::ParameterInfo info {};
            // An entry that cannot be read is passed over. The test of the result comes first,
            // because info.id is still 0 after a failure and would match an ID of 0.
            if (controller->getParameterInfo (i, info) == kResultOk && info.id == id)
                return true;
        }
        return false;
    }

    Vst::IEditController* controller = nullptr;
    Vst::IEditController2* controller2 = nullptr;
    Vst::IConnectionPoint* connection = nullptr;
    Vst::IMidiMapping* midiMapping = nullptr;
    Vst::IUnitInfo* units = nullptr;
    Vst::ChannelContext::IInfoListener* infoListener = nullptr;
    // Null when the framework object had no edit controller. The destructor uses that to tell
    // whether there is an entry to remove.
    const void* address = nullptr;
};

//==============================================================================
class GuardedFactory;
// Guards factoryInstance alone. The methods of the factory do not take it.
std::mutex factoryLock;
// Does not own a reference, so the factory is destroyed when its last user releases it. The
// destructor then clears the pointer, and the next GetPluginFactory() builds a new one.
GuardedFactory* factoryInstance = nullptr;

class GuardedFactory final : public IPluginFactory3
{
public:
    // Stores the pointer without adding a reference: the one that came with the framework's entry
    // point now belongs to this object and is released in the destructor. The two later versions
    // of the interface bring references of their own from the queries.
    explicit GuardedFactory (IPluginFactory& framework)
        : factory (&framework),
          factory2 (queryFrom<IPluginFactory2> (&framework)),
          factory3 (queryFrom<IPluginFactory3> (&framework))
    {
    }

    ~GuardedFactory()
    {
        {
            // The inner block ends the lock before the releases below, so the framework's code
            // does not run while factoryLock is held.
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
        // Later versions of the interface are offered only if the framework has them. A host that
        // gets kNoInterface for one of them falls back to an earlier version.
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
        // Also the upper bound for isClassIndex(). An exception counts as 0 classes, which makes
        // any index invalid.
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
        // Uses factory2 without a test, relying on queryInterface to offer this version only when
        // it is set. The same holds for factory3 below.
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

    // Clears the host's pointer as soon as it is known to be there, so a host that overlooks the
    // result finds null after a failure. The creation itself runs guarded in create().
    tresult PLUGIN_API createInstance (FIDString cid, FIDString interfaceId, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        *obj = nullptr;
        if (cid == nullptr || interfaceId == nullptr)
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return create (cid, interfaceId, obj); });
    }

private:
    bool isClassIndex (int32 index) { return index >= 0 && index < countClasses(); }

    // Makes the framework object, puts a guard around it and then asks the guard for the interface
    // the host wanted. The host thus gets no direct pointer to the framework's object, whichever
    // interface it names.
    tresult create (FIDString cid, FIDString interfaceId, void** obj)
    {
        void* made = nullptr;
        // Asks for FUnknown and not for the host's interface, because what kind of object it is
        // gets decided by the queries below. An interface the guard does not offer is turned down
        // at the end.
        const auto r = factory->createInstance (cid, FUnknown::iid, &made);
        // Success with a null object is reported as kNoInterface; any other failure keeps the
        // framework's own code.
        if (r != kResultOk || made == nullptr)
            return r == kResultOk ? kNoInterface : r;

        auto* framework = static_cast<FUnknown*> (made);
        FUnknown* guarded = nullptr;
        // The component is tried first, so an object that answers for both kinds would be treated
        // as a component. The queries serve as a test, and their references are given back at
        // once, since the guard makes its own.
        if (auto* asComponent = queryFrom<Vst::IComponent> (framework))
        {
            asComponent->release();
            auto* c = new GuardedComponent (*framework);
            // If a required interface is not there, the guard releases itself: its count goes from
            // 1 to 0, and its destructor drops what it had gathered.
            if (c->isUsable())
                guarded = static_cast<Vst::IComponent*> (c);
            else
                c->release();
        }
        else if (auto* asController = queryFrom<Vst::IEditController> (framework))
        {
            asController->release();
            auto* c = new GuardedController (*framework);
            if (c->isUsable())
                guarded = static_cast<Vst::IEditController*> (c);
            else
                c->release();
        }
        // Gives back the reference from createInstance. From here on the guard's references keep
        // the framework object alive, and if no guard was made, this is where the object goes
        // away.
        framework->release();

        if (guarded == nullptr)
            return kNoInterface;
        // The ID is typed as a string but is sizeof(TUID) raw bytes, which can include zeros. It
        // therefore has to be copied by length and not by a string function.
        TUID wanted;
        std::memcpy (wanted, interfaceId, sizeof (TUID));
        // The guard starts with a count of 1 and a successful query makes it 2, so the release
        // leaves the host with the single reference it owns. If the interface is refused, the same
        // release takes the count to 0 and destroys the guard together with the framework object.
        const auto answer = guarded->queryInterface (wanted, obj);
        guarded->release();
        return answer;
    }

    IPluginFactory* factory = nullptr;
    IPluginFactory2* factory2 = nullptr;
    IPluginFactory3* factory3 = nullptr;
};
} // namespace

// The SDK's export attribute is emptied for the whole module (FrameworkEntry.h).
#if defined(_WIN32)
 #define TALVO_VST3_EXPORT __declspec (dllexport)
#else
 // Makes the entry point visible even in a build that hides symbols by default; a host looks it up
 // by name in the loaded module.
 #define TALVO_VST3_EXPORT __attribute__ ((visibility ("default")))
#endif

extern "C" TALVO_VST3_EXPORT IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // The lock and the allocation can both throw, so the whole body is covered and the host gets
    // null instead of an exception.
    try
    {
        // Held from the test to the assignment, so two threads that ask at the same time share one
        // factory and the framework's entry point is not run twice.
        const std::lock_guard<std::mutex> guard (factoryLock);
        if (factoryInstance != nullptr)
        {
            // Each caller owns a reference. A new factory starts with a count of 1, which goes to
            // the first caller, so only the later ones need this addRef.
            factoryInstance->addRef();
            return factoryInstance;
        }
        auto* framework = talvo_framework_GetPluginFactory();
        // Nothing has been stored yet, so a later call tries the framework's entry point again.
        if (framework == nullptr)
            return nullptr;
        factoryInstance = new GuardedFactory (*framework); // takes over the framework's reference
        return factoryInstance;
    }
    catch (...)
    {
        return nullptr;
    }
}
