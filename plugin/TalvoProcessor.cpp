#include "TalvoProcessor.h"

#include "Parameters.h"
#include "StateSanitiser.h"
#include "TalvoEditor.h"

#include <cmath>

namespace
{
    // Nearest integer with ties to even (std::nearbyint in the default rounding mode),
    // limited to 0..7; a non-finite raw value falls back to index 0.
    thread_local TalvoProcessor* lastCreated = nullptr;

    int32_t toIndex (float raw)
    {
        if (! std::isfinite (raw))
            return 0;
        const float limited = juce::jlimit (0.0f, 7.0f, raw);
        return (int32_t) std::nearbyint (limited);
    }
}

TalvoProcessor::TalvoProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "TALVOESSAI", createParameterLayout())
{
    monoInput.store (false);

    lowCutRaw = apvts.getRawParameterValue (ParamIds::lowCut);
    lowFreqRaw = apvts.getRawParameterValue (ParamIds::lowFreq);
    highFreqRaw = apvts.getRawParameterValue (ParamIds::highFreq);
    highCutRaw = apvts.getRawParameterValue (ParamIds::highCut);
    lowLRaw = apvts.getRawParameterValue (ParamIds::lowL);
    lowRRaw = apvts.getRawParameterValue (ParamIds::lowR);
    highLRaw = apvts.getRawParameterValue (ParamIds::highL);
    highRRaw = apvts.getRawParameterValue (ParamIds::highR);
    linkRaw = apvts.getRawParameterValue (ParamIds::link);
    msRaw = apvts.getRawParameterValue (ParamIds::ms);
    outputRaw = apvts.getRawParameterValue (ParamIds::output);
    bypassRaw = apvts.getRawParameterValue (ParamIds::bypass);
    bypassParameter = apvts.getParameter (ParamIds::bypass);

    // Ready for 48 kHz, so a block arriving before any preparation is still handled.
    engine.prepare (48000.0);
    lastCreated = this;
}

TalvoProcessor::~TalvoProcessor()
{
    if (lastCreated == this)
        lastCreated = nullptr;
}

TalvoProcessor* TalvoProcessor::lastCreatedOnThisThread() noexcept
{
    return lastCreated;
}

void TalvoProcessor::processPiece (float* const* channels, int numChannels, int numSamples, bool hostBypassed) noexcept
{
    if (channels == nullptr || numChannels < 1 || numSamples < 1)
        return;
    // Refers to the host's memory: no copy, and no allocation up to 32 channels.
    juce::AudioBuffer<float> buffer (channels, numChannels, numSamples);
    runBlock (buffer, hostBypassed);
}

void TalvoProcessor::processPiece (float* const* channels, int numChannels, int numSamples, bool hostBypassed,
                                   const PlainValues& values) noexcept
{
    if (channels == nullptr || numChannels < 1 || numSamples < 1)
        return;
    juce::AudioBuffer<float> buffer (channels, numChannels, numSamples);
    runBlock (buffer, hostBypassed, &values);
}

void TalvoProcessor::prepareToPlay (double sampleRate, int)
{
    engine.prepare (sampleRate);
    setLatencySamples (0);
    monoInput.exchange (getTotalNumInputChannels() < 2);

    // An LV2 host learns parameter values only from what the plug-in reports, and the
    // LV2 client reports only changes: without this the host's controls and automation
    // lanes would start at 0 instead of the defaults. The client prepares once, when
    // the host instantiates, so every value goes out with the first block.
    if (wrapperType == wrapperType_LV2)
        for (auto* parameter : getParameters())
            parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

void TalvoProcessor::reset()
{
    engine.reset();
}

bool TalvoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainInputChannelSet();
    const auto out = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainOutputChannelSet();

    if (in != out)
        return false;
    return in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
}

void TalvoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    runBlock (buffer, false);
}

void TalvoProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    runBlock (buffer, true);
}

juce::AudioProcessorParameter* TalvoProcessor::getBypassParameter() const
{
    // An LV2 host bypasses through its own "enabled" port, and the LV2 client writes that
    // port's value into the bypass parameter before every block: ENGAGE, its automation
    // and a restored "off" would be switched back on each time. Without a bypass
    // parameter the client calls processBlockBypassed instead, which fades to the dry
    // signal exactly as ENGAGE off does, and "bypass" stays an ordinary parameter.
    return wrapperType == wrapperType_LV2 ? nullptr : bypassParameter;
}

