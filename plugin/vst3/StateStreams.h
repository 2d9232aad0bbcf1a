#pragma once

// Saved states at the boundary: the host's stream read whole before the framework sees
// it, checked, and handed on from memory.

#include "Guards.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace talvo::vst3
{
// A state held in memory, handed to the framework in place of the host's stream.
class MemoryStream final : public IBStream, public ISizeableStream
{
public:
    MemoryStream (const char* data, size_t length) : bytes (data), size (length) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const size_t count = std::min ((size_t) std::max<int32> (numBytes, 0), size - position);
        if (count > 0 && buffer != nullptr)
            std::memcpy (buffer, bytes + position, count);
        position += buffer != nullptr ? count : 0;
        if (numBytesRead != nullptr)
            *numBytesRead = buffer != nullptr ? (int32) count : 0;
        return kResultOk;
    }
    tresult PLUGIN_API write (void*, int32, int32*) override { return kResultFalse; }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekCur ? (int64) position : mode == kIBSeekEnd ? (int64) size : 0;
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
    tresult PLUGIN_API setStreamSize (int64) override { return kResultFalse; }

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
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
bool readWholeStream (IBStream& stream, std::vector<char>& out);

// The framework's layer appends to our state 8 zero bytes, a 64-bit private-data size,
// the private data and "JUCEPrivateData", and cuts that off again before the processor
// sees the rest; a trailer whose size runs past the data would make it read outside.
bool trailerFits (const std::vector<char>& state);
} // namespace talvo::vst3
