#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "EqEngine.h"
#include "HostParameterInput.h"

#include <array>
#include <atomic>

class TalvoProcessor : public juce::AudioProcessor
{
public:
    TalvoProcessor();
    ~TalvoProcessor() override;

    const juce::String getName() const override { return "Talvo"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 0.25; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // What the latest calls of setStateInformation on the calling thread did. The
    // framework's VST3 layer reports success for any stream it could read, whether or
    // not the state was usable; our VST3 entry point clears this, hands the framework
    // the state, and answers the host from what it finds here afterwards.
    struct StateRestoreOutcome
    {
        int calls = 0;
        bool taken = false;
    };
    static StateRestoreOutcome& stateRestoreOutcomeOnThisThread() noexcept;

    juce::AudioProcessorValueTreeState apvts;
    std::atomic<bool> monoInput { false };

    // The format layers' own audio path. Host parameter changes go in through
    // hostParameters() (audio thread, no lock); a block, or a piece of one, is processed
    // in place on the host's channels, as processBlock would (no allocation for up to
    // 32 channels).
    HostParameterInput& hostParameters() noexcept { return hostInput; }
    void processPiece (float* const* channels, int numChannels, int numSamples, bool hostBypassed) noexcept;

    // The same with the parameters' plain values given (ParamIds::all order) instead of
    // read from the parameters: for a format layer that holds the values in force itself
    // (the VST3 audio path, which sets them piece by piece within a block).
    using PlainValues = std::array<float, HostParameterInput::size>;
    void processPiece (float* const* channels, int numChannels, int numSamples, bool hostBypassed,
                       const PlainValues& values) noexcept;

    // The processor that the framework's creation hook made last on the calling thread:
    // how a format layer finds the processor inside the framework's objects it created.
    static TalvoProcessor* lastCreatedOnThisThread() noexcept;

private:
    void runBlock (juce::AudioBuffer<float>& buffer, bool hostBypassed, const PlainValues* values = nullptr);
    EqSettings readSnapshot (int channels) const;
    static EqSettings snapshotOf (const PlainValues& values, int channels);

    EqEngine engine;
    HostParameterInput hostInput { apvts };

    // The parameters' own values, read once per block by the audio thread. Not the tree's
    // raw values: the tree's adapter rewrites a raw value on the message thread from the
    // parameter's value it read a moment before, which may be older than the one a host
    // has just set on its audio thread (HostParameterInput).
    juce::AudioParameterChoice* lowCutParam = nullptr;
    juce::AudioParameterChoice* lowFreqParam = nullptr;
    juce::AudioParameterChoice* highFreqParam = nullptr;
    juce::AudioParameterChoice* highCutParam = nullptr;
    juce::AudioParameterFloat* lowLParam = nullptr;
    juce::AudioParameterFloat* lowRParam = nullptr;
    juce::AudioParameterFloat* highLParam = nullptr;
    juce::AudioParameterFloat* highRParam = nullptr;
    juce::AudioParameterBool* linkParam = nullptr;
    juce::AudioParameterBool* msParam = nullptr;
    juce::AudioParameterFloat* outputParam = nullptr;
    juce::AudioParameterBool* bypassParam = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TalvoProcessor)
};
