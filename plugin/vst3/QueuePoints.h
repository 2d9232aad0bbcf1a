#pragma once

// The points of a block's parameter queues, read in the order of their sample offsets
// across all queues: a merge over one cursor per queue, in fixed storage, so a host's
// queues may hold thousands of points and the audio thread still allocates nothing.
// Nothing the host says is trusted: NaN points and points that cannot be read are
// skipped, offsets are clamped into the block and, within a queue, to no earlier than
// the point before; queues of parameters we do not publish and queues past the first
// kMaxQueues are ignored.

#include "Guards.h"

#include "HostParameterInput.h"

#include <array>

namespace talvo::vst3
{
class QueuePoints
{
public:
    static constexpr int kMaxQueues = 64;
    using ParameterIds = std::array<Vst::ParamID, HostParameterInput::size>;

    struct Point
    {
        int32 offset = 0;
        int index = 0; // HostParameterInput's
        float value = 0;
    };

    explicit QueuePoints (const ParameterIds& ids) : parameterIds (ids) {}

    // Audio thread. A block of numSamples (0 or more); null changes give no points.
    void start (Vst::IParameterChanges* changes, int32 numSamples) noexcept;
    // The next point in time order (ties: in the order of the host's queues).
    bool next (Point& point) noexcept;

private:
    struct Cursor
    {
        Vst::IParamValueQueue* queue = nullptr;
        int index = 0;
        int32 count = 0, read = 0;
        Point ahead;
        bool hasAhead = false;
    };
    void advance (Cursor&) noexcept;
    int indexOf (Vst::ParamID id) const noexcept;

    ParameterIds parameterIds;
    std::array<Cursor, kMaxQueues> cursors {};
    int used = 0;
    int32 lastOffset = 0;
};

// The VST3 IDs under which the framework publishes our parameters (a hash of each
// parameter ID, top bit cleared), in HostParameterInput's order.
QueuePoints::ParameterIds publishedParameterIds();
} // namespace talvo::vst3
