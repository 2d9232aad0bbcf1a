#pragma once

// The few host-side objects a plug-in instance talks to: the host context, a
// component handler that records gestures and edits, a byte stream, and the
// parameter-change lists handed to process().

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <atomic>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace vst3host
{
// Reference counting for host objects that live on the stack or in a member.
#define VST3HOST_REFCOUNT                                                                  \
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refCount; }                 \
    Steinberg::uint32 PLUGIN_API release() override { return --refCount; }                \
    std::atomic<Steinberg::uint32> refCount { 1 };

class HostContext : public Steinberg::Vst::IHostApplication
{
public:
    Steinberg::tresult PLUGIN_API getName (Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API createInstance (Steinberg::TUID cid, Steinberg::TUID iid, void** obj) override;
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    VST3HOST_REFCOUNT
};

class ComponentHandler : public Steinberg::Vst::IComponentHandler
{
public:
    struct Event
    {
        enum Kind { begin, edit, end } kind;
        Steinberg::Vst::ParamID id;
        double value;
    };

    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32 flags) override;
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    VST3HOST_REFCOUNT

    std::vector<Event> events;
    std::vector<Steinberg::int32> restarts;
};

class ByteStream : public Steinberg::IBStream
{
public:
    ByteStream() = default;
    explicit ByteStream (std::vector<char> initial) : bytes (std::move (initial)) {}

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override;
    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override;
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    VST3HOST_REFCOUNT

    std::vector<char> bytes;
    size_t position = 0;
};

// The points of one parameter in a block: by default one value at sample offset 0, what
// a host sends when a value changed since the previous block; or points at offsets of
// the host's choosing (held as given, in any order).
class ValueQueue : public Steinberg::Vst::IParamValueQueue
{
public:
    struct Point
    {
        Steinberg::int32 offset;
        double value;
    };
    ValueQueue (Steinberg::Vst::ParamID parameter, double value) : id (parameter), points { { 0, value } } {}
    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return (Steinberg::int32) points.size(); }
    Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset, Steinberg::Vst::ParamValue& v) override;
    Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32, Steinberg::Vst::ParamValue, Steinberg::int32&) override;
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    VST3HOST_REFCOUNT

    Steinberg::Vst::ParamID id;
    std::vector<Point> points;
};

class ParameterChanges : public Steinberg::Vst::IParameterChanges
{
public:
    // One value at offset 0, replacing any points of the parameter.
    void set (Steinberg::Vst::ParamID id, double value);
    // A further point of the parameter.
    void add (Steinberg::Vst::ParamID id, Steinberg::int32 offset, double value);
    bool empty() const { return queues.empty(); }
    void clear() { queues.clear(); }

    Steinberg::int32 PLUGIN_API getParameterCount() override { return (Steinberg::int32) queues.size(); }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id, Steinberg::int32& index) override;
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    VST3HOST_REFCOUNT

    std::deque<ValueQueue> queues; // stable addresses while the plug-in reads them
};

std::string toUtf8 (const Steinberg::Vst::TChar* text);
std::u16string toUtf16 (const std::string& utf8);
} // namespace vst3host
