// Proves that EqEngine::process neither allocates nor locks. The global
// allocation functions are replaced for this executable only, and on Linux
// pthread_mutex_lock is interposed; both count while `counting` is set.

#include "EqEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <random>
#include <vector>

#if defined(__linux__)
    #include <dlfcn.h>
    #include <pthread.h>
#endif

namespace
{
std::atomic<bool> counting { false };
std::atomic<long> allocations { 0 };
std::atomic<long> deallocations { 0 };
std::atomic<long> mutexLocks { 0 };

void* countedAllocate (std::size_t size)
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
    return std::malloc (size == 0 ? 1 : size);
}

void* countedAllocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
    const auto a = static_cast<std::size_t> (alignment);
    return std::aligned_alloc (a, (size + a - 1) / a * a);
}

void countedFree (void* p) noexcept
{
    if (p != nullptr && counting.load (std::memory_order_relaxed))
        deallocations.fetch_add (1, std::memory_order_relaxed);
    std::free (p);
}
} // namespace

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
    static std::atomic<LockFunction> real { nullptr };

    auto function = real.load (std::memory_order_relaxed);
    if (function == nullptr)
    {
        function = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
        real.store (function, std::memory_order_relaxed);
    }

    if (counting.load (std::memory_order_relaxed))
        mutexLocks.fetch_add (1, std::memory_order_relaxed);
    return function (mutex);
}
#endif

namespace
{
struct Counts
{
    long allocations, deallocations, locks;
};

template <typename Function>
Counts countDuring (Function&& function)
{
    allocations = 0;
    deallocations = 0;
    mutexLocks = 0;
    counting = true;
    function();
    counting = false;
    return { allocations.load(), deallocations.load(), mutexLocks.load() };
}

// The detectors must see what they are meant to see, or a pass means nothing.
TEST (RealtimeSafety, DetectorsSeeAllocationsAndLocks)
{
    std::mutex mutex;
    const auto counts = countDuring ([&mutex]
    {
        auto* value = new std::vector<int> (100);
        delete value;
        std::lock_guard<std::mutex> lock (mutex);
    });

    EXPECT_GE (counts.allocations, 2);
    EXPECT_GE (counts.deallocations, 2);
#if defined(__linux__)
    EXPECT_EQ (counts.locks, 1);
#endif
}

std::vector<EqSettings> settingsVariety()
{
    std::vector<EqSettings> variety;
    for (int i = 0; i < 11; ++i)
    {
        EqSettings s;
        s.lowCutIndex = i % 8;
        s.lowFreqIndex = (i * 3) % 8;
        s.highFreqIndex = (i * 5) % 8;
        s.highCutIndex = (i * 7 + 1) % 8;
        s.lowLevelL = (i % 5 - 2) * 2.5;
        s.lowLevelR = (i % 3 - 1) * 5.0;
        s.highLevelL = (i % 4 - 2) * 1.5;
        s.highLevelR = i % 2 ? 4.5 : -0.5;
        s.midSide = i % 3 == 0;
        s.engaged = i % 4 != 1;
        s.outputLevel = (i % 7 - 3) * 2.0;
        variety.push_back (s);
    }
    variety.push_back (EqSettings {}); // neutral
    return variety;
}

TEST (RealtimeSafety, ProcessNeitherAllocatesNorLocksForAnyBlockSizeOrRate)
{
    const double rates[] = { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0, 768000.0 };
    constexpr int kMaxBlock = 8192;

    std::vector<EqEngine> engines (std::size (rates));
    for (size_t i = 0; i < engines.size(); ++i)
        engines[i].prepare (rates[i]);

    const auto variety = settingsVariety();

    std::mt19937 generator (20);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> source (kMaxBlock);
    for (auto& x : source)
        x = noise (generator);

    std::vector<float> left (kMaxBlock), right (kMaxBlock);
    float* pointers[2] = { left.data(), right.data() };

    Counts total { 0, 0, 0 };
    for (int blockSize = 1; blockSize <= kMaxBlock; ++blockSize)
    {
        std::copy (source.begin(), source.begin() + blockSize, left.begin());
        std::copy (source.rbegin(), source.rbegin() + blockSize, right.begin());

        auto& engine = engines[(size_t) blockSize % engines.size()];
        const auto& settings = variety[(size_t) blockSize % variety.size()];
        const int channels = blockSize % 5 == 0 ? 1 : 2;

        const auto counts = countDuring ([&] { engine.process (pointers, channels, blockSize, settings); });
        total.allocations += counts.allocations;
        total.deallocations += counts.deallocations;
        total.locks += counts.locks;
    }

    EXPECT_EQ (total.allocations, 0);
    EXPECT_EQ (total.deallocations, 0);
    EXPECT_EQ (total.locks, 0);
}
} // namespace
