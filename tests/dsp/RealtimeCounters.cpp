/*
 * Counts the heap allocations, frees and mutex locks that one thread makes while a given function
 * runs. countDuring clears the thread-local counters, raises a thread-local flag and calls the
 * function; the replaced allocation functions and, on Linux, the interposed pthread_mutex_lock add
 * to the counters only while that flag is up. Work the function hands to other threads is not
 * counted, since they have their own flag and counters.
 */
#include "RealtimeCounters.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__linux__)
    #include <dlfcn.h>
    #include <pthread.h>
#endif

namespace
{
// Constant-initialised, so reading it never allocates, even on a new thread.
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long deallocations = 0;
thread_local long mutexLocks = 0;

// With glibc the C allocation functions are replaced as well (frameworks
// allocate with malloc directly), and operator new is counted through them.
#if defined(__GLIBC__)
constexpr bool kMallocCounted = true;
#else
constexpr bool kMallocCounted = false;
#endif

void* countedAllocate (std::size_t size)
{
    // Under glibc the malloc below counts this request already; counting here too would make one
    // operator new show up as two.
    if (counting && ! kMallocCounted)
        ++allocations;
    // malloc may return null for zero bytes, which operator new would take for a failure and
    // throw.
    return std::malloc (size == 0 ? 1 : size);
}

void* countedAllocateAligned (std::size_t size, std::align_val_t alignment)
{
    // Counted on every platform, as aligned_alloc is not among the replaced C functions.
    if (counting)
        ++allocations;
    const auto a = static_cast<std::size_t> (alignment);
    // Rounds the size up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at
    // alignment 64 become 163 / 64 * 64 = 128.
    return std::aligned_alloc (a, (size + a - 1) / a * a);
}

void countedFree (void* p) noexcept
{
    if (p != nullptr && counting && ! kMallocCounted)
        ++deallocations;
    std::free (p);
}
} // namespace

// ---- replaced C allocation functions (glibc only)

#if defined(__GLIBC__)
extern "C"
{
// The glibc allocator's own entry points; calling malloc from its replacement would recurse.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size) noexcept
{
    if (counting)
        ++allocations;
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    if (counting)
        ++allocations;
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size) noexcept
{
    // One allocation, whether or not the block moves; no deallocation is added for the old block.
    if (counting)
        ++allocations;
    return __libc_realloc (p, size);
}

void free (void* p) noexcept
{
    if (p != nullptr && counting)
        ++deallocations;
    __libc_free (p);
}
}
#endif

// ---- replaced global allocation functions

void* operator new (std::size_t size)
{
    if (void* p = countedAllocate (size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return countedAllocate (size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return countedAllocate (size);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    if (void* p = countedAllocateAligned (size, alignment))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return operator new (size, alignment);
}

void operator delete (void* p) noexcept { countedFree (p); }
void operator delete[] (void* p) noexcept { countedFree (p); }
void operator delete (void* p, std::size_t) noexcept { countedFree (p); }
void operator delete[] (void* p, std::size_t) noexcept { countedFree (p); }
void operator delete (void* p, std::align_val_t) noexcept { countedFree (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { countedFree (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { countedFree (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { countedFree (p); }

// ---- interposed mutex lock (Linux only)

#if defined(__linux__)
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using LockFunction = int (*) (pthread_mutex_t*);
    // Threads may race to fill this, but each stores the same pointer, so relaxed order is enough.
    static std::atomic<LockFunction> real { nullptr };

    auto function = real.load (std::memory_order_relaxed);
    if (function == nullptr)
    {
        // RTLD_NEXT skips this definition and finds the next one in the search order.
        function = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
        real.store (function, std::memory_order_relaxed);
    }

    if (counting)
        ++mutexLocks;
    return function (mutex);
}
#endif

namespace realtime
{
Counts countDuring (const std::function<void()>& function)
{
    // Calls must not be nested: an inner one would clear the outer counts and lower the flag
    // early.
    allocations = 0;
    deallocations = 0;
    mutexLocks = 0;
    counting = true;
    function();
    counting = false;
    return { allocations, deallocations, mutexLocks };
}

// Where this is false, mutexLocks stays 0 and proves nothing.
bool locksAreCounted()
{
#if defined(__linux__)
    return true;
#else
    return false;
#endif
}
} // namespace realtime
