#pragma once

// The one rule of the module's boundary with the host: a call into the framework ends
// in the answer given for it, never in an exception, which would unwind into a host
// that speaks C.
template <typename Call, typename Result>
Result shielded (Result onException, Call&& call) noexcept
{
    try
    {
        return call();
    }
    catch (...)
    {
        return onException;
    }
}
