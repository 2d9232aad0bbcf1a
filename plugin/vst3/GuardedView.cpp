// The editor view, guarded like the component and the controller. What the framework's
// view takes on trust, and what is done about it here:
//
// - null pointers for the parent window, the platform type, a size or a rectangle: the
//   framework passes some on (an assertion in debug builds) and dereferences none
//   reliably. They are answered with kInvalidArgument.
// - attached() twice without removed() puts a second window on the parent and
//   registers the editor with the host's run loop twice; removed() without attached()
//   tears down an editor that was never shown. Both are refused.
// - a host that releases the view while it is still attached: the framework would keep
//   the host's run loop in its shared list after the view is gone. The view is removed
//   first.
// - onSize() with no area, an inverted rectangle or a size no screen has: the editor
//   would be laid out at scale 0 or asked for a picture of gigabytes. Refused;
//   checkSizeConstraint() gets the same limits and otherwise answers as the framework.
// - a content scale factor that is not a number, zero, negative or absurd: refused.
// - the framework tells the host's frame to resize "itself", its own view, which is not
//   the object the host holds: our frame sits between them and names the host's view.
// - on Linux the framework hands its event handler to the host's run loop, and every
//   editor event (painting, timers, the mouse) then runs from the host's call of
//   onFDIsSet(). The run loop the framework sees is ours, and the handlers the host
//   calls are shielded.
// - setFrame(nullptr) before removed() (the order of some hosts, the SDK's own editor
//   host among them): the framework would then find no run loop to leave. It keeps our
//   frame until it is removed.

#include "GuardedView.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#pragma GCC diagnostic pop

#include "Shielded.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace Steinberg;

namespace
{
// Far beyond any screen at any scale, far below what would overflow a pixel count.
constexpr int64_t kLargestSide = 16384;
constexpr int64_t kLargestCoordinate = 1 << 20;
constexpr double kSmallestScale = 0.25, kLargestScale = 8.0;

bool isUsableRect (const ViewRect& r, int64_t smallestSide)
{
    const int64_t width = (int64_t) r.right - r.left, height = (int64_t) r.bottom - r.top;
    auto within = [] (int64_t v) { return v >= -kLargestCoordinate && v <= kLargestCoordinate; };
    return within (r.left) && within (r.top) && within (r.right) && within (r.bottom)
           && width >= smallestSide && height >= smallestSide && width <= kLargestSide && height <= kLargestSide;
}

#if SMTG_OS_LINUX
} // namespace

// The framework defines the identifiers of the run-loop interfaces it uses itself; the
// timer handler's it does not use.
namespace Steinberg
{
DEF_CLASS_IID (Linux::ITimerHandler)
}

namespace
{
//==============================================================================
// What the host's run loop calls in place of one of the framework's handlers (an event
// handler or a timer), shielded.
class ShieldedHandler final : public Linux::IEventHandler, public Linux::ITimerHandler
{
public:
    explicit ShieldedHandler (Linux::IEventHandler& h) : events (&h) { h.addRef(); }
    explicit ShieldedHandler (Linux::ITimerHandler& h) : timer (&h) { h.addRef(); }
    ~ShieldedHandler()
    {
        releaseIfSet (events);
        releaseIfSet (timer);
    }

    bool wraps (const Linux::IEventHandler* h) const { return events == h; }
    bool wraps (const Linux::ITimerHandler* h) const { return timer == h; }
    bool isTimer() const { return timer != nullptr; }

    void PLUGIN_API onFDIsSet (Linux::FileDescriptor fd) override
    {
        if (events != nullptr)
            shielded (0, [&] { events->onFDIsSet (fd); return 0; });
    }
    void PLUGIN_API onTimer() override
    {
        if (timer != nullptr)
            shielded (0, [&] { timer->onTimer(); return 0; });
    }

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        if (events != nullptr)
        {
            QUERY_INTERFACE (queried, obj, FUnknown::iid, Linux::IEventHandler)
            QUERY_INTERFACE (queried, obj, Linux::IEventHandler::iid, Linux::IEventHandler)
        }
        else
        {
            QUERY_INTERFACE (queried, obj, FUnknown::iid, Linux::ITimerHandler)
            QUERY_INTERFACE (queried, obj, Linux::ITimerHandler::iid, Linux::ITimerHandler)
        }
        *obj = nullptr;
        return kNoInterface;
    }
    TALVO_REFCOUNT

private:
    Linux::IEventHandler* events = nullptr;
    Linux::ITimerHandler* timer = nullptr;
};

