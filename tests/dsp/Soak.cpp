/*
 * Supplies the parts of a randomised engine test: run options, random signals, block sizes and
 * rates, and a checker for the output. Signal::startPassage draws a waveform and fill then writes
 * it block by block, with a phase that runs on between blocks. Checker::startSegment must come
 * before the first check of a segment; each check then judges one block against input and gain
 * maxima kept from earlier blocks, and moves the segment position on only if it passes. Random
 * draws come from the generator passed in or held by the signal, so changing their order changes
 * the run a seed gives.
 */
#include "Soak.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#if defined(__SSE__) || defined(_M_X64)
    #include <xmmintrin.h>
    #define TALVO_SOAK_HAS_MXCSR 1
#endif

namespace soak
{
namespace
{
constexpr double kPi = 3.141592653589793;
// Chunks are counted from the start of each block, and the last chunk of a block may be shorter.
constexpr int kChunk = 16;
constexpr double kWindowSeconds = 1.0;
// What input older than the window may still contribute, relative to the
// segment's peak: the slowest decay, the 12 Hz low cut's, leaves e^−53 after a second.
constexpr double kOldMemorySlack = 1e-6;

uint32_t bitsOf (float x)
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}

// Classified by the bits: under denormals-are-zero a comparison would call a
// denormal zero.
bool isNonFinite (float x) { return (bitsOf (x) & 0x7f800000u) == 0x7f800000u; }
bool isDenormal (float x) { return (bitsOf (x) & 0x7f800000u) == 0 && (bitsOf (x) & 0x007fffffu) != 0; }

// The finite check comes first because clamp would hand a NaN straight back. A non-finite value
// counts as 0, not as the nearest limit.
double limited (double value, double limit)
{
    return std::isfinite (value) ? std::clamp (value, -limit, limit) : 0.0;
}

// The standard leaves the algorithm of its distributions open, so a seed repeats a run only with
// the same standard library.
double uniform (std::mt19937_64& random, double low, double high)
{
    return std::uniform_real_distribution<double> (low, high) (random);
}

int integer (std::mt19937_64& random, int low, int high)
{
    return std::uniform_int_distribution<int> (low, high) (random);
}
} // namespace

// Text that is not a number gives 0, not the default. Base 0 lets the seed be written in
// hexadecimal with 0x.
Options optionsFromEnvironment (double defaultSeconds, uint64_t defaultSeed)
{
    Options options { defaultSeconds, defaultSeed };
    if (const char* seconds = std::getenv ("TALVO_SOAK_SECONDS"))
        options.audioSeconds = std::strtod (seconds, nullptr);
    if (const char* seed = std::getenv ("TALVO_SOAK_SEED"))
        options.seed = std::strtoull (seed, nullptr, 0);
    return options;
}

// Upper bound on the gain a boosted shelf adds, as an amplitude factor. It lies above the plain
// level: 5 dB is a factor of 1.778, but the low shelf gives about 2.035 and the high shelf about
// 2.027. Cuts, 0 dB and NaN give 1, so a cut never tightens the limit.
double boostGainFactor (double levelDb, bool lowShelf)
{
    if (! (levelDb > 0.0))
        return 1.0;

    const double power = std::pow (10.0, levelDb / 10.0);
    const double d = 1.0 - power;

    if (lowShelf)
    {
        const double rho = 1.0 / 2.12;
        const double term = d * rho * rho;
        // The return value is the positive root of x² + term·x - power = 0. For a boost, term is
        // negative, which lifts the root above √power.
        return (std::sqrt (term * term + 4.0 * power) - term) / 2.0;
    }

    const double beta = 2.0 / 0.93;
    const double beta2 = beta * beta;
    // The positive root of beta2·x² + d·x - power·beta2 = 0. At 0 dB d vanishes and the root is 1,
    // so the bound has no jump there.
    return (std::sqrt (4.0 * power * beta2 * beta2 + d * d) - d) / (2.0 * beta2);
}

// Multiplies the bounds of the stages after limiting the levels to ±5 and ±6 dB. With everything
// at its maximum that is 2.035 x 2.027 x 1.995, about 8.23. Unlike a shelf cut, a negative output
// level does lower the result.
double allowedGain (const Gains& g)
{
    return boostGainFactor (limited (g.lowShelfDb, 5.0), true) * boostGainFactor (limited (g.highShelfDb, 5.0), false)
         * std::pow (10.0, limited (g.outputDb, 6.0) / 20.0);
}

