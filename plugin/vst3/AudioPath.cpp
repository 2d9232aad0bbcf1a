#include "AudioPath.h"

#include "Parameters.h"

#include <algorithm>

namespace talvo::vst3
{
namespace
{
// The framework's count of the buses a host really handed over: up to the first that
// claims channels but has no channel array.
int32 countValidBuses (const Vst::AudioBusBuffers* buses, int32 count) noexcept
{
    int32 i = 0;
    while (i < count && ! (buses[i].channelBuffers32 == nullptr && buses[i].numChannels > 0))
        ++i;
    return i;
}

// The framework's test of the host's buses against the one bus it expects: a bus the
// host switched on must come with all its channels, one it switched off may be missing.
bool busesMatch (const Vst::AudioBusBuffers* buses, int32 valid, bool hostActive, int32 size) noexcept
{
    if (valid > 1)
        return false;
    if (! hostActive)
        return true;
    if (valid == 0 || buses[0].numChannels != size)
        return false;
    for (int32 c = 0; c < size; ++c)
        if (buses[0].channelBuffers32[c] == nullptr)
            return false;
    return true;
}

void copyOrKeep (float* to, const float* from, int32 length) noexcept
{
    if (to != from)
        std::copy_n (from, length, to);
}
} // namespace

AudioPath::AudioPath (TalvoProcessor* p, Vst::IAudioProcessor* f)
    : processor (p), framework (f), points (publishedParameterIds())
{
    if (processor != nullptr)
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            parameters[i] = processor->apvts.getParameter (ParamIds::all[i]);
            rawValues[i] = processor->apvts.getRawParameterValue (ParamIds::all[i]);
            rawInForce[i] = rawOf ((int) i, parameters[i]->getValue());
        }
}

void AudioPath::setHostActive (Vst::BusDirection direction, int32 busIndex, bool state)
{
    if (busIndex == 0)
        (direction == Vst::kInput ? input : output).hostActive = state;
}

void AudioPath::prepare (int32 maxPiece)
{
    const auto read = [this] (bool isInput, Bus& bus)
    {
        const auto* b = processor->getBus (isInput, 0);
        bus.clientActive = b != nullptr && b->isEnabled();
        bus.size = b != nullptr ? b->getLastEnabledLayout().size() : 0;
    };
    read (true, input);
    read (false, output);
    channels = std::max (input.clientActive ? input.size : 0, output.clientActive ? output.size : 0);
    pieceLength = std::max<int32> (maxPiece, 1);
    scratch.assign ((size_t) (std::min (channels, kMaxChannels) * pieceLength), 0.0f);
}

AudioPath::BlockBuses AudioPath::inspect (const Vst::ProcessData& data) const noexcept
{
    BlockBuses b;
    const int32 validInputs = countValidBuses (data.inputs, data.numInputs);
    b.validOutputs = countValidBuses (data.outputs, data.numOutputs);
    b.inputsValid = busesMatch (data.inputs, validInputs, input.hostActive, input.size);
    b.outputsValid = busesMatch (data.outputs, b.validOutputs, output.hostActive, output.size);
    b.readInput = b.inputsValid && input.hostActive && input.clientActive && validInputs > 0;
    b.writeOutput = b.outputsValid && output.hostActive && b.validOutputs > 0;

    // The processor may work in the host's outputs unless a channel there is another
    // channel's input or output: the framework's copy in between would keep them apart.
    b.direct = b.writeOutput && output.clientActive && output.size == channels;
    for (int32 j = 0; b.direct && j < channels; ++j)
        for (int32 k = 0; k < channels; ++k)
            if (k != j && (data.outputs[0].channelBuffers32[j] == data.outputs[0].channelBuffers32[k]
                           || (b.readInput && data.outputs[0].channelBuffers32[j] == data.inputs[0].channelBuffers32[k])))
                b.direct = false;
    return b;
}

// The raw values made to match their parameters again at the block's end. The engine is
// handed the values in force itself, because the parameter tree's adapter, told of a
// value on the message thread while the host sets the next one here, can store the
// plain form of the older one into the raw value, which the editor polls.
void AudioPath::matchRawValues() noexcept
{
    for (size_t i = 0; i < rawValues.size(); ++i)
        if (rawValues[i]->load (std::memory_order_relaxed) != rawInForce[i])
            if (const float plain = rawOf ((int) i, parameters[i]->getValue()); rawValues[i]->load (std::memory_order_relaxed) != plain)
                rawValues[i]->store (plain, std::memory_order_relaxed);
}

// The values in force at the block's start: the raw values, which change when the
// editor sets a parameter, taken from their parameter when they moved (the parameter
// holds the value the raw value should have; comparing first keeps the block cheap).
void AudioPath::takeValuesInForce() noexcept
{
    // LINK first: it goes off after the levels are copied right (the editor), and seeing
    // it off must mean seeing the copies.
    constexpr size_t link = 8;
    static_assert (ParamIds::all[link] == ParamIds::link);
    const auto take = [this] (size_t i, std::memory_order order)
    {
        if (rawValues[i]->load (order) != rawInForce[i])
            rawInForce[i] = rawOf ((int) i, parameters[i]->getValue());
    };
    take (link, std::memory_order_acquire);
    for (size_t i = 0; i < rawValues.size(); ++i)
        if (i != link)
            take (i, std::memory_order_relaxed);
}

