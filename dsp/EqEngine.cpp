#include "EqEngine.h"

#include "FrequencyTables.h"
#include "PathLanes.h"
#include "PortableMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr double kDefaultSampleRate = 48000.0;
constexpr double kLowestSampleRate = 1000.0;
// The shelf designs square half the rate and scale it by the gain factor: from about
// 1.9e154 Hz that overflows and every output sample becomes NaN. Rates above this
// bound, far clear of it, are refused like any other unusable rate.
constexpr double kHighestSampleRate = 1e150;

constexpr double kShelfLevelLimitDb = 5.0;
constexpr double kOutputLevelLimitDb = 6.0;

constexpr double kSmootherTimeConstantSeconds = 0.015;
constexpr double kFrequencyThreshold = 1e-6; // natural-log units
constexpr double kLevelThreshold = 1e-5; // dB

constexpr double kLowCutMixSeconds = 0.1;
constexpr double kHighCutMixSeconds = 0.04;
constexpr double kMidSideMixSeconds = 0.04;
constexpr double kEngageMixSeconds = 0.04;
constexpr double kLowCutGlideSeconds = 0.1;
constexpr double kHighCutGlideSeconds = 0.05;

int32_t limitIndex (int32_t index) noexcept
{
    return std::clamp (index, int32_t { 0 }, int32_t { kNumFrequencyChoices - 1 });
}

double limitLevel (double levelDb, double limitDb) noexcept
{
    return std::isfinite (levelDb) ? std::clamp (levelDb, -limitDb, limitDb) : 0.0;
}

// Coefficients of one sample, moving linearly from the current sections to
// the next ones. Left and mid use the L/M shelves, right and side the R/S shelves.
template <int N, typename Sections>
void interpolateShelves (LaneShelves<N>& lanes, const Sections& from, const Sections& to, double q) noexcept
{
    for (int p = 0; p < N; ++p)
    {
        const auto& lowFrom = from[(std::size_t) (EqEngine::LowShelfLM + (p & 1))];
        const auto& lowTo = to[(std::size_t) (EqEngine::LowShelfLM + (p & 1))];
        const auto& highFrom = from[(std::size_t) (EqEngine::HighShelfLM + (p & 1))];
        const auto& highTo = to[(std::size_t) (EqEngine::HighShelfLM + (p & 1))];
        lanes.lowB0[p] = lowFrom.b0 + (lowTo.b0 - lowFrom.b0) * q;
        lanes.lowB1[p] = lowFrom.b1 + (lowTo.b1 - lowFrom.b1) * q;
        lanes.lowA1[p] = lowFrom.a1 + (lowTo.a1 - lowFrom.a1) * q;
        lanes.highB0[p] = highFrom.b0 + (highTo.b0 - highFrom.b0) * q;
        lanes.highB1[p] = highFrom.b1 + (highTo.b1 - highFrom.b1) * q;
        lanes.highA1[p] = highFrom.a1 + (highTo.a1 - highFrom.a1) * q;
    }
}

double decibelsToGain (double decibels) noexcept
{
    return portable::exp10 (decibels / 20.0);
}

// q = (i + 1) / m of sample i in a chunk of m samples, for every m.
struct ChunkPositions
{
    double q[EqEngine::kChunkSize + 1][EqEngine::kChunkSize];

    ChunkPositions() noexcept
    {
        for (int m = 1; m <= EqEngine::kChunkSize; ++m)
            for (int i = 0; i < m; ++i)
                q[m][i] = double (i + 1) / double (m);
    }
};

const ChunkPositions chunkPositions;

// Equal bit patterns, for records of doubles: what was computed from one
// gives exactly what would be computed from the other.
template <typename T>
bool sameBits (const T& a, const T& b) noexcept
{
    static_assert (sizeof (T) % sizeof (uint64_t) == 0);
    constexpr std::size_t n = sizeof (T) / sizeof (uint64_t);
    uint64_t x[n], y[n];
    std::memcpy (x, &a, sizeof a);
    std::memcpy (y, &b, sizeof b);
    uint64_t difference = 0;
    for (std::size_t i = 0; i < n; ++i)
        difference |= x[i] ^ y[i];
    return difference == 0;
}

