#pragma once

#include "ChannelState.h"
#include "EqSettings.h"
#include "FilterCoefficients.h"
#include "FilterDesign.h"
#include "FrequencyTables.h"
#include "LaneKernels.h"
#include "Smoothing.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The equalizer's processing engine. Processes float blocks in place, in
// chunks of 16 samples, with double-precision filters in direct form I.
// A stereo block runs through four paths at once (left, right, mid, side),
// so that the M/S and engage switches crossfade between running filters.
// process() never allocates, locks or throws.
//
// The per-sample loop runs in SIMD lanes, one lane per path, on the fastest
// instruction set the CPU has (chosen at construction); every target gives the
// scalar reference loop's output bit for bit.
class EqEngine
{
public:
    EqEngine() noexcept;

    enum Smoother : int
    {
        LowFrequency, // natural logarithm of the low-shelf frequency
        HighFrequency, // natural logarithm of the high-shelf frequency
        LowLevelL,
        LowLevelR,
        HighLevelL,
        HighLevelR,
        OutputLevel,
        NumSmoothers
    };

    enum Ramp : int
    {
        LowCutMix,
        HighCutMix,
        MidSideMix,
        EngageMix,
        NumRamps
    };

    enum ShelfSection : int
    {
        LowShelfLM,
        LowShelfRS,
        HighShelfLM,
        HighShelfRS,
        NumShelfSections
    };

    enum Path : int
    {
        Left,
        Right,
        Mid,
        Side,
        NumPaths
    };

    static constexpr int kChunkSize = 16;

    // Designs the cut filters for the rate (a rate not above 1000 Hz, above 1e150 Hz
    // or not finite means 48 kHz), then resets. Not for the audio thread.
    void prepare (double newSampleRate) noexcept;

    // Clears the filter memories; the next block starts at its own settings.
    void reset() noexcept;

    // Processes numSamples of the first numChannels (at most 2) channels in place.
    void process (float* const* channels, int numChannels, int numSamples, const EqSettings& settings) noexcept;

    // Runs the per-sample loop on the given target from now on; false (and no
    // change) when this CPU lacks it. For tests and benchmarks, not for the
    // audio thread.
    bool useLaneTarget (LaneTarget target) noexcept;
    LaneTarget getLaneTarget() const noexcept { return laneTarget; }

    double getSampleRate() const noexcept { return sampleRate; }
    const CutTable& getLowCutTable() const noexcept { return lowCutTable; }
    const CutTable& getHighCutTable() const noexcept { return highCutTable; }
    const CascadeSmoother& getSmoother (Smoother which) const noexcept { return smoothers[(std::size_t) which]; }
    const LinearRamp& getRamp (Ramp which) const noexcept { return ramps[(std::size_t) which]; }
    const CoefficientCrossfade& getLowCutFade() const noexcept { return lowCutFade; }
    const CoefficientCrossfade& getHighCutFade() const noexcept { return highCutFade; }
    const FirstOrderCoefficients& getShelfSection (ShelfSection which) const noexcept { return shelfSections[(std::size_t) which]; }
    const ChannelState& getChannelState (Path which) const noexcept { return channelStates[(std::size_t) which]; }
    bool isSnapPending() const noexcept { return snapPending; }

private:
    using ShelfSections = std::array<FirstOrderCoefficients, NumShelfSections>;

    struct ChunkRamps
    {
        std::array<double, NumRamps> start, end;
    };

    void takeSettings (const EqSettings& settings) noexcept;
    void setRampTargets() noexcept;
    void snapToTargets() noexcept;
    void selectCutFilters() noexcept;
    bool isSettled() const noexcept;
    void runSettled (float* const* channels, int numChannels, int offset, int length) noexcept;
    void processChunk (float* const* channels, int numChannels, int offset, int length) noexcept;

    void runLanes (float* left, float* right, int length, const ShelfSections& next, const ChunkRamps& chunkRamps,
                   double gainStart, double gainEnd, bool writeOutput) noexcept;
    // Returns whether the weight holds still over the chunk.
    bool fillWeights (double* weights, Ramp which, const ChunkRamps& chunkRamps, const double* q, int length) noexcept;

    template <int NumLanes>
    void runChunk (float* left, float* right, int length, const ShelfSections& next, const ChunkRamps& chunkRamps,
                   double gainStart, double gainEnd, bool writeOutput) noexcept;