// The host's run loop as the framework sees it: taken from the host's frame when the
// view is attached, and kept while any handler is registered through it.
class GuardedRunLoop final : public Linux::IRunLoop
{
public:
    ~GuardedRunLoop() { reset(); }

    void follow (IPlugFrame* frame)
    {
        if (! handlers.empty())
            return;
        reset();
        host = queryFrom<Linux::IRunLoop> (frame);
    }
    bool isSet() const { return host != nullptr; }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        return registered (handler, [&] (ShieldedHandler* h) { return host->registerEventHandler (h, fd); });
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        return unregistered (handler, [&] (ShieldedHandler* h) { return host->unregisterEventHandler (h); });
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        return registered (handler, [&] (ShieldedHandler* h) { return host->registerTimer (h, milliseconds); });
    }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        return unregistered (handler, [&] (ShieldedHandler* h) { return host->unregisterTimer (h); });
    }

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        QUERY_INTERFACE (queried, obj, FUnknown::iid, Linux::IRunLoop)
        QUERY_INTERFACE (queried, obj, Linux::IRunLoop::iid, Linux::IRunLoop)
        *obj = nullptr;
        return kNoInterface;
    }
    // Part of its view, which outlives every use the framework makes of it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    template <typename Handler, typename Call>
    tresult registered (Handler* framework, Call&& call)
    {
        if (framework == nullptr || host == nullptr)
            return kInvalidArgument;
        return call (findOrAdd (*framework));
    }
    template <typename Handler, typename Call>
    tresult unregistered (Handler* framework, Call&& call)
    {
        auto* h = find (framework);
        if (h == nullptr)
            return kInvalidArgument;
        const auto r = call (h);
        remove (h);
        return r;
    }

    template <typename Handler>
    ShieldedHandler* find (const Handler* framework) const
    {
        for (auto* h : handlers)
            if (h->wraps (framework))
                return h;
        return nullptr;
    }
    template <typename Handler>
    ShieldedHandler* findOrAdd (Handler& framework)
    {
        if (auto* known = find (&framework))
            return known;
        handlers.push_back (new ShieldedHandler (framework));
        return handlers.back();
    }
    void remove (ShieldedHandler* h)
    {
        handlers.erase (std::remove (handlers.begin(), handlers.end(), h), handlers.end());
        h->release();
    }

    // Whatever is still registered leaves the host's loop with us.
    void reset()
    {
        while (! handlers.empty())
        {
            auto* h = handlers.back();
            if (h->isTimer())
                shielded (kFailed, [&] { return host->unregisterTimer (h); });
            else
                shielded (kFailed, [&] { return host->unregisterEventHandler (h); });
            remove (h);
        }
        releaseIfSet (host);
    }

    Linux::IRunLoop* host = nullptr;
    std::vector<ShieldedHandler*> handlers; // each registered with host, which is then set
};
#endif

//==============================================================================
class GuardedView final : public IPlugView, public IPlugViewContentScaleSupport
{
public:
    explicit GuardedView (IPlugView& framework)
        : view (&framework), scaling (queryFrom<IPlugViewContentScaleSupport> (&framework)), frame (*this)
    {
    }

    ~GuardedView()
    {
        if (isAttached)
            removed();
        if (frameGiven)
            shielded (kFailed, [&] { return view->setFrame (nullptr); });
        releaseIfSet (scaling);
        releaseIfSet (view);
    }