void broadcast (LaneVector& lanes, double value) noexcept
{
    for (double& v : lanes.v)
        v = value;
}

void broadcast (CutLanes& lanes, const BiquadCoefficients& c) noexcept
{
    broadcast (lanes.b0, c.b0);
    broadcast (lanes.b1, c.b1);
    broadcast (lanes.b2, c.b2);
    broadcast (lanes.a1, c.a1);
    broadcast (lanes.a2, c.a2);
}
} // namespace

static_assert (ChunkJob::kMaxLength == EqEngine::kChunkSize);

EqEngine::EqEngine() noexcept
{
    useLaneTarget (bestLaneTarget());
    prepareShelfDesigns();
}

bool EqEngine::useLaneTarget (LaneTarget target) noexcept
{
    if (! isLaneTargetAvailable (target))
        return false;

    laneTarget = target;
    kernels = laneKernels (target);
    laneSources = {};
    settledJobReady = false;
    return true;
}

void EqEngine::prepare (double newSampleRate) noexcept
{
    sampleRate = (newSampleRate > kLowestSampleRate && newSampleRate <= kHighestSampleRate) ? newSampleRate
                                                                                            : kDefaultSampleRate;
    buildCutTables (sampleRate, lowCutTable, highCutTable);
    prepareShelfDesigns();
    settledJobReady = false;
    reset();
}

void EqEngine::reset() noexcept
{
    channelStates = {};
    snapPending = true;
    settledJobReady = false;
}

void EqEngine::process (float* const* channels, int numChannels, int numSamples, const EqSettings& settings) noexcept
{
    numChannels = std::clamp (numChannels, 0, 2);

    // A missing left channel leaves nothing to process in place.
    if (channels == nullptr || numChannels == 0 || numSamples < 1 || channels[0] == nullptr)
        return;

    takeSettings (settings);
    setRampTargets();

    if (snapPending)
        snapToTargets();

    selectCutFilters();

    // Once nothing moves, every further chunk of the block repeats the settings
    // of the one before: the lane kernels then take the rest of the block in
    // one job, chunk by chunk, without the per-chunk bookkeeping. The reference
    // loop always goes chunk by chunk.
    for (int offset = 0; offset < numSamples; offset += kChunkSize)
    {
        if (kernels != nullptr && isSettled())
            return runSettled (channels, numChannels, offset, numSamples - offset);
        processChunk (channels, numChannels, offset, std::min (kChunkSize, numSamples - offset));
    }
}

EqEngine::SettledValues EqEngine::settledValues() const noexcept
{
    SettledValues v;
    v.smootherTargets = smootherTargets;
    for (std::size_t i = 0; i < NumRamps; ++i)
        v.rampValues[i] = ramps[i].value;
    v.lowCutIndex = lowCutFade.currentIndex;
    v.highCutIndex = highCutFade.currentIndex;
    return v;
}

// The rest of a block in which nothing moves, in one job.
void EqEngine::runSettled (float* const* channels, int numChannels, int offset, int length) noexcept
{
    const SettledValues values = settledValues();
    if (! settledJobReady || ! sameBits (values, settledJobValues))
    {
        processChunk (channels, numChannels, offset, length);
        settledJobValues = values;
        settledJobReady = true;
        return;
    }

    // The job of the last settled run: only the samples are new.
    ChunkJob& job = laneJob;
    job.length = length;
    job.left = channels[0] + offset;
    job.right = (numChannels > 1 && channels[1] != nullptr) ? channels[1] + offset : nullptr;
    if (job.right != nullptr)
        kernels->stereo (job, channelStates.data());
    else
        kernels->mono (job, channelStates[Left]);

    for (auto& state : channelStates)
        if (! state.hasFiniteOutputs())
            state = {};
}

bool EqEngine::isSettled() const noexcept
{
    for (std::size_t i = 0; i < NumSmoothers; ++i)
        if (! smoothers[i].isAt (smootherTargets[i]))
            return false;

    for (const auto& ramp : ramps)
        if (ramp.value != ramp.target)
            return false;

    return lowCutFade.remaining <= 0 && highCutFade.remaining <= 0;
}