float specialValue (std::mt19937_64& random)
{
    switch (integer (random, 0, 7))
    {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return -std::numeric_limits<float>::quiet_NaN();
        case 2: return std::numeric_limits<float>::infinity();
        case 3: return -std::numeric_limits<float>::infinity();
        case 4: return integer (random, 0, 1) ? 0.0f : -0.0f;
        // Takes draws 5 to 7, so three in eight special values are denormals. The mantissa starts
        // at 1, as 0 would make a zero.
        default:
        {
            // A denormal with a random mantissa and sign.
            const uint32_t bits = (uint32_t) integer (random, 1, 0x007fffff) | (integer (random, 0, 1) ? 0x80000000u : 0u);
            float x;
            std::memcpy (&x, &bits, sizeof x);
            return x;
        }
    }
}

// ------------------------------------------------------------------ signal

enum Kind
{
    Noise,
    Sine,
    Square,
    Clicks,
    Silence,
    DenormalNoise,
    Constant,
    NumKinds
};

void Signal::startPassage (double sampleRate, bool isStereo)
{
    stereo = isStereo;
    kind = integer (rng, 0, NumKinds - 1);
    // Uniform in decibels, from -90 to +12 dB, so quiet passages are as likely as loud ones and
    // peaks can reach about 3.98.
    amplitude = std::pow (10.0, uniform (rng, -90.0, 12.0) / 20.0);
    const double frequency = std::exp (uniform (rng, std::log (5.0), std::log (0.5 * sampleRate)));
    increment = 2.0 * kPi * frequency / sampleRate;
    phase = uniform (rng, 0.0, 2.0 * kPi);
    stereoRelation = integer (rng, 0, 3);
}

float Signal::next (int channel)
{
    const double offset = channel == 0 ? 0.0 : 1.3; // decorrelates the right channel's waveform
    switch (kind)
    {
        case Noise: return (float) (amplitude * uniform (rng, -1.0, 1.0));
        case Sine: return (float) (amplitude * std::sin (phase + offset));
        case Square: return (float) (std::sin (phase + offset) >= 0.0 ? amplitude : -amplitude);
        case Clicks: return integer (rng, 0, 199) == 0 ? (float) (integer (rng, 0, 1) ? amplitude : -amplitude) : 0.0f;
        // The scale lies just under the smallest normal float, about 1.175e-38, so no sample
        // becomes a normal number.
        case DenormalNoise: return (float) (uniform (rng, -1.0, 1.0) * 1.1e-38);
        case Constant: return (float) amplitude;
        default: return 0.0f;
    }
}

// Writes one block. In mono the right buffer is never touched, neither by the waveform nor by the
// burst.
void Signal::fill (float* left, float* right, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = next (0);
        if (stereo)
        {
            switch (stereoRelation)
            {
                case 0: right[i] = next (1); break;
                case 1: right[i] = left[i]; break;
                case 2: right[i] = -left[i]; break;
                default: right[i] = 0.0f; break;
            }
        }
        // Advanced once per frame, after both channels have used it, and wrapped so that a long
        // passage does not lose precision in a growing phase.
        phase = std::fmod (phase + increment, 2.0 * kPi);
    }

    // Now and then a burst of NaN, infinities and denormals on one or both channels.
    if (integer (rng, 0, 29) == 0)
    {
        const int length = std::min (numSamples, integer (rng, 1, 24));
        // The length is already cut to the block, so the burst always ends inside it, even in a
        // block of one sample.
        const int start = integer (rng, 0, numSamples - length);
        const int channels = stereo ? integer (rng, 1, 3) : 1; // bit 0 left, bit 1 right
        for (int i = start; i < start + length; ++i)
        {
            if ((channels & 1) != 0)
                left[i] = specialValue (rng);
            if ((channels & 2) != 0)
                right[i] = specialValue (rng);
        }
    }
}

// ------------------------------------------------------------------ checker

void Checker::startSegment (double sampleRate)
{
    // Forgets the peaks, gains and position of the segment before, while the totals in sums run on
    // over all segments.
    rate = sampleRate;
    segmentPosition = 0;
    segmentPeak = 0.0;
    peaks.clear();
    gains.clear();
    ++sums.segments;
}

void Checker::push (std::deque<Entry>& window, long long end, double value)
{
    // A running maximum: entries that can never be the maximum again go.
    while (! window.empty() && window.back().value <= value)
        window.pop_back();
    window.push_back ({ end, value });
}

