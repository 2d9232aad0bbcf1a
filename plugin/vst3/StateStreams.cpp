#include "StateStreams.h"

#include "StateText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace talvo::vst3
{
namespace
{
// A state larger than this cannot be ours: the text limit, its header, zero byte and
// the framework's trailer, with room to spare.
constexpr size_t kLargestState = 2 * stateLimits::maxBytes + 4096;
} // namespace

bool readWholeStream (IBStream& stream, std::vector<char>& out)
{
    if (stream.seek (0, IBStream::kIBSeekSet, nullptr) != kResultOk)
        return false;

    constexpr int32 piece = 4096;
    out.clear();
    for (;;)
    {
        const size_t at = out.size();
        if (at > kLargestState)
            return false;
        out.resize (at + piece);
        int32 got = 0;
        const tresult r = stream.read (out.data() + at, piece, &got);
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
        int64 declared = -1;
        const bool known = sized->getStreamSize (declared) == kResultOk;
        sized->release();
        if (known && declared >= 0 && (uint64) declared != (uint64) out.size())
            return false;
    }
    return ! out.empty();
}

bool trailerFits (const std::vector<char>& state)
{
    static constexpr char tag[] = "JUCEPrivateData";
    constexpr size_t tagLength = sizeof (tag) - 1;
    if (state.size() < tagLength + 8 || std::memcmp (state.data() + state.size() - tagLength, tag, tagLength) != 0)
        return true; // no trailer: the framework hands the whole state on

    uint64_t privateSize = 0;
    for (size_t i = 0; i < 8; ++i)
        privateSize |= (uint64_t) (uint8_t) state[state.size() - tagLength - 8 + i] << (8 * i);
    return privateSize <= state.size() - tagLength - 16;
}
} // namespace talvo::vst3
