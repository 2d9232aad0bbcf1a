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

    const auto parameter = [this] (const char* id, auto*& out) {
        out = dynamic_cast<std::remove_reference_t<decltype (*out)>*> (apvts.getParameter (id));
        jassert (out != nullptr);
    };
    parameter (ParamIds::lowCut, lowCutParam);
    parameter (ParamIds::lowFreq, lowFreqParam);
    parameter (ParamIds::highFreq, highFreqParam);
    parameter (ParamIds::highCut, highCutParam);
    parameter (ParamIds::lowL, lowLParam);
    parameter (ParamIds::lowR, lowRParam);
    parameter (ParamIds::highL, highLParam);
    parameter (ParamIds::highR, highRParam);
    parameter (ParamIds::link, linkParam);
    parameter (ParamIds::ms, msParam);
    parameter (ParamIds::output, outputParam);
    parameter (ParamIds::bypass, bypassParam);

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
    return wrapperType == wrapperType_LV2 ? nullptr : bypassParam;
}

EqSettings TalvoProcessor::readSnapshot (int channels) const
{
    // The parameters' own values, not the tree's raw values (see the header). LINK first
    // (sequentially consistent atomics): it goes off after the levels are copied right;
    // seeing it off means seeing the copies.
    PlainValues v {};
    v[8] = linkParam->get() ? 1.0f : 0.0f;
    v[0] = (float) lowCutParam->getIndex();
    v[1] = (float) lowFreqParam->getIndex();
    v[2] = lowLParam->get();
    v[3] = lowRParam->get();
    v[4] = highLParam->get();
    v[5] = highRParam->get();
    v[6] = (float) highFreqParam->getIndex();
    v[7] = (float) highCutParam->getIndex();
    v[9] = msParam->get() ? 1.0f : 0.0f;
    v[10] = outputParam->get();
    v[11] = bypassParam->get() ? 1.0f : 0.0f;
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
    // (HostParameterInput): the state holds the parameters' values the sound is made from.
    for (auto child : state)
        if (auto* parameter = apvts.getParameter (child.getProperty ("id").toString()))
            child.setProperty ("value", parameter->convertFrom0to1 (parameter->getValue()), nullptr);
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
