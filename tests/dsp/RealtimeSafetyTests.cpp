// Proves that EqEngine::process neither allocates nor locks (RealtimeCounters.h
// says how they are seen).

#include "EqEngine.h"
#include "RealtimeCounters.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <vector>

namespace
{
using realtime::Counts;
using realtime::countDuring;

// The detectors must see what they are meant to see, or a pass means nothing.
TEST (RealtimeSafety, DetectorsSeeAllocationsAndLocks)
{
    // Kept in a volatile, so that the compiler cannot leave the allocations out.
    static std::vector<int>* volatile kept = nullptr;
    std::mutex mutex;
    const auto counts = countDuring ([&mutex]
    {
        // The vector object and its buffer of 100 ints are two separate heap blocks, so the checks
        // below ask for at least 2 and not exactly 2: a debug library may allocate more for its
        // own use.
        kept = new std::vector<int> (100);
        delete kept;
        std::lock_guard<std::mutex> lock (mutex);
    });

    EXPECT_GE (counts.allocations, 2);
    EXPECT_GE (counts.deallocations, 2);
    if (realtime::locksAreCounted())
    {
        EXPECT_EQ (counts.locks, 1);
    }
}

std::vector<EqSettings> settingsVariety()
{
    std::vector<EqSettings> variety;
    // The odd multipliers take each of the four indices through all eight values 0 to 7, each in
    // its own order: i = 1 gives low cut 1, low frequency 3, high frequency 5 and high cut 0.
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
    // Prepared outside countDuring, so whatever prepare allocates stays out of the totals.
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

    Counts total;
    for (int blockSize = 1; blockSize <= kMaxBlock; ++blockSize)
    {
        std::copy (source.begin(), source.begin() + blockSize, left.begin());
        std::copy (source.rbegin(), source.rbegin() + blockSize, right.begin());

        // An engine comes round every ten blocks, when the settings index has moved by 10 modulo
        // 12, so it meets other settings at each call: block 13 gives engine 3 settings 1, block
        // 23 gives it settings 11, the neutral ones.
        auto& engine = engines[(size_t) blockSize % engines.size()];
        const auto& settings = variety[(size_t) blockSize % variety.size()];
        const int channels = blockSize % 5 == 0 ? 1 : 2;

        // The std::function may need heap memory for its captures, but it is built before
        // countDuring is entered and destroyed after it returns, so only process itself is
        // counted.
        total += countDuring ([&] { engine.process (pointers, channels, blockSize, settings); });
    }

    EXPECT_EQ (total.allocations, 0);
    EXPECT_EQ (total.deallocations, 0);
    EXPECT_EQ (total.locks, 0);
}
} // namespace
