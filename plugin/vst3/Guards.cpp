/*
 * Unwraps our connection points to the framework's, and keeps a mutex-guarded list of controller
 * addresses, filled and emptied by GuardedController's constructor and destructor, so that an
 * address can be checked without dereferencing it.
 */
#include "Guards.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace talvo::vst3
{
const TUID IGuardedConnection::iid = INLINE_UID (0x54616C76, 0x6F477561, 0x72644370, 0x6F696E74);

Vst::IConnectionPoint* frameworkSide (Vst::IConnectionPoint* other) noexcept
{
    if (auto* guarded = queryFrom<IGuardedConnection> (other))
    {
        // Fetched first, because guarded must not be used after its release.
        auto* inner = guarded->frameworkConnection();
        guarded->release();
        return inner;
    }
    return other;
}

namespace
{
std::mutex controllersLock;
std::vector<const void*> liveControllers;
} // namespace

void addLiveController (const void* address)
{
    const std::lock_guard<std::mutex> guard (controllersLock);
    liveControllers.push_back (address);
}

void removeLiveController (const void* address)
{
    const std::lock_guard<std::mutex> guard (controllersLock);
    // Erases one entry: an address added twice stays live until removed twice.
    liveControllers.erase (std::find (liveControllers.begin(), liveControllers.end(), address));
}

// The answer describes the moment of the call, as the lock ends on return.
bool isLiveController (const void* address)
{
    const std::lock_guard<std::mutex> guard (controllersLock);
    return std::find (liveControllers.begin(), liveControllers.end(), address) != liveControllers.end();
}
} // namespace talvo::vst3