void AudioPath::runPiece (const Vst::ProcessData& data, const BlockBuses& b, int32 start, int32 length) noexcept
{
    std::array<float*, kMaxChannels> work {};
    for (int32 c = 0; c < channels; ++c)
        work[(size_t) c] = b.direct ? data.outputs[0].channelBuffers32[c] + start : scratch.data() + c * pieceLength;

    // Channels past the input's are cleared by the processor.
    const int32 inputChannels = input.clientActive ? input.size : 0;
    for (int32 c = 0; c < channels; ++c)
    {
        if (b.readInput && c < inputChannels)
            copyOrKeep (work[(size_t) c], data.inputs[0].channelBuffers32[c] + start, length);
        else if (! b.inputsValid || c < inputChannels)
            std::fill_n (work[(size_t) c], length, 0.0f);
    }

    if (processor->isSuspended())
        for (int32 c = 0; c < channels; ++c)
            std::fill_n (work[(size_t) c], length, 0.0f);
    else
        processor->processPiece (work.data(), channels, length, false, rawInForce);

    if (b.writeOutput)
    {
        for (int32 j = 0; j < output.size; ++j)
        {
            float* to = data.outputs[0].channelBuffers32[j] + start;
            if (output.clientActive && j < channels)
                copyOrKeep (to, work[(size_t) j], length);
            else
                std::fill_n (to, length, 0.0f);
        }
    }
    else if (! b.outputsValid)
    {
        for (int32 bus = 0; bus < b.validOutputs; ++bus)
            for (int32 c = 0; c < data.outputs[bus].numChannels; ++c)
                if (float* to = data.outputs[bus].channelBuffers32[c])
                    std::fill_n (to + start, length, 0.0f);
    }
}

void AudioPath::runRange (const Vst::ProcessData& data, const BlockBuses& b, int32 from, int32 to) noexcept
{
    for (int32 start = from; start < to;)
    {
        const int32 length = std::min (pieceLength, to - start);
        runPiece (data, b, start, length);
        start += length;
    }
}

float AudioPath::rawOf (int index, float normalised) const noexcept
{
    return parameters[(size_t) index]->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised));
}

bool AudioPath::changes (const QueuePoints::Point& p) const noexcept
{
    return rawOf (p.index, p.value) != rawInForce[(size_t) p.index];
}

void AudioPath::apply (const QueuePoints::Point& p) noexcept
{
    processor->hostParameters().set (p.index, p.value);
    rawInForce[(size_t) p.index] = rawOf (p.index, p.value);
}

// The block is cut where a parameter changes, so each change takes effect at its
// sample. Changes closer together than the engine's 16-sample chunk are gathered:
// the block's first change cuts wherever it is, but a piece that began with a change
// ends at the next one only once it is at least kShortestPiece long. A change that
// comes sooner waits for that point (or for the block's end, when that is nearer) and
// is applied there, the latest value of each parameter winning. So a change never
// takes effect early, changes at least 16 samples apart each land on their sample, and
// a point on every sample costs a piece every 16 samples. Points that leave a
// parameter's value as it is cut nothing.
tresult AudioPath::process (Vst::ProcessData& data) noexcept
{
    processor->setNonRealtime (data.processMode == Vst::kOffline);

    // The framework takes an empty block as a parameter flush: it keeps the process
    // context and writes out its own changes, and touches neither audio nor our queues.
    // The buses stay named for a host whose own quirk the framework checks there.
    Vst::ProcessData flush = data;
    flush.numSamples = 0;
    flush.numInputs = flush.numOutputs = 0;
    flush.inputParameterChanges = nullptr;
    flush.inputEvents = nullptr;
    flush.outputEvents = nullptr;
    if (const auto r = framework->process (flush); r != kResultOk)
        return r;

    const int32 n = data.numSamples;
    if (channels > kMaxChannels)
        return kResultFalse;
    const auto buses = inspect (data);

    takeValuesInForce();
    isWaiting = {};
    anyWaiting = false;

    int32 pieceStart = 0;
    bool pieceBeganWithChange = false;
    const auto applyWaiting = [&]
    {
        for (int i = 0; i < HostParameterInput::size; ++i)
            if (isWaiting[(size_t) i])
                apply ({ 0, i, waiting[(size_t) i] });
        isWaiting = {};
        anyWaiting = false;
    };
    // The waiting changes at the earliest start they may have; nothing is cut when they
    // all came back to the values in force.
    const auto settleWaiting = [&]
    {
        bool any = false;
        for (int i = 0; i < HostParameterInput::size; ++i)
            any = any || (isWaiting[(size_t) i] && changes ({ 0, i, waiting[(size_t) i] }));
        if (any)
        {
            runRange (data, buses, pieceStart, pieceStart + kShortestPiece);
            pieceStart += kShortestPiece;
            applyWaiting();
        }
        isWaiting = {};
        anyWaiting = false;
    };

    points.start (data.inputParameterChanges, n);
    QueuePoints::Point p;
    while (points.next (p))
    {
        if (anyWaiting && p.offset >= pieceStart + kShortestPiece)
            settleWaiting();

        if (! pieceBeganWithChange || p.offset == pieceStart || p.offset >= pieceStart + kShortestPiece)
        {
            if (! changes (p))
                continue;
            runRange (data, buses, pieceStart, p.offset);
            pieceStart = p.offset;
            pieceBeganWithChange = true;
            apply (p);
        }
        else
        {
            waiting[(size_t) p.index] = p.value;
            isWaiting[(size_t) p.index] = true;
            anyWaiting = true;
        }
    }
    if (anyWaiting && pieceStart + kShortestPiece < n)
        settleWaiting();
    runRange (data, buses, pieceStart, n);
    if (anyWaiting)
        applyWaiting(); // in force from the next block's start
    matchRawValues();
    return kResultOk;
}
} // namespace talvo::vst3
