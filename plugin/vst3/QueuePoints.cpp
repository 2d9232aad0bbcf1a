/*
 * Merges a block's parameter queues into one sequence ordered by sample offset. start() opens a
 * cursor on each usable queue and reads its first point ahead; next() hands out the earliest point
 * read ahead and refills that cursor through advance(). The cursors keep raw pointers, so the
 * host's queues must stay valid from start() to the last next() of the block.
 */
#include "QueuePoints.h"

#include "Parameters.h"

#include <algorithm>
#include <cmath>

namespace talvo::vst3
{
QueuePoints::ParameterIds publishedParameterIds()
{
    // The framework's managed parameter IDs: String::hashCode of the ID, with the sign
    // bit cleared for hosts that take IDs as signed.
    QueuePoints::ParameterIds ids {};
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = (Vst::ParamID) juce::String (ParamIds::all[i]).hashCode() & 0x7fffffffu;
    return ids;
}

int QueuePoints::indexOf (Vst::ParamID id) const noexcept
{
    for (size_t i = 0; i < parameterIds.size(); ++i)
        if (parameterIds[i] == id)
            return (int) i;
    return -1;
}

void QueuePoints::start (Vst::IParameterChanges* changes, int32 numSamples) noexcept
{
    used = 0;
    lastOffset = std::max<int32> (numSamples - 1, 0);
    if (changes == nullptr)
        return;

    const int32 count = std::clamp<int32> (changes->getParameterCount(), 0, kMaxQueues);
    for (int32 q = 0; q < count; ++q)
    {
        auto* queue = changes->getParameterData (q);
        if (queue == nullptr)
            continue;
        const int index = indexOf (queue->getParameterId());
        if (index < 0)
            continue;
        // The slot counts as used once advance() finds a point; otherwise the next queue
        // overwrites it.
        auto& c = cursors[(size_t) used];
        c = Cursor {};
        c.queue = queue;
        c.index = index;
        c.count = std::max<int32> (queue->getPointCount(), 0);
        advance (c);
        if (c.hasAhead)
            ++used;
    }
}

void QueuePoints::advance (Cursor& c) noexcept
{
    // Read before hasAhead is cleared: after a point at 10 in a 64-sample block, an offset of 4
    // becomes 10 and one of 90 becomes 63.
    const int32 earliest = c.hasAhead ? c.ahead.offset : 0;
    c.hasAhead = false;
    while (c.read < c.count)
    {
        int32 offset = 0;
        Vst::ParamValue value = 0;
        if (c.queue->getPoint (c.read++, offset, value) != kResultOk || std::isnan (value))
            continue;
        c.ahead = { std::clamp (offset, earliest, lastOffset), c.index, (float) value };
        c.hasAhead = true;
        return;
    }
}

bool QueuePoints::next (Point& point) noexcept
{
    Cursor* soonest = nullptr;
    // The strict comparison keeps ties in queue order.
    for (int i = 0; i < used; ++i)
        if (cursors[(size_t) i].hasAhead && (soonest == nullptr || cursors[(size_t) i].ahead.offset < soonest->ahead.offset))
            soonest = &cursors[(size_t) i];
    if (soonest == nullptr)
        return false;
    point = soonest->ahead;
    advance (*soonest);
    return true;
}
} // namespace talvo::vst3