void EqEngine::takeSettings (const EqSettings& s) noexcept
{
    lowCutIndex = limitIndex (s.lowCutIndex);
    lowFreqIndex = limitIndex (s.lowFreqIndex);
    highFreqIndex = limitIndex (s.highFreqIndex);
    highCutIndex = limitIndex (s.highCutIndex);
    lowLevelL = limitLevel (s.lowLevelL, kShelfLevelLimitDb);
    lowLevelR = limitLevel (s.lowLevelR, kShelfLevelLimitDb);
    highLevelL = limitLevel (s.highLevelL, kShelfLevelLimitDb);
    highLevelR = limitLevel (s.highLevelR, kShelfLevelLimitDb);
    midSideTarget = s.midSide;
    engagedTarget = s.engaged;
    outputLevel = limitLevel (s.outputLevel, kOutputLevelLimitDb);

    // The frequency targets, recomputed only when a selection changes.
    if (lowFreqIndex != lowFreqLogIndex)
    {
        lowFreqLog = portable::log (kLowShelfHz[(std::size_t) lowFreqIndex]);
        lowFreqLogIndex = lowFreqIndex;
    }
    if (highFreqIndex != highFreqLogIndex)
    {
        highFreqLog = portable::log (kHighShelfHz[(std::size_t) highFreqIndex]);
        highFreqLogIndex = highFreqIndex;
    }

    smootherTargets = { lowFreqLog, highFreqLog, lowLevelL, lowLevelR, highLevelL, highLevelR, outputLevel };
}

void EqEngine::setRampTargets() noexcept
{
    // The rates change only with the sample rate.
    static constexpr double seconds[NumRamps] = { kLowCutMixSeconds, kHighCutMixSeconds, kMidSideMixSeconds,
                                                  kEngageMixSeconds };
    if (rampRatesSampleRate != sampleRate)
    {
        for (std::size_t i = 0; i < NumRamps; ++i)
            rampRates[i] = rampRate (seconds[i]);
        rampRatesSampleRate = sampleRate;
    }

    const bool on[NumRamps] = { lowCutIndex >= 1, highCutIndex >= 1, midSideTarget, engagedTarget };
    for (std::size_t i = 0; i < NumRamps; ++i)
    {
        ramps[i].target = on[i] ? 1.0 : 0.0;
        ramps[i].rate = rampRates[i];
    }
}

void EqEngine::snapToTargets() noexcept
{
    for (int i = 0; i < NumSmoothers; ++i)
        smoothers[(std::size_t) i].snap (smootherTarget ((Smoother) i));

    for (auto& ramp : ramps)
        ramp.snap();

    // An out-of-circuit cut keeps the lowest corner ready, so that putting it
    // back in glides from there.
    const int32_t lowCut = std::max (lowCutIndex, int32_t { 1 });
    const int32_t highCut = std::max (highCutIndex, int32_t { 1 });
    lowCutFade.snap (lowCut, lowCutTable[(std::size_t) lowCut]);
    highCutFade.snap (highCut, highCutTable[(std::size_t) highCut]);

    shelfSections = designShelfSections();
    snapPending = false;
}

void EqEngine::selectCutFilters() noexcept
{
    // Index 0 leaves the coefficients where they are: only the mix ramp takes
    // a cut out of circuit.
    if (lowCutIndex >= 1 && lowCutIndex != lowCutFade.currentIndex)
        lowCutFade.retarget (lowCutIndex, lowCutTable[(std::size_t) lowCutIndex], glideLength (kLowCutGlideSeconds));

    if (highCutIndex >= 1 && highCutIndex != highCutFade.currentIndex)
        highCutFade.retarget (highCutIndex, highCutTable[(std::size_t) highCutIndex], glideLength (kHighCutGlideSeconds));
}