    double smootherTarget (Smoother which) const noexcept;
    ShelfSections designShelfSections() noexcept;
    void prepareShelfDesigns() noexcept;
    int32_t glideLength (double seconds) const noexcept;
    double smootherCoefficient (int length) noexcept;
    double outputGain (double decibels) noexcept;
    double rampRate (double seconds) const noexcept;

    double sampleRate = 48000.0;
    CutTable lowCutTable {};
    CutTable highCutTable {};

    // Settings of the current block, limited to their ranges.
    int32_t lowCutIndex = 0, lowFreqIndex = 0, highFreqIndex = 0, highCutIndex = 0;
    double lowLevelL = 0.0, lowLevelR = 0.0, highLevelL = 0.0, highLevelR = 0.0;
    bool midSideTarget = false;
    bool engagedTarget = true;
    double outputLevel = 0.0;

    std::array<CascadeSmoother, NumSmoothers> smoothers {};
    std::array<LinearRamp, NumRamps> ramps {};
    CoefficientCrossfade lowCutFade;
    CoefficientCrossfade highCutFade;
    ShelfSections shelfSections {};
    std::array<ChannelState, NumPaths> channelStates {}; // left/right pair, then mid/side pair
    bool snapPending = true;

    // Values that only change with a setting, kept so that held settings cost
    // no transcendental function per chunk; each is computed by the very
    // expression it replaces.
    int32_t lowFreqLogIndex = -1, highFreqLogIndex = -1;
    double lowFreqLog = 0.0, highFreqLog = 0.0;
    std::array<double, NumSmoothers> smootherTargets {};
    std::array<double, kChunkSize + 1> smootherCoefficients {};
    std::array<double, kChunkSize + 1> smootherCoefficientRates {}; // 0: not computed yet
    std::array<double, NumRamps> rampRates {};
    double rampRatesSampleRate = 0.0; // 0: not computed yet
    double cachedGainDecibels = 0.0, cachedGain = 1.0;
    bool gainCached = false;

    // A shelf frequency as the designs take it: exp of the smoothed logarithm
    // and the terms of that frequency at the current rate.
    struct ShelfFrequency
    {
        double logHz = 0.0, hz = 0.0;
        ShelvingFrequencyTerms terms;
        bool valid = false;
    };
    struct SectionMemo
    {
        double frequencyHz = 0.0, levelDb = 0.0;
        FirstOrderCoefficients section;
        bool valid = false;
    };
    struct GainFactorMemo
    {
        double levelDb = 0.0, gainFactor = 1.0;
        bool valid = false;
    };
    // Every selectable frequency of the low shelf [0] and the high shelf [1],
    // computed per preparation: a frequency at rest on its selection costs no
    // transcendental function at all.
    std::array<std::array<ShelfFrequency, kNumFrequencyChoices>, 2> selectableFrequencies {};
    std::array<ShelfFrequency, 2> frequencyMemos {}; // the two frequency smoothers while they glide
    std::array<SectionMemo, NumShelfSections> sectionMemos {};
    std::array<GainFactorMemo, NumShelfSections> gainFactorMemos {};

    // The lane kernels in use (null: the reference loop) and their chunk. The
    // job keeps the parts that held still in the previous chunk, with the
    // values (compared bit for bit) they were built from.
    LaneTarget laneTarget = LaneTarget::Reference;
    const LaneKernels* kernels = nullptr;
    ChunkJob laneJob;
    std::array<CutLanes, kChunkSize> lowCutLanes {};
    std::array<CutLanes, kChunkSize> highCutLanes {};

    struct HeldValue
    {
        double value = 0.0;
        bool valid = false;
    };

    struct LaneJobSources
    {
        ShelfSections shelvesFrom {}, shelvesTo {};
        bool shelvesValid = false;
        BiquadCoefficients lowCut, highCut;
        bool cutsValid = false;
        std::array<HeldValue, NumRamps> weights {};
        HeldValue gain;
    };
    LaneJobSources laneSources;

    // What a settled engine's job follows from: the targets it rests on and
    // the selected cuts (at a given rate and target). While the engine is
    // settled on the same values as when the job was last built for a settled
    // run, that job holds as it is; anything else rebuilds it.
    struct SettledValues
    {
        std::array<double, NumSmoothers> smootherTargets;
        std::array<double, NumRamps> rampValues;
        double lowCutIndex, highCutIndex;
    };
    SettledValues settledValues() const noexcept;
    SettledValues settledJobValues {};
    bool settledJobReady = false;
};