double Checker::windowMax (std::deque<Entry>& window, long long now) const
{
    const auto length = (long long) std::ceil (kWindowSeconds * rate);
    // Drops blocks that ended more than a window before now: at 48 kHz with now = 96000, an end of
    // 47999 goes and 48000 stays. The newest entry is always kept.
    while (window.size() > 1 && window.front().end < now - length)
        window.pop_front();
    return window.empty() ? 0.0 : window.front().value;
}

// Returns false so that check can report and leave in one statement. It needs segmentPosition
// still at the start of the failing block.
bool Checker::fail (const std::string& what, int channel, int sample)
{
    std::ostringstream s;
    s << what << " at sample " << (segmentPosition + sample) << " of segment " << sums.segments << " (rate " << rate
      << " Hz, channel " << channel << ", in the block starting at " << segmentPosition << ")";
    message = s.str();
    return false;
}

// Judges one block and stops at the first fault. The inputs must be copies taken before
// processing, since the pass-through and dry checks compare them with the outputs bit by bit.
bool Checker::check (const std::vector<float>* inputs, const float* const* outputs, int numChannels, int numSamples,
                     double allowedGainOfBlock, long long dryFrom)
{
    double inputPeak = 0.0;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = inputs[c][(size_t) i];
            // Kept out of the peak: a single infinity would make the limit infinite for the whole
            // window and hide any overshoot.
            if (isNonFinite (x))
                ++sums.nonFiniteInputs;
            else
            {
                inputPeak = std::max (inputPeak, (double) std::abs (x));
                sums.denormalInputs += isDenormal (x) ? 1 : 0;
            }
        }

    const long long end = segmentPosition + numSamples;
    // Pushed before the maxima are read, so the limit covers this block's own peak and gain as
    // well as those of the last second.
    push (peaks, end, inputPeak);
    push (gains, end, allowedGainOfBlock);
    const double peak = windowMax (peaks, segmentPosition);
    const double gain = windowMax (gains, segmentPosition);
    segmentPeak = std::max (segmentPeak, inputPeak);
    // The largest peak and the largest gain may come from different blocks; their product is then
    // looser than needed, but it covers old input still ringing under new settings.
    const double limit = peak * gain * kOvershootMargin + segmentPeak * kOldMemorySlack;

    for (int chunkStart = 0; chunkStart < numSamples; chunkStart += kChunk)
    {
        const int chunkEnd = std::min (numSamples, chunkStart + kChunk);

        // The earliest bad input on either channel, as one may reach the other. With a NaN at
        // sample 20, outputs 20 to 31 may be non-finite, but one at 18 or 32 fails unless it has a
        // bad input of its own. Without bad input the value is chunkEnd, which permits none.
        int firstNonFinite = chunkEnd;
        for (int c = 0; c < numChannels; ++c)
            for (int i = chunkStart; i < chunkEnd; ++i)
                if (isNonFinite (inputs[c][(size_t) i]))
                    firstNonFinite = std::min (firstNonFinite, i);

        for (int c = 0; c < numChannels; ++c)
        {
            const float* in = inputs[c].data();
            const float* out = outputs[c];
            // A chunk equal to its input in every bit may carry the input's denormals; in any
            // other chunk a denormal is a failure.
            const bool passedThrough = std::memcmp (in + chunkStart, out + chunkStart,
                                                    sizeof (float) * (size_t) (chunkEnd - chunkStart)) == 0;

            for (int i = chunkStart; i < chunkEnd; ++i)
            {
                const float y = out[i];
                if (isNonFinite (y))
                {
                    ++sums.nonFiniteOutputs;
                    if (i < firstNonFinite)
                        return fail ("non-finite output without a non-finite input before it in its chunk", c, i);
                    continue;
                }

                if (isDenormal (y) && ! passedThrough)
                    return fail ("denormal output in a processed chunk", c, i);

                const double magnitude = std::abs ((double) y);
                if (magnitude > limit)
                {
                    std::ostringstream s;
                    s << "output " << y << " above the limit " << limit << " (input peak " << peak << ", allowed gain "
                      << gain << ")";
                    return fail (s.str(), c, i);
                }

                // Leaves out near-silence, where dividing by a tiny or zero bound would swamp the
                // statistic.
                if (peak * gain > 1e-30)
                    sums.worstPeakRatio = std::max (sums.worstPeakRatio, magnitude / (peak * gain));
            }

        }
    }

    if (dryFrom >= 0)
    {
        // dryFrom counts from the start of the segment, and a negative value turns the check off.
        // With dryFrom 1000 and a block starting at 900, comparison begins at sample 100; if the
        // block ends earlier, the loop does not run.
        const long long from = std::max<long long> (dryFrom - segmentPosition, 0);
        for (int c = 0; c < numChannels; ++c)
            for (long long i = from; i < numSamples; ++i)
            {
                if (bitsOf (inputs[c][(size_t) i]) != bitsOf (outputs[c][i]))
                    return fail ("output differs from the dry input", c, (int) i);
                ++sums.drySamplesChecked;
            }
    }

    // Reached only when every check has passed, so a failed block adds nothing to the sample and
    // block totals.
    segmentPosition = end;
    sums.samples += numSamples;
    ++sums.blocks;
    return true;
}