// length: one chunk of at most kChunkSize samples, or a settled run of chunks
// (lane kernels only), in which nothing below moves.
void EqEngine::processChunk (float* const* channels, int numChannels, int offset, int length) noexcept
{
    settledJobReady = false; // runSettled marks the job it builds here
    const int chunkLength = std::min (length, kChunkSize);
    const double k = smootherCoefficient (chunkLength);
    const double outputStartDb = smoothers[OutputLevel].stage2;

    static constexpr double thresholds[NumSmoothers] = { kFrequencyThreshold, kFrequencyThreshold, kLevelThreshold,
                                                         kLevelThreshold,     kLevelThreshold,     kLevelThreshold,
                                                         kLevelThreshold };
    bool shelvesMoved = false;
    for (std::size_t i = 0; i < NumSmoothers; ++i)
    {
        const bool moved = smoothers[i].advance (smootherTargets[i], k, thresholds[i]);
        if (i != OutputLevel)
            shelvesMoved = shelvesMoved || moved;
    }

    const ShelfSections next = shelvesMoved ? designShelfSections() : shelfSections;

    ChunkRamps chunkRamps;
    for (std::size_t i = 0; i < NumRamps; ++i)
    {
        chunkRamps.start[i] = ramps[i].value;
        ramps[i].advance (length);
        chunkRamps.end[i] = ramps[i].value;
    }

    const double outputEndDb = smoothers[OutputLevel].stage2;
    const double gainStart = outputGain (outputStartDb);
    const double gainEnd = outputGain (outputEndDb);

    auto allIdentity = [] (const ShelfSections& sections)
    {
        return std::all_of (sections.begin(), sections.end(), [] (const auto& s) { return s.isIdentity(); });
    };

    const bool neutral = chunkRamps.start[LowCutMix] == 0.0 && chunkRamps.end[LowCutMix] == 0.0
                      && chunkRamps.start[HighCutMix] == 0.0 && chunkRamps.end[HighCutMix] == 0.0
                      && outputStartDb == 0.0 && outputEndDb == 0.0
                      && allIdentity (shelfSections) && allIdentity (next);
    const bool disengaged = chunkRamps.start[EngageMix] == 0.0 && chunkRamps.end[EngageMix] == 0.0;

    // Neutral and disengaged chunks still run every path, so that the
    // memories follow the signal, but leave the buffer untouched.
    const bool writeOutput = ! (neutral || disengaged);

    float* left = channels[0] + offset;
    float* right = (numChannels > 1 && channels[1] != nullptr) ? channels[1] + offset : nullptr;

    if (kernels != nullptr)
        runLanes (left, right, length, next, chunkRamps, gainStart, gainEnd, writeOutput);
    else if (right != nullptr)
        runChunk<NumPaths> (left, right, length, next, chunkRamps, gainStart, gainEnd, writeOutput);
    else
        runChunk<1> (left, nullptr, length, next, chunkRamps, gainStart, gainEnd, writeOutput);

    shelfSections = next;

    // A non-finite sample contaminates its path only until here.
    for (auto& state : channelStates)
        if (! state.hasFiniteOutputs())
            state = {};
}

