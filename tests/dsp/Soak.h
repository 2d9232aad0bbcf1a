#pragma once

// A long random run of the audio path, shared by the engine's soak and the
// processor's. JUCE-free: the processor test drives its own buffers and
// parameters and uses the signals and checks from here.
//
// What every block is checked for:
// - finite output: a sample may be non-finite only when an input sample of
//   either channel, at or before it within the same 16-sample chunk (chunks
//   counted from the block's first sample), is non-finite. That covers the
//   chunk a NaN or infinity contaminates until its memories are cleared, and
//   the neutral or disengaged chunk that hands the input on untouched.
// - no denormal output, unless that channel's whole chunk is the input bit for
//   bit (a pass-through chunk hands a denormal input on as it came);
// - peak: |output| ≤ (peak |input| over the last second) × (largest gain the
//   settings of the last second allow) × kOvershootMargin, plus −120 dB of
//   the input's peak since the preparation for memories older than the window;
// - dry: from a sample the driver names, the output equals the input bit for bit.

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace soak
{
// Audio length and seed; TALVO_SOAK_SECONDS and TALVO_SOAK_SEED override the defaults.
struct Options
{
    double audioSeconds;
    uint64_t seed;
};

Options optionsFromEnvironment (double defaultSeconds, uint64_t defaultSeed);

// The worst-case peak of a section's output over its input's peak is the
// L1 norm of its impulse response. Over every table entry and level at 8 kHz
// to 768 kHz that norm exceeds the section's largest steady gain (1 for the
// cuts and for cut shelves, K for boosts) by at most: low cut 2.44, high cut
// 1.16, low shelf 1.51, high shelf 1.50. M/S decoding adds the mid and side
// paths (×2). Coefficients that move during glides are no fixed filter, so
// ×1.25 is allowed on top; a filter that blows up still exceeds this at once.
inline constexpr double kOvershootMargin = 2.44 * 1.16 * 1.51 * 1.50 * 2.0 * 1.25;

// The largest steady gain of settings limited to their ranges: the boosts'
// prototype gain factors (DC for the low shelf, the top for the high shelf)
// times the output gain. Cuts count as 1.
struct Gains
{
    double lowShelfDb, highShelfDb, outputDb; // the larger of L and R; non-finite means 0
};
double allowedGain (const Gains& g);

// The shelf prototype's gain factor K for a boost, written out from the design
// formula: the power at the reference frequency is 10^(level/10).
double boostGainFactor (double levelDb, bool lowShelf);

// A float that is non-finite, a denormal, or a signed zero, picked at random.
float specialValue (std::mt19937_64& random);

// Input of the soak: passages of noise, sines, squares, clicks, silence and
// denormal noise at levels from −90 to +12 dBFS, with bursts of NaN,
// infinities and denormals.
class Signal
{
public:
    explicit Signal (std::mt19937_64& random) : rng (random) {}

    void startPassage (double sampleRate, bool stereo);
    void fill (float* left, float* right, int numSamples);

private:
    float next (int channel);

    std::mt19937_64& rng;
    int kind = 0;
    double amplitude = 0.0, phase = 0.0, increment = 0.0;
    int stereoRelation = 0;
    bool stereo = true;
};

struct Totals
{
    long long samples = 0, blocks = 0, segments = 0;
    long long nonFiniteInputs = 0, nonFiniteOutputs = 0, denormalInputs = 0;
    long long drySamplesChecked = 0;
    double worstPeakRatio = 0.0; // output peak over (input peak × allowed gain); the bound is kOvershootMargin
};

class Checker
{
public:
    void startSegment (double sampleRate);

    // inputs: the block as it went in; outputs: as it came out. dryFrom: the
    // sample of the segment from which the output must equal the input, or -1.
    // Returns false at the first violation (see failure()).
    bool check (const std::vector<float>* inputs, const float* const* outputs, int numChannels, int numSamples,
                double allowedGainOfBlock, long long dryFrom);

    long long position() const { return segmentPosition; }
    const std::string& failure() const { return message; }
    const Totals& totals() const { return sums; }

private:
    struct Entry
    {
        long long end;
        double value;
    };

    static void push (std::deque<Entry>& window, long long end, double value);
    double windowMax (std::deque<Entry>& window, long long now) const;
    bool fail (const std::string& what, int channel, int sample);

    double rate = 48000.0;
    long long segmentPosition = 0;
    double segmentPeak = 0.0;
    std::deque<Entry> peaks, gains;
    std::string message;
    Totals sums;
};

// Log-uniform block sizes from 1 to 4096, with the extremes and powers of two
// more frequent than chance would make them.
int randomBlockSize (std::mt19937_64& random);

// Rates from 8 kHz to 768 kHz: the usual ones, and now and then any rate in between.
double randomSampleRate (std::mt19937_64& random);

// Seconds of audio a passage lasts, between 20 ms and 2 s.
double randomPassageSeconds (std::mt19937_64& random);

// Samples after a change to neutral settings until the output must be dry:
// a 10 dB level step lands in about 255 ms, the low cut's mix takes 100 ms.
long long neutralSettleSamples (double sampleRate);

// Samples after engage went off until the output must be dry: the 40 ms fade,
// one chunk for it to end inside and one for rounding left in the ramp.
long long disengageSettleSamples (double sampleRate);

// Sets flush-to-zero and denormals-are-zero, as the processor's block routine
// does, and restores the previous modes.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals();
    ~ScopedFlushDenormals();
    static bool supported();

private:
    unsigned previous = 0;
};

std::string describe (const Totals& t, double audioSeconds, double wallSeconds, uint64_t seed);
} // namespace soak
