// The soak of Soak.h through the processor: the twelve parameters automated
// through the parameter objects every block, link, M/S, the bypass parameter
// and the host's bypassed entry point, mono and stereo layouts, and the
// processor's own floating-point modes (the test sets none: a denormal in the
// output would mean the block routine's flush-to-zero is missing).
// TALVO_SOAK_SECONDS and TALVO_SOAK_SEED as for the engine's soak.

#include "Soak.h"
#include "TalvoProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace
{
// Seconds of audio to process, not of running time.
constexpr double kDefaultSeconds = 30.0;
constexpr uint64_t kDefaultSeed = 20261215;

// Drawn once per passage. It decides how the parameters move, which entry point runs, and from
// which position the output is expected to be dry.
enum class Mode
{
    Wild, // every parameter drawn anew for every block
    Hold, // one setting for the whole passage
    Neutral, // cuts out, levels and output at 0 dB, engaged; the rest drawn anew each block
    BypassParameter, // "bypass" on; the rest drawn anew each block
    HostBypass, // the bypassed entry point; every parameter drawn anew each block
};

// Draws 0 to 99 and compares, so 15 is true for the draws 0 to 14.
bool chance (std::mt19937_64& r, int inHundred)
{
    return std::uniform_int_distribution<int> (0, 99) (r) < inHundred;
}

// Moves the parameters the way a host would and works out the gain bound that belongs to their
// current values. It draws from the test's own generator by reference, so adding, removing or
// reordering a draw changes the rest of the run for a given seed.
class Driver
{
public:
    Driver (TalvoProcessor& processor, std::mt19937_64& random) : p (processor), r (random) {}

    // Takes the host's 0 to 1 scale; setPlain takes decibels, choice indices or 0 and 1 and
    // converts them first.
    void set (const char* id, float normalised)
    {
        p.apvts.getParameter (id)->setValueNotifyingHost (normalised);
    }

    void setPlain (const char* id, float value)
    {
        auto* parameter = p.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    float any() { return std::uniform_real_distribution<float> (0.0f, 1.0f) (r); }

    void wild()
    {
        for (const char* id : { "lowcut", "lowfreq", "highfreq", "highcut", "lowL", "lowR", "highL", "highR", "output" })
            set (id, any());
        set ("link", chance (r, 50) ? 1.0f : 0.0f);
        set ("ms", chance (r, 50) ? 1.0f : 0.0f);
        set ("bypass", chance (r, 15) ? 1.0f : 0.0f);
    }

    // Leaves free only what cannot be heard at neutral: the shelf frequencies, since the shelves
    // are at 0 dB, M/S, and the right levels while linked. Anything else drawn at random here
    // would break the dry expectation.
    void neutral()
    {
        const bool link = chance (r, 50);
        setPlain ("lowcut", 0.0f);
        setPlain ("highcut", 0.0f);
        setPlain ("lowL", 0.0f);
        setPlain ("highL", 0.0f);
        setPlain ("output", 0.0f);
        set ("link", link ? 1.0f : 0.0f);
        // Linked, the right levels are not heard at all.
        if (link)
        {
            set ("lowR", any());
            set ("highR", any());
        }
        else
        {
            setPlain ("lowR", 0.0f);
            setPlain ("highR", 0.0f);
        }
        set ("lowfreq", any());
        set ("highfreq", any());
        set ("ms", chance (r, 50) ? 1.0f : 0.0f);
        // Kept off so that the dry output has to come from the engaged path at neutral settings,
        // not from the bypass.
        set ("bypass", 0.0f);
    }

    float raw (const char* id) const { return p.apvts.getRawParameterValue (id)->load(); }

    // Reads the parameters as they stand, so it must be called before they change for the next
    // block. Linked, the right side takes the left levels; the larger of the two sides then bounds
    // both channels. Unlinked with lowL at 2 and lowR at -1, the low level passed on is 2.
    double allowedGain() const
    {
        const bool link = raw ("link") > 0.5f;
        const double lowR = link ? raw ("lowL") : raw ("lowR");
        const double highR = link ? raw ("highL") : raw ("highR");
        return soak::allowedGain ({ std::max<double> (raw ("lowL"), lowR), std::max<double> (raw ("highL"), highR),
                                    raw ("output") });
    }

private:
    TalvoProcessor& p;
    std::mt19937_64& r;
};

// Sets the layout before preparing, because the preparation depends on it. It has to return void:
// the ASSERT macros leave the function with a plain return.
void prepare (TalvoProcessor& p, int channels, double rate)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    ASSERT_TRUE (p.setBusesLayout (layout));
    p.prepareToPlay (rate, 4096);
}

// Time is split in three levels: a segment has one sample rate and layout and begins with a
// preparation, a passage has one mode, and a block is one call of the processor. The same
// processor goes through all segments, so each preparation also has to cope with whatever the
// previous segment left behind.
TEST (ProcessorSoak, RandomAutomationLayoutsBypassAndBadInput)
{
    const auto options = soak::optionsFromEnvironment (kDefaultSeconds, kDefaultSeed);
    std::printf ("soak seed %llu, %g s of audio (TALVO_SOAK_SEED, TALVO_SOAK_SECONDS)\n",
                 (unsigned long long) options.seed, options.audioSeconds);
    std::fflush (stdout);

    std::mt19937_64 random (options.seed);
    soak::Signal signal (random);
    soak::Checker checker;
    TalvoProcessor processor;
    Driver driver (processor, random);
    juce::MidiBuffer midi;

    // Must match the block size announced in prepare(), and no drawn block may be longer, since
    // the buffers below hold just this many samples.
    constexpr int kMaxBlock = 4096;
    std::vector<float> in[2] = { std::vector<float> (kMaxBlock), std::vector<float> (kMaxBlock) };
    std::vector<float> out[2] = { std::vector<float> (kMaxBlock), std::vector<float> (kMaxBlock) };

    const auto started = std::chrono::steady_clock::now();
    double audioSeconds = 0.0;

    while (audioSeconds < options.audioSeconds)
    {
        const double rate = soak::randomSampleRate (random);
        const int channels = chance (random, 75) ? 2 : 1;
        // The last segment is cut to what remains. The extra 0.01 s keeps it from shrinking to a
        // sliver: with almost nothing left it still lasts 10 ms, or 480 samples at 48 kHz.
        const double seconds = std::min (std::uniform_real_distribution<double> (0.5, 8.0) (random),
                                         options.audioSeconds - audioSeconds + 0.01);
        const auto segmentSamples = (long long) std::ceil (seconds * rate);

        prepare (processor, channels, rate);
        checker.startSegment (rate);

        while (checker.position() < segmentSamples)
        {
            // Taken from the checker rather than from the previous passageEnd, because the last
            // block of a passage may run past its end.
            const long long passageStart = checker.position();
            const long long passageEnd = passageStart + (long long) (soak::randomPassageSeconds (random) * rate);
            // Of the ten draws, 0 to 2 give Wild, 3 and 4 Hold, 5 and 6 Neutral, 7
            // BypassParameter, 8 and 9 HostBypass.
            const int pick = std::uniform_int_distribution<int> (0, 9) (random);
            const Mode mode = pick < 3 ? Mode::Wild : pick < 5 ? Mode::Hold : pick < 7 ? Mode::Neutral
                            : pick < 8 ? Mode::BypassParameter : Mode::HostBypass;
            signal.startPassage (rate, channels == 2);

            // Right after a preparation the first block starts at its own settings, so it must be
            // dry from its first sample. Later in a segment the change has to settle first, and
            // the dry stretch begins that many samples after the passage does.
            const bool atStart = passageStart == 0;
            // Stays at -1 for Wild and Hold, where no dry output is expected.
            long long dryFrom = -1;
            if (mode == Mode::Neutral)
                dryFrom = passageStart + (atStart ? 0 : soak::neutralSettleSamples (rate));
            if (mode == Mode::BypassParameter || mode == Mode::HostBypass)
                dryFrom = passageStart + (atStart ? 0 : soak::disengageSettleSamples (rate));

            // Drawn once, before the first block; the loop below then leaves the parameters alone.
            if (mode == Mode::Hold)
                driver.wild();

            while (checker.position() < passageEnd && checker.position() < segmentSamples)
            {
                switch (mode)
                {
                    case Mode::Wild: driver.wild(); break;
                    case Mode::Hold: break;
                    case Mode::Neutral: driver.neutral(); break;
                    case Mode::BypassParameter:
                        driver.wild();
                        // Has to follow wild(), which draws "bypass" itself and would switch it
                        // off in most blocks.
                        driver.set ("bypass", 1.0f);
                        break;
                    case Mode::HostBypass: driver.wild(); break;
                }

                const int n = soak::randomBlockSize (random);
                signal.fill (in[0].data(), in[1].data(), n);
                // The processor works in place, so it gets a copy and the untouched input stays
                // available for the check.
                std::copy (in[0].begin(), in[0].begin() + n, out[0].begin());
                std::copy (in[1].begin(), in[1].begin() + n, out[1].begin());

                float* pointers[2] = { out[0].data(), out[1].data() };
                juce::AudioBuffer<float> buffer (pointers, channels, n);
                if (mode == Mode::HostBypass)
                    processor.processBlockBypassed (buffer, midi);
                else
                    processor.processBlock (buffer, midi);

                const float* results[2] = { out[0].data(), out[1].data() };
                // The bound is read after the block, while the parameters are still those it ran
                // with. A replay needs both seed and length, because the length also decides where
                // the last segment is cut.
                ASSERT_TRUE (checker.check (in, results, channels, n, driver.allowedGain(), dryFrom))
                    << checker.failure() << "; replay with TALVO_SOAK_SEED=" << options.seed
                    << " TALVO_SOAK_SECONDS=" << options.audioSeconds;
            }
        }

        audioSeconds += (double) segmentSamples / rate;
    }

    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    std::printf ("%s\n", soak::describe (checker.totals(), audioSeconds, wall, options.seed).c_str());

    // Without these the soak could pass while its signal held no bad input or no dry stretch was
    // ever compared.
    const auto& t = checker.totals();
    EXPECT_GT (t.nonFiniteInputs, 0);
    EXPECT_GT (t.denormalInputs, 0);
    EXPECT_GT (t.drySamplesChecked, 0);
}
} // namespace