// The lane kernels' chunk: every per-sample value the reference loop computes
// besides the filters, by the same expressions, computed once when it holds
// still over the chunk.
void EqEngine::runLanes (float* left, float* right, int length, const ShelfSections& next,
                         const ChunkRamps& chunkRamps, double gainStart, double gainEnd, bool writeOutput) noexcept
{
    // A settled run holds every value still, so that any chunk's positions serve.
    ChunkJob& job = laneJob;
    const int chunkLength = std::min (length, kChunkSize);
    const double* q = chunkPositions.q[chunkLength];
    job.length = length;
    job.left = left;
    job.right = right;
    job.writeOutput = writeOutput;
    job.q = q;

    LaneJobSources& sources = laneSources;
    job.shelvesMove = shelfSections != next;
    if (job.shelvesMove || ! sources.shelvesValid || ! sameBits (sources.shelvesFrom, shelfSections)
        || ! sameBits (sources.shelvesTo, next))
    {
        for (int p = 0; p < NumPaths; ++p)
        {
            const auto& lowFrom = shelfSections[(std::size_t) (LowShelfLM + (p & 1))];
            const auto& lowTo = next[(std::size_t) (LowShelfLM + (p & 1))];
            const auto& highFrom = shelfSections[(std::size_t) (HighShelfLM + (p & 1))];
            const auto& highTo = next[(std::size_t) (HighShelfLM + (p & 1))];
            const double from[] = { lowFrom.b0, lowFrom.b1, lowFrom.a1, highFrom.b0, highFrom.b1, highFrom.a1 };
            const double to[] = { lowTo.b0, lowTo.b1, lowTo.a1, highTo.b0, highTo.b1, highTo.a1 };

            for (int c = 0; c < ChunkJob::NumShelfCoefficients; ++c)
            {
                // Still shelves are what the reference interpolates with q = 1.
                job.shelfStart[c].v[p] = job.shelvesMove ? from[c] : from[c] + (to[c] - from[c]) * 1.0;
                job.shelfChange[c].v[p] = to[c] - from[c];
            }
        }
        sources.shelvesFrom = shelfSections;
        sources.shelvesTo = next;
        sources.shelvesValid = ! job.shelvesMove;
    }

    if (lowCutFade.remaining <= 0 && highCutFade.remaining <= 0)
    {
        const auto lowCut = lowCutFade.current();
        const auto highCut = highCutFade.current();
        if (! sources.cutsValid || ! sameBits (sources.lowCut, lowCut) || ! sameBits (sources.highCut, highCut))
        {
            broadcast (lowCutLanes[0], lowCut);
            broadcast (highCutLanes[0], highCut);
            sources.lowCut = lowCut;
            sources.highCut = highCut;
            sources.cutsValid = true;
        }
        job.cutStride = 0;
    }
    else
    {
        for (int i = 0; i < chunkLength; ++i)
        {
            broadcast (lowCutLanes[(std::size_t) i], lowCutFade.current());
            lowCutFade.step();
            broadcast (highCutLanes[(std::size_t) i], highCutFade.current());
            highCutFade.step();
        }
        job.cutStride = 1;
        sources.cutsValid = false;
    }
    job.lowCut = lowCutLanes.data();
    job.highCut = highCutLanes.data();

    const bool lowCutMixHeld = fillWeights (job.lowCutWeight, LowCutMix, chunkRamps, q, chunkLength);
    const bool highCutMixHeld = fillWeights (job.highCutWeight, HighCutMix, chunkRamps, q, chunkLength);
    job.cutMixesHeld = lowCutMixHeld && highCutMixHeld;

    if (writeOutput)
    {
        const bool midSideHeld = fillWeights (job.midSideWeight, MidSideMix, chunkRamps, q, chunkLength);
        const bool engageHeld = fillWeights (job.engageWeight, EngageMix, chunkRamps, q, chunkLength);
        job.outputMixesHeld = midSideHeld && engageHeld && sameBits (gainStart, gainEnd);

        // A still gain is g0 + 0·q = g0 for every q.
        HeldValue& heldGain = sources.gain;
        if (sameBits (gainStart, gainEnd))
        {
            if (! heldGain.valid || ! sameBits (heldGain.value, gainStart))
            {
                const double g = gainStart + (gainEnd - gainStart) * q[0];
                for (double& x : job.gain)
                    x = g;
                heldGain = { gainStart, true };
            }
        }
        else
        {
            for (int i = 0; i < chunkLength; ++i)
                job.gain[i] = gainStart + (gainEnd - gainStart) * q[i];
            heldGain.valid = false;
        }
    }

    if (right != nullptr)
        kernels->stereo (job, channelStates.data());
    else
        kernels->mono (job, channelStates[Left]);
}

bool EqEngine::fillWeights (double* weights, Ramp which, const ChunkRamps& chunkRamps, const double* q,
                            int length) noexcept
{
    const double start = chunkRamps.start[(std::size_t) which];
    const double end = chunkRamps.end[(std::size_t) which];
    HeldValue& held = laneSources.weights[(std::size_t) which];

    // A ramp at rest gives the same weight for every q; the whole array keeps
    // it for the next chunks as long as the ramp stays there.
    if (sameBits (start, end))
    {
        if (! held.valid || ! sameBits (held.value, start))
        {
            const double weight = smootherstep (start + (end - start) * q[0]);
            for (int i = 0; i < ChunkJob::kMaxLength; ++i)
                weights[i] = weight;
            held = { start, true };
        }
        return true;
    }

    for (int i = 0; i < length; ++i)
        weights[i] = smootherstep (start + (end - start) * q[i]);
    held.valid = false;
    return false;
}