// ------------------------------------------------------------------ randomness and timing

int randomBlockSize (std::mt19937_64& random)
{
    // One draw in 20 gives 1, one gives 4096 and three give a power of two up to 4096; the other
    // 15 spread evenly over the logarithm, which favours short blocks.
    const int choice = integer (random, 0, 19);
    if (choice == 0)
        return 1;
    if (choice == 1)
        return 4096;
    if (choice <= 4)
        return 1 << integer (random, 0, 12);
    // The upper end is 4097 because the cast rounds down, and 4096 could otherwise hardly occur.
    return std::clamp ((int) std::exp (uniform (random, 0.0, std::log (4097.0))), 1, 4096);
}

double randomSampleRate (std::mt19937_64& random)
{
    static constexpr double usual[] = { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0,
                                        96000.0, 176400.0, 192000.0, 352800.0, 384000.0, 705600.0, 768000.0 };
    // One rate in four lies anywhere between the extremes, so lengths derived from the rate are
    // not always the familiar ones.
    if (integer (random, 0, 3) == 0)
        return std::exp (uniform (random, std::log (8000.0), std::log (768000.0)));
    return usual[integer (random, 0, (int) std::size (usual) - 1)];
}

double randomPassageSeconds (std::mt19937_64& random)
{
    return std::exp (uniform (random, std::log (0.02), std::log (2.0)));
}

long long neutralSettleSamples (double sampleRate)
{
    // Rounded up, plus one chunk: at 48 kHz 14400 + 16 = 14416 samples.
    return (long long) std::ceil (0.3 * sampleRate) + kChunk;
}

long long disengageSettleSamples (double sampleRate)
{
    // At 48 kHz this is 1920 + 32 = 1952 samples, the 40 ms and two chunks on top.
    return (long long) std::ceil (0.04 * sampleRate) + 2 * kChunk;
}

// ------------------------------------------------------------------ floating-point modes

#if defined(TALVO_SOAK_HAS_MXCSR)
ScopedFlushDenormals::ScopedFlushDenormals() : previous (_mm_getcsr())
{
    _mm_setcsr (previous | 0x8040); // flush-to-zero and denormals-are-zero
}

// Puts back the whole control register as the constructor found it, so nested scopes work. The
// register belongs to the thread, so the object must be destroyed on the thread that made it.
ScopedFlushDenormals::~ScopedFlushDenormals()
{
    _mm_setcsr (previous);
}

bool ScopedFlushDenormals::supported() { return true; }
#else
// Without that register the scope changes nothing, and supported() lets a caller tell.
ScopedFlushDenormals::ScopedFlushDenormals() {}
ScopedFlushDenormals::~ScopedFlushDenormals() {}
bool ScopedFlushDenormals::supported() { return false; }
#endif

// Puts the seed first, as it is needed to repeat the run through TALVO_SOAK_SEED.
std::string describe (const Totals& t, double audioSeconds, double wallSeconds, uint64_t seed)
{
    std::ostringstream s;
    s << "soak seed " << seed << ": " << audioSeconds << " s of audio in " << wallSeconds << " s, " << t.segments
      << " segments, " << t.blocks << " blocks, " << t.samples << " samples per channel; " << t.nonFiniteInputs
      << " non-finite and " << t.denormalInputs << " denormal input samples, " << t.nonFiniteOutputs
      << " non-finite outputs (each after a non-finite input in its chunk), " << t.drySamplesChecked
      << " samples checked dry; worst peak over input peak x allowed gain " << t.worstPeakRatio << " (limit "
      << kOvershootMargin << ")";
    return s.str();
}
} // namespace soak