    TALVO_REFCOUNT

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        QUERY_INTERFACE (queried, obj, FUnknown::iid, IPlugView)
        QUERY_INTERFACE (queried, obj, IPlugView::iid, IPlugView)
        if (scaling != nullptr)
            QUERY_INTERFACE (queried, obj, IPlugViewContentScaleSupport::iid, IPlugViewContentScaleSupport)
        *obj = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API isPlatformTypeSupported (FIDString type) override
    {
        if (type == nullptr)
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return view->isPlatformTypeSupported (type); });
    }

    tresult PLUGIN_API attached (void* parent, FIDString type) override
    {
        if (parent == nullptr || type == nullptr)
            return kInvalidArgument;
        if (isAttached || isPlatformTypeSupported (type) != kResultTrue)
            return kResultFalse;
#if SMTG_OS_LINUX
        runLoop.follow (hostFrame);
#endif
        bool threw = true;
        const auto r = shielded (kFailed, [&]() -> tresult {
            const auto answer = view->attached (parent, type);
            threw = false;
            return answer;
        });
        if (r == kResultOk)
            isAttached = true;
        else if (threw) // whatever it had put on the parent's window goes again
            shielded (kFailed, [&] { return view->removed(); });
        return r;
    }

    tresult PLUGIN_API removed() override
    {
        if (! isAttached)
            return kResultFalse;
        isAttached = false;
        const auto r = shielded (kFailed, [&]() -> tresult { return view->removed(); });
        if (hostFrame == nullptr && frameGiven)
        {
            shielded (kFailed, [&] { return view->setFrame (nullptr); });
            frameGiven = false;
        }
        return r;
    }

    tresult PLUGIN_API onWheel (float distance) override
    {
        if (! std::isfinite (distance))
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return view->onWheel (distance); });
    }
    tresult PLUGIN_API onKeyDown (char16 key, int16 keyCode, int16 modifiers) override
    {
        return shielded (kFailed, [&]() -> tresult { return view->onKeyDown (key, keyCode, modifiers); });
    }
    tresult PLUGIN_API onKeyUp (char16 key, int16 keyCode, int16 modifiers) override
    {
        return shielded (kFailed, [&]() -> tresult { return view->onKeyUp (key, keyCode, modifiers); });
    }
    tresult PLUGIN_API getSize (ViewRect* size) override
    {
        if (size == nullptr)
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return view->getSize (size); });
    }
    tresult PLUGIN_API onSize (ViewRect* newSize) override
    {
        if (newSize == nullptr || ! isUsableRect (*newSize, 1))
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return view->onSize (newSize); });
    }
    tresult PLUGIN_API onFocus (TBool state) override
    {
        return shielded (kFailed, [&]() -> tresult { return view->onFocus (state); });
    }
    tresult PLUGIN_API setFrame (IPlugFrame* newFrame) override
    {
        hostFrame = newFrame;
        // While attached the framework keeps our frame: it leaves the host's run loop
        // through it when it is removed.
        const bool give = newFrame != nullptr || isAttached;
        if (give == frameGiven)
            return kResultTrue;
        const auto r = shielded (kFailed, [&]() -> tresult { return view->setFrame (give ? &frame : nullptr); });
        if (r == kResultOk)
            frameGiven = give;
        return r;
    }
    tresult PLUGIN_API canResize() override
    {
        return shielded (kFailed, [&]() -> tresult { return view->canResize(); });
    }
    tresult PLUGIN_API checkSizeConstraint (ViewRect* rect) override
    {
        if (rect == nullptr || ! isUsableRect (*rect, 0))
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return view->checkSizeConstraint (rect); });
    }

    tresult PLUGIN_API setContentScaleFactor (ScaleFactor factor) override
    {
        if (! (factor >= kSmallestScale && factor <= kLargestScale))
            return kInvalidArgument;
        return shielded (kFailed, [&]() -> tresult { return scaling->setContentScaleFactor (factor); });
    }

private:
    // The frame the framework talks to: the host's, naming the host's view.
    class Frame final : public IPlugFrame
    {
    public:
        explicit Frame (GuardedView& v) : owner (v) {}

        tresult PLUGIN_API resizeView (IPlugView* resized, ViewRect* newSize) override
        {
            if (owner.hostFrame == nullptr || newSize == nullptr)
                return kResultFalse;
            if (resized != owner.view && resized != &owner)
                return kInvalidArgument;
            return owner.hostFrame->resizeView (&owner, newSize);
        }
        tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
        {
            QUERY_INTERFACE (queried, obj, FUnknown::iid, IPlugFrame)
            QUERY_INTERFACE (queried, obj, IPlugFrame::iid, IPlugFrame)
#if SMTG_OS_LINUX
            if (owner.runLoop.isSet() && FUnknownPrivate::iidEqual (queried, Linux::IRunLoop::iid))
            {
                *obj = static_cast<Linux::IRunLoop*> (&owner.runLoop);
                return kResultOk;
            }
#endif
            *obj = nullptr;
            return kNoInterface;
        }
        // Part of its view, which outlives every use the framework makes of it.
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

    private:
        GuardedView& owner;
    };

    IPlugView* view = nullptr;
    IPlugViewContentScaleSupport* scaling = nullptr;
    IPlugFrame* hostFrame = nullptr; // not counted: the host keeps it while it is set
    Frame frame;
#if SMTG_OS_LINUX
    GuardedRunLoop runLoop;
#endif
    bool isAttached = false, frameGiven = false;
};
} // namespace

IPlugView* guardedView (IPlugView* framework) noexcept
{
    if (framework == nullptr)
        return nullptr;
    try
    {
        return new GuardedView (*framework); // takes over the framework's reference
    }
    catch (...)
    {
        shielded (0u, [&] { return framework->release(); });
        return nullptr;
    }
}