EqSettings TalvoProcessor::readSnapshot (int channels) const
{
    PlainValues v {};
    // First, with acquire: LINK goes off after the levels are copied right; seeing it off means seeing the copies.
    v[8] = linkRaw->load (std::memory_order_acquire);
    v[0] = lowCutRaw->load (std::memory_order_relaxed);
    v[1] = lowFreqRaw->load (std::memory_order_relaxed);
    v[2] = lowLRaw->load (std::memory_order_relaxed);
    v[3] = lowRRaw->load (std::memory_order_relaxed);
    v[4] = highLRaw->load (std::memory_order_relaxed);
    v[5] = highRRaw->load (std::memory_order_relaxed);
    v[6] = highFreqRaw->load (std::memory_order_relaxed);
    v[7] = highCutRaw->load (std::memory_order_relaxed);
    v[9] = msRaw->load (std::memory_order_relaxed);
    v[10] = outputRaw->load (std::memory_order_relaxed);
    v[11] = bypassRaw->load (std::memory_order_relaxed);
    return snapshotOf (v, channels);
}

EqSettings TalvoProcessor::snapshotOf (const PlainValues& v, int channels)
{
    static_assert (ParamIds::all[0] == ParamIds::lowCut && ParamIds::all[1] == ParamIds::lowFreq
                   && ParamIds::all[2] == ParamIds::lowL && ParamIds::all[3] == ParamIds::lowR
                   && ParamIds::all[4] == ParamIds::highL && ParamIds::all[5] == ParamIds::highR
                   && ParamIds::all[6] == ParamIds::highFreq && ParamIds::all[7] == ParamIds::highCut
                   && ParamIds::all[8] == ParamIds::link && ParamIds::all[9] == ParamIds::ms
                   && ParamIds::all[10] == ParamIds::output && ParamIds::all[11] == ParamIds::bypass);
    const bool linked = v[8] > 0.5f;

    EqSettings s;
    s.lowCutIndex = toIndex (v[0]);
    s.lowFreqIndex = toIndex (v[1]);
    s.highFreqIndex = toIndex (v[6]);
    s.highCutIndex = toIndex (v[7]);

    s.lowLevelL = v[2];
    s.lowLevelR = linked ? s.lowLevelL : (double) v[3];
    s.highLevelL = v[4];
    s.highLevelR = linked ? s.highLevelL : (double) v[5];

    s.midSide = channels == 2 && v[9] > 0.5f;
    s.outputLevel = v[10];
    s.engaged = v[11] < 0.5f;
    return s;
}

void TalvoProcessor::runBlock (juce::AudioBuffer<float>& buffer, bool hostBypassed, const PlainValues* values)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int inputChannels = getTotalNumInputChannels();
    for (int ch = inputChannels; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);

    const int channels = juce::jmin (inputChannels, 2, buffer.getNumChannels());
    if (channels < 1 || numSamples < 1)
        return;

    auto settings = values != nullptr ? snapshotOf (*values, channels) : readSnapshot (channels);
    settings.engaged = settings.engaged && ! hostBypassed;

    engine.process (buffer.getArrayOfWritePointers(), channels, numSamples, settings);
}

juce::AudioProcessorEditor* TalvoProcessor::createEditor()
{
    return new TalvoEditor (*this);
}

void TalvoProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    state.setProperty ("version", 1, nullptr);
    // A value a host set on the audio thread may not have reached the tree yet
    // (HostParameterInput): the state holds the raw values the sound is made from.
    for (auto child : state)
        if (auto* raw = apvts.getRawParameterValue (child.getProperty ("id").toString()))
            child.setProperty ("value", raw->load (std::memory_order_relaxed), nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TalvoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto& outcome = stateRestoreOutcomeOnThisThread();
    ++outcome.calls;
    outcome.taken = false;
    if (auto restored = readStateTree (data, sizeInBytes, apvts); restored.isValid())
    {
        apvts.replaceState (restored);
        outcome.taken = true;
    }
}

TalvoProcessor::StateRestoreOutcome& TalvoProcessor::stateRestoreOutcomeOnThisThread() noexcept
{
    thread_local StateRestoreOutcome outcome;
    return outcome;
}

// The plug-in creation hook of the VST3 wrapper.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TalvoProcessor();
}
