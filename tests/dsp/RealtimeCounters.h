#pragma once

// Counts allocations, deallocations and mutex locks made by the calling thread
// while a function runs. The executable that links RealtimeCounters.cpp has
// its global allocation functions replaced, with glibc also malloc, calloc,
// realloc and free, and on Linux pthread_mutex_lock interposed; only the thread inside countDuring counts, so threads of a
// framework running meanwhile cannot be mistaken for the audio path.

#include <functional>

namespace realtime
{
struct Counts
{
    long allocations = 0, deallocations = 0, locks = 0;

    Counts& operator+= (const Counts& other)
    {
        allocations += other.allocations;
        deallocations += other.deallocations;
        locks += other.locks;
        return *this;
    }
};

Counts countDuring (const std::function<void()>& function);

// Whether locks can be seen on this platform.
bool locksAreCounted();
} // namespace realtime
