// Proves that the processor's audio entry points neither allocate nor lock,
// through everything they do around the engine: the snapshot of the twelve
// parameters, link, the bypass parameter and the bypassed entry point,
// clearing extra output channels, mono and stereo layouts, the first block
// after a preparation or a reset. Parameters change between blocks, as a
// host's automation does; only the entry points themselves are counted.

#include "RealtimeCounters.h"
#include "TalvoProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

namespace
{
using realtime::Counts;
using realtime::countDuring;

TEST (ProcessorRealtimeSafety, DetectorsSeeAllocationsAndLocksHere)
{
    // Kept in volatiles, so that the compiler cannot leave the allocations out.
    static juce::String* volatile kept = nullptr;
    static void* volatile block = nullptr;
    std::mutex mutex;
    const auto counts = countDuring ([&mutex]
    {
        kept = new juce::String (juce::String::repeatedString ("talvo", 40));
        delete kept;
        block = std::malloc (64); // the framework's buffers allocate this way
        std::free (block);
        std::lock_guard<std::mutex> lock (mutex);
    });

    EXPECT_GE (counts.allocations, 3);
    EXPECT_GE (counts.deallocations, 3);
    if (realtime::locksAreCounted())
    {
        EXPECT_EQ (counts.locks, 1);
    }
}

void setPlain (TalvoProcessor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

TEST (ProcessorRealtimeSafety, EntryPointsNeitherAllocateNorLock)
{
    constexpr int kMaxBlock = 4096;
    std::vector<std::vector<float>> channels (3, std::vector<float> (kMaxBlock));
    float* pointers[3] = { channels[0].data(), channels[1].data(), channels[2].data() };
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    juce::MidiBuffer midi;

    TalvoProcessor p;
    Counts total;
    int blocks = 0;

    for (const int layoutChannels : { 2, 1 })
    {
        for (const double rate : { 44100.0, 96000.0, 8000.0 })
        {
            const auto set = layoutChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (set);
            layout.outputBuses.add (set);
            ASSERT_TRUE (p.setBusesLayout (layout));
            p.prepareToPlay (rate, kMaxBlock);

            for (int b = 0; b < 160; ++b, ++blocks)
            {
                // Parameter changes between blocks, as automation brings them.
                setPlain (p, "lowL", (float) (b % 21) * 0.5f - 5.0f);
                setPlain (p, "lowR", (float) (b % 13) * 0.5f - 3.0f);
                setPlain (p, "highL", (float) (b % 7) - 3.0f);
                setPlain (p, "highR", b % 2 ? 4.5f : -0.5f);
                setPlain (p, "output", (float) (b % 5) * 3.0f - 6.0f);
                setPlain (p, "lowcut", (float) (b % 8));
                setPlain (p, "highcut", (float) ((b * 3) % 8));
                setPlain (p, "lowfreq", (float) ((b * 5) % 8));
                setPlain (p, "highfreq", (float) ((b * 7) % 8));
                setPlain (p, "link", b % 3 == 0 ? 1.0f : 0.0f);
                setPlain (p, "ms", b % 4 < 2 ? 1.0f : 0.0f);
                setPlain (p, "bypass", b % 11 == 5 ? 1.0f : 0.0f);
                if (b == 80)
                    p.reset();

                const int n = b % 10 == 0 ? 1 : b % 10 == 1 ? kMaxBlock : 1 + (b * 397) % kMaxBlock;
                const int bufferChannels = b % 6 == 0 ? 3 : layoutChannels; // extra channels get cleared
                for (int c = 0; c < bufferChannels; ++c)
                    for (int i = 0; i < n; ++i)
                        channels[(size_t) c][(size_t) i] = noise (random);
                juce::AudioBuffer<float> buffer (pointers, bufferChannels, n);

                const bool bypassed = b % 9 == 4;
                total += countDuring ([&]
                {
                    if (bypassed)
                        p.processBlockBypassed (buffer, midi);
                    else
                        p.processBlock (buffer, midi);
                });
            }
        }
    }

    EXPECT_EQ (blocks, 960);
    EXPECT_EQ (total.allocations, 0);
    EXPECT_EQ (total.deallocations, 0);
    EXPECT_EQ (total.locks, 0);
}
} // namespace