template <int NumLanes>
void EqEngine::runChunk (float* left, float* right, int length, const ShelfSections& next,
                         const ChunkRamps& chunkRamps, double gainStart, double gainEnd, bool writeOutput) noexcept
{
    static_assert (NumLanes == 1 || NumLanes == NumPaths);

    PathLanes<NumLanes> lanes;
    lanes.load (channelStates.data());

    // Still shelves need no interpolation: current + (next − current)·q is
    // then exactly current for every q.
    const bool shelvesMove = shelfSections != next;
    LaneShelves<NumLanes> shelves;
    interpolateShelves (shelves, shelfSections, next, 1.0);

    auto weightAt = [&chunkRamps] (Ramp which, double q)
    {
        const double start = chunkRamps.start[(std::size_t) which];
        return smootherstep (start + (chunkRamps.end[(std::size_t) which] - start) * q);
    };

    for (int i = 0; i < length; ++i)
    {
        const double q = double (i + 1) / double (length);

        if (shelvesMove)
            interpolateShelves (shelves, shelfSections, next, q);

        SampleControls controls;
        controls.lowCut = lowCutFade.current();
        lowCutFade.step();
        controls.highCut = highCutFade.current();
        highCutFade.step();
        controls.lowCutWeight = weightAt (LowCutMix, q);
        controls.highCutWeight = weightAt (HighCutMix, q);
        const double midSideWeight = weightAt (MidSideMix, q);
        const double engageWeight = weightAt (EngageMix, q);

        const double xL = left[i];
        double x[NumLanes];
        double y[NumLanes];
        x[0] = xL;

        if constexpr (NumLanes == NumPaths)
        {
            const double xR = right[i];
            x[Right] = xR;
            x[Mid] = (xL + xR) * 0.5;
            x[Side] = (xL - xR) * 0.5;
        }

        lanes.run (x, y, controls, shelves);

        if constexpr (NumLanes == NumPaths)
        {
            double yL = y[Left];
            double yR = y[Right];
            const double decodedL = y[Mid] + y[Side];
            const double decodedR = y[Mid] - y[Side];

            if (midSideWeight == 1.0)
            {
                yL = decodedL;
                yR = decodedR;
            }
            else if (midSideWeight > 0.0)
            {
                yL = yL + (decodedL - yL) * midSideWeight;
                yR = yR + (decodedR - yR) * midSideWeight;
            }

            if (writeOutput)
            {
                const double g = gainStart + (gainEnd - gainStart) * q;
                left[i] = (float) (engageWeight == 1.0 ? yL * g : xL + (yL * g - xL) * engageWeight);
                right[i] = (float) (engageWeight == 1.0 ? yR * g : x[Right] + (yR * g - x[Right]) * engageWeight);
            }
        }
        else if (writeOutput)
        {
            const double g = gainStart + (gainEnd - gainStart) * q;
            left[i] = (float) (engageWeight == 1.0 ? y[Left] * g : xL + (y[Left] * g - xL) * engageWeight);
        }
    }

    lanes.store (channelStates.data());
}

double EqEngine::smootherTarget (Smoother which) const noexcept
{
    return smootherTargets[(std::size_t) which];
}

void EqEngine::prepareShelfDesigns() noexcept
{
    // By the very expressions the smoothers' path takes: the logarithm of the
    // table frequency (the smoother's target, where it comes to rest), then its exp.
    const std::array<double, 8>* tables[2] = { &kLowShelfHz, &kHighShelfHz };
    for (std::size_t shelf = 0; shelf < 2; ++shelf)
        for (std::size_t i = 0; i < (std::size_t) kNumFrequencyChoices; ++i)
        {
            ShelfFrequency& f = selectableFrequencies[shelf][i];
            f.logHz = portable::log ((*tables[shelf])[i]);
            f.hz = portable::exp (f.logHz);
            f.terms = shelvingFrequencyTerms (f.hz, shelf == 0 ? ShelvingKind::Low : ShelvingKind::High, sampleRate);
            f.valid = true;
        }

    // Designed for the previous rate.
    frequencyMemos = {};
    sectionMemos = {};
}

