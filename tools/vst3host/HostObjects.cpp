/*
 * Implements the host's side of the conversation with a plug-in, entirely in memory. Callbacks
 * from the plug-in are only recorded, in call order, for the test to inspect later; state travels
 * through a growable byte buffer with one shared read and write position; and parameter changes
 * are prepared by the host as queues of points that the plug-in may read but not extend. The
 * queryInterface methods answer for FUnknown and the object's own interface, and null the result
 * otherwise. Two converters translate between the UTF-16 of the VST3 interfaces and the UTF-8 used
 * elsewhere.
 */
#include "HostObjects.h"

#include <algorithm>
#include <cstring>

namespace vst3host
{
using namespace Steinberg;

// The buffer holds 128 UTF-16 units. It is zeroed first and at most 127 are copied, so the text
// stays terminated whatever its length.
tresult PLUGIN_API HostContext::getName (Vst::String128 name)
{
    const auto text = toUtf16 ("Talvo test host");
    std::fill (name, name + 128, 0);
    std::copy_n (text.begin(), std::min<size_t> (text.size(), 127), name);
    return kResultOk;
}

// This host creates no objects, such as messages, on a plug-in's behalf; the result pointer is
// nulled so the caller is not left with a stale one.
tresult PLUGIN_API HostContext::createInstance (TUID, TUID, void** obj)
{
    *obj = nullptr;
    return kNotImplemented;
}

// On a match the QUERY_INTERFACE macro stores the pointer, calls addRef and returns kResultOk, so
// the lines after it are reached only for other interfaces.
tresult PLUGIN_API HostContext::queryInterface (const TUID iid, void** obj)
{
    QUERY_INTERFACE (iid, obj, FUnknown::iid, Vst::IHostApplication)
    QUERY_INTERFACE (iid, obj, Vst::IHostApplication::iid, Vst::IHostApplication)
    *obj = nullptr;
    return kNoInterface;
}

// Begin and end events carry no value; 0.0 only fills the field.
tresult PLUGIN_API ComponentHandler::beginEdit (Vst::ParamID id)
{
    events.push_back ({ Event::begin, id, 0.0 });
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::performEdit (Vst::ParamID id, Vst::ParamValue value)
{
    events.push_back ({ Event::edit, id, value });
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::endEdit (Vst::ParamID id)
{
    events.push_back ({ Event::end, id, 0.0 });
    return kResultOk;
}

// The flags are kept for inspection and nothing is restarted here; acting on them is up to the
// code that owns the handler.
tresult PLUGIN_API ComponentHandler::restartComponent (int32 flags)
{
    restarts.push_back (flags);
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::queryInterface (const TUID iid, void** obj)
{
    QUERY_INTERFACE (iid, obj, FUnknown::iid, Vst::IComponentHandler)
    QUERY_INTERFACE (iid, obj, Vst::IComponentHandler::iid, Vst::IComponentHandler)
    *obj = nullptr;
    return kNoInterface;
}

// Reads what is left and reports success even when that is less than asked, so the caller must
// look at numBytesRead. With 10 bytes and position 8, a request for 4 copies 2 and leaves position
// at 10. A negative request counts as 0.
tresult PLUGIN_API ByteStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
{
    // A seek may have put the position past the end; the test keeps the unsigned subtraction from
    // wrapping.
    const auto available = position < bytes.size() ? bytes.size() - position : 0;
    const auto count = std::min<size_t> ((size_t) std::max (numBytes, 0), available);
    if (count > 0)
        std::memcpy (buffer, bytes.data() + position, count);
    position += count;
    if (numBytesRead != nullptr)
        *numBytesRead = (int32) count;
    return kResultOk;
}

// Overwrites from the current position and grows the buffer only if needed: 4 bytes written at
// position 8 of 10 give 12. After a seek past the end, the gap is filled with zeros by resize.
tresult PLUGIN_API ByteStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytes < 0)
        return kInvalidArgument;
    if (bytes.size() < position + (size_t) numBytes)
        bytes.resize (position + (size_t) numBytes);
    std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
    position += (size_t) numBytes;
    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;
    return kResultOk;
}

// Any mode other than current or end counts from the start. A target past the end is accepted; one
// before the start is refused and leaves the position as it was. With 10 bytes, -4 from the end
// gives 6.
tresult PLUGIN_API ByteStream::seek (int64 pos, int32 mode, int64* result)
{
    int64 base = 0;
    if (mode == kIBSeekCur)
        base = (int64) position;
    else if (mode == kIBSeekEnd)
        base = (int64) bytes.size();
    const auto target = base + pos;
    if (target < 0)
        return kInvalidArgument;
    position = (size_t) target;
    if (result != nullptr)
        *result = target;
    return kResultOk;
}

tresult PLUGIN_API ByteStream::tell (int64* pos)
{
    if (pos != nullptr)
        *pos = (int64) position;
    return kResultOk;
}

tresult PLUGIN_API ByteStream::queryInterface (const TUID iid, void** obj)
{
    QUERY_INTERFACE (iid, obj, FUnknown::iid, IBStream)
    QUERY_INTERFACE (iid, obj, IBStream::iid, IBStream)
    *obj = nullptr;
    return kNoInterface;
}

// A bad index leaves both output arguments untouched.
tresult PLUGIN_API ValueQueue::getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& v)
{
    if (index < 0 || index >= (int32) points.size())
        return kInvalidArgument;
    sampleOffset = points[(size_t) index].offset;
    v = points[(size_t) index].value;
    return kResultOk;
}

tresult PLUGIN_API ValueQueue::addPoint (int32, Vst::ParamValue, int32&)
{
    return kNotImplemented;
}

tresult PLUGIN_API ValueQueue::queryInterface (const TUID iid, void** obj)
{
    QUERY_INTERFACE (iid, obj, FUnknown::iid, Vst::IParamValueQueue)
    QUERY_INTERFACE (iid, obj, Vst::IParamValueQueue::iid, Vst::IParamValueQueue)
    *obj = nullptr;
    return kNoInterface;
}

void ParameterChanges::set (Vst::ParamID id, double value)
{
    for (auto& q : queues)
        if (q.id == id)
        {
            // The queue keeps its place in the list, so a parameter's index does not change when
            // its value is set again.
            q.points = { { 0, value } };
            return;
        }
    queues.emplace_back (id, value);
}

// Points are appended in the order of the calls and not sorted by offset.
void ParameterChanges::add (Vst::ParamID id, int32 offset, double value)
{
    for (auto& q : queues)
        if (q.id == id)
        {
            q.points.push_back ({ offset, value });
            return;
        }
    queues.emplace_back (id, value);
    // The queue's constructor puts its single point at offset 0, so the wanted offset is filled in
    // afterwards.
    queues.back().points.back().offset = offset;
}

// The queue stays owned by this list and no reference is added; the pointer is good until clear().
Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData (int32 index)
{
    return index >= 0 && index < (int32) queues.size() ? &queues[(size_t) index] : nullptr;
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData (const Vst::ParamID&, int32&)
{
    return nullptr;
}

tresult PLUGIN_API ParameterChanges::queryInterface (const TUID iid, void** obj)
{
    QUERY_INTERFACE (iid, obj, FUnknown::iid, Vst::IParameterChanges)
    QUERY_INTERFACE (iid, obj, Vst::IParameterChanges::iid, Vst::IParameterChanges)
    *obj = nullptr;
    return kNoInterface;
}

// Null gives an empty string. A surrogate without its partner is not rejected but encoded like any
// other unit, as three bytes.
std::string toUtf8 (const Vst::TChar* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
    {
        uint32_t c = (uint16_t) *text;
        if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000)
        {
            // Joins a surrogate pair: D83C DFB5 gives 10000 + F000 + 3B5 = 1F3B5, all in hex. The
            // extra step skips the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + ((uint16_t) text[1] - 0xDC00);
            ++text;
        }
        if (c < 0x80)
            out += (char) c;
        else if (c < 0x800)
        {
            // Example: U+00E9 becomes C3 A9.
            out += (char) (0xC0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xE0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3F));
            out += (char) (0x80 | (c & 0x3F));
        }
        else
        {
            out += (char) (0xF0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3F));
            out += (char) (0x80 | ((c >> 6) & 0x3F));
            out += (char) (0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Expects well-formed UTF-8: the lead byte alone decides how many bytes belong to a character, and
// continuation bytes are not checked.
std::u16string toUtf16 (const std::string& utf8)
{
    std::u16string out;
    for (size_t i = 0; i < utf8.size();)
    {
        const auto b = (unsigned char) utf8[i];
        uint32_t c = b;
        size_t extra = 0;
        if (b >= 0xF0) { c = b & 0x07; extra = 3; }
        else if (b >= 0xE0) { c = b & 0x0F; extra = 2; }
        else if (b >= 0xC0) { c = b & 0x1F; extra = 1; }
        // The bound on i + k stops a sequence cut off at the end of the string from reading past
        // it.
        for (size_t k = 1; k <= extra && i + k < utf8.size(); ++k)
            c = (c << 6) | ((unsigned char) utf8[i + k] & 0x3F);
        i += extra + 1;
        if (c >= 0x10000)
        {
            // Beyond 16 bits a character takes two units: 1F3B5 less 10000 is F3B5, which splits
            // into D83C and DFB5 (hex).
            c -= 0x10000;
            out += (char16_t) (0xD800 + (c >> 10));
            out += (char16_t) (0xDC00 + (c & 0x3FF));
        }
        else
            out += (char16_t) c;
    }
    return out;
}
} // namespace vst3host
