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
    // First (the parameters' values are sequentially consistent atomics): LINK goes off
    // after the levels are copied right; seeing it off means seeing the copies.
    const bool linked = linkParam->get();

    EqSettings s;
    s.lowCutIndex = toIndex ((float) lowCutParam->getIndex());
    s.lowFreqIndex = toIndex ((float) lowFreqParam->getIndex());
    s.highFreqIndex = toIndex ((float) highFreqParam->getIndex());
    s.highCutIndex = toIndex ((float) highCutParam->getIndex());

    s.lowLevelL = lowLParam->get();
    s.lowLevelR = linked ? s.lowLevelL : (double) lowRParam->get();
    s.highLevelL = highLParam->get();
    s.highLevelR = linked ? s.highLevelL : (double) highRParam->get();

    s.midSide = channels == 2 && msParam->get();
    s.outputLevel = outputParam->get();
    s.engaged = ! bypassParam->get();
    return s;
}

void TalvoProcessor::runBlock (juce::AudioBuffer<float>& buffer, bool hostBypassed)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int inputChannels = getTotalNumInputChannels();
    for (int ch = inputChannels; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);

    const int channels = juce::jmin (inputChannels, 2, buffer.getNumChannels());
    if (channels < 1 || numSamples < 1)
        return;

    auto settings = readSnapshot (channels);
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
