#pragma once

// The way from the host's buffers to TalvoProcessor, in our own hands: after the
// set-up calls it allocates nothing and takes no lock, for any block. It does what the
// framework's process() would do with the buses (the same channels copied, cleared and
// written back, so block-aligned material sounds bit for bit the same), but hands each
// piece to the processor in place on the host's memory, and puts the host's parameter
// points into HostParameterInput at their sample: the block is processed in pieces
// that end where a parameter changes.
//
// What is left of the framework on this path, and why:
// - its process() once per block with an empty block (no samples, no buses, no queues),
//   which it takes as a parameter flush: it keeps the host's process context (its
//   controller must know whether the host plays: a stopped host's values are written
//   back into the processor from the controller) and hands the host the parameter
//   changes it gathered off the message thread (outputParameterChanges). Both states
//   are private to the framework; nothing else reaches them. It neither allocates nor
//   locks (tests/hostile/HostileRealtimeTest.cpp).
// - AudioProcessor::setNonRealtime (a flag) and isSuspended (a flag read), which the
//   framework's process() did around the processor.
// - the parameters' own value and range arithmetic (getValue, setValue,
//   convertFrom0to1: atomics and plain arithmetic), through HostParameterInput.
// - inside TalvoProcessor::processPiece, juce::AudioBuffer's referring constructor and
//   ScopedNoDenormals.

#include "Guards.h"
#include "QueuePoints.h"

#include <array>
#include <vector>

namespace talvo::vst3
{
class AudioPath
{
public:
    AudioPath (TalvoProcessor* processor, Vst::IAudioProcessor* framework);

    bool isUsable() const noexcept { return processor != nullptr && framework != nullptr; }

    // Set-up calls only, while process() is held off. The host's bus switches as the
    // framework took them; prepare reads the processor's buses and sizes the scratch
    // for pieces of up to maxPiece samples.
    void setHostActive (Vst::BusDirection direction, int32 busIndex, bool state);
    void prepare (int32 maxPiece);

    // Audio thread: a checked block of 32-bit samples (see GuardedComponent).
    tresult process (Vst::ProcessData& data) noexcept;

    // Where a change that comes less than this after the start of the current piece
    // takes effect; see process().
    static constexpr int32 kShortestPiece = EqEngine::kChunkSize;
    static constexpr int kMaxChannels = 8;

private:
    struct Bus
    {
        bool clientActive = false, hostActive = false;
        int32 size = 0; // channels of the bus's layout
    };

    // What one block's buses allow, worked out once per block.
    struct BlockBuses
    {
        bool inputsValid = false, outputsValid = false;
        bool readInput = false, writeOutput = false, direct = false;
        int32 validOutputs = 0;
    };

    BlockBuses inspect (const Vst::ProcessData& data) const noexcept;
    void runRange (const Vst::ProcessData&, const BlockBuses&, int32 from, int32 to) noexcept;
    void runPiece (const Vst::ProcessData&, const BlockBuses&, int32 start, int32 length) noexcept;
    void apply (const QueuePoints::Point&) noexcept;
    bool changes (const QueuePoints::Point&) const noexcept;
    float rawOf (int index, float normalised) const noexcept;
    void takeValuesInForce() noexcept;
    void matchRawValues() noexcept;

    TalvoProcessor* processor;
    Vst::IAudioProcessor* framework;
    QueuePoints points;
    std::array<juce::RangedAudioParameter*, HostParameterInput::size> parameters {};
    std::array<std::atomic<float>*, HostParameterInput::size> rawValues {};

    Bus input, output;
    int32 channels = 0, pieceLength = 1;
    std::vector<float> scratch;

    // Within a block: the raw value in force per parameter, and the changes waiting for
    // the current piece to be long enough.
    TalvoProcessor::PlainValues rawInForce {};
    std::array<float, HostParameterInput::size> waiting {};
    std::array<bool, HostParameterInput::size> isWaiting {};
    bool anyWaiting = false;
};
} // namespace talvo::vst3
