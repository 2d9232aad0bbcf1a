#pragma once

// The editor view the host receives: the framework's view behind an object of ours
// that forwards every call, lets no exception out, and checks what the framework
// takes on trust (see GuardedView.cpp).

namespace Steinberg
{
class IPlugView;
}

// Takes over the reference to the framework's view and returns one to ours in its
// place; null stays null (no editor), as does a view that cannot be wrapped.
Steinberg::IPlugView* guardedView (Steinberg::IPlugView* framework) noexcept;