EqEngine::ShelfSections EqEngine::designShelfSections() noexcept
{
    // The designs are pure functions of their inputs: a section whose
    // frequency and level are those of its last design, or of the section
    // just designed, is that design again. So a moving level costs one design,
    // and a still one none. The parts of a design that depend on the frequency
    // alone come from the preparation (a frequency at rest) or are computed
    // once per chunk for both sections of the shelf (a gliding one); the gain
    // factor is kept per section while its level holds.
    auto frequency = [this] (std::size_t shelf, double logFrequency, int32_t index) -> const ShelfFrequency&
    {
        const ShelfFrequency& selected = selectableFrequencies[shelf][(std::size_t) index];
        if (sameBits (selected.logHz, logFrequency))
            return selected;

        ShelfFrequency& memo = frequencyMemos[shelf];
        if (! memo.valid || ! sameBits (memo.logHz, logFrequency))
        {
            memo.logHz = logFrequency;
            memo.hz = portable::exp (logFrequency);
            memo.terms = shelvingFrequencyTerms (memo.hz, shelf == 0 ? ShelvingKind::Low : ShelvingKind::High, sampleRate);
            memo.valid = true;
        }
        return memo;
    };

    const ShelfFrequency& low = frequency (0, smoothers[LowFrequency].stage2, lowFreqIndex);
    const ShelfFrequency& high = frequency (1, smoothers[HighFrequency].stage2, highFreqIndex);

    ShelfSections s;
    auto design = [&] (ShelfSection which, const ShelfFrequency& f, Smoother level, ShelvingKind kind)
    {
        SectionMemo& memo = sectionMemos[(std::size_t) which];
        const double levelDb = smoothers[level].stage2;
        if (! memo.valid || ! sameBits (memo.frequencyHz, f.hz) || ! sameBits (memo.levelDb, levelDb))
        {
            const SectionMemo& pair = sectionMemos[(std::size_t) (which & ~1)]; // the L/M section of the same shelf
            const bool sameAsPair = which != (which & ~1) && sameBits (pair.frequencyHz, f.hz) && sameBits (pair.levelDb, levelDb);
            if (sameAsPair)
            {
                memo = { f.hz, levelDb, pair.section, true };
            }
            else
            {
                GainFactorMemo& gain = gainFactorMemos[(std::size_t) which];
                if (! gain.valid || ! sameBits (gain.levelDb, levelDb))
                    gain = { levelDb, shelvingGainFactor (levelDb, kind), true };
                memo = { f.hz, levelDb, designShelving (f.terms, levelDb, gain.gainFactor, kind, sampleRate), true };
            }
        }
        s[(std::size_t) which] = memo.section;
    };

    design (LowShelfLM, low, LowLevelL, ShelvingKind::Low);
    design (LowShelfRS, low, LowLevelR, ShelvingKind::Low);
    design (HighShelfLM, high, HighLevelL, ShelvingKind::High);
    design (HighShelfRS, high, HighLevelR, ShelvingKind::High);
    return s;
}

int32_t EqEngine::glideLength (double seconds) const noexcept
{
    // Rounded half away from zero; limited so that no rate can overflow it.
    const double samples = std::round (seconds * sampleRate);
    return (int32_t) std::clamp (samples, 1.0, double (std::numeric_limits<int32_t>::max()));
}

double EqEngine::smootherCoefficient (int length) noexcept
{
    const auto m = (std::size_t) length;
    if (smootherCoefficientRates[m] != sampleRate)
    {
        smootherCoefficients[m] = 1.0 - portable::exp (-length / (kSmootherTimeConstantSeconds * sampleRate));
        smootherCoefficientRates[m] = sampleRate;
    }
    return smootherCoefficients[m];
}

double EqEngine::outputGain (double decibels) noexcept
{
    if (! gainCached || decibels != cachedGainDecibels)
    {
        cachedGain = decibelsToGain (decibels);
        cachedGainDecibels = decibels;
        gainCached = true;
    }
    return cachedGain;
}

double EqEngine::rampRate (double seconds) const noexcept
{
    const double samples = seconds * sampleRate;
    return samples > 0.0 ? 1.0 / samples : 1.0;
}
