#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

// Parameter values that a host sets on its audio thread (VST3 queue points, LV2 events
// and control ports). The framework's way of setting a parameter tells its listeners at
// once, and they lock (the parameter tree's adapters, the processor's listener list); so
// here the parameter's own value (which the block routine reads) and the tree's raw value
// (which the editor polls) are stored at once (plain atomics), and the listeners (the
// editor's attachments, a format's controller) hear of the change on the message thread,
// from a timer. The parameter tree's adapter sees the raw value already set and does not
// copy it into the tree, so the saved state is written from the parameters' values
// (TalvoProcessor::getStateInformation).
class HostParameterInput
{
public:
    explicit HostParameterInput (juce::AudioProcessorValueTreeState&);
    ~HostParameterInput();

    // The parameters in ParamIds::all order.
    static constexpr int size = 12;

    // Audio thread: no lock, no allocation. Sets parameter `index` to a normalised value
    // as the framework would (the raw value is the parameter's snapped plain value) and
    // returns whether it changed; a NaN, an index out of range or the value in force
    // changes nothing.
    bool set (int index, float normalised) noexcept;

    // The parameter's normalised value in force (any thread).
    float normalisedValue (int index) const noexcept;

    // Message thread: tells the listeners of every value set since the last call. The
    // timer calls it; a host or test that has no message loop running may call it itself.
    void deliverPending();

    // True on the message thread while deliverPending tells the listeners. A format's
    // controller hears of the change as if the plug-in had made it; what it would send
    // back to the host as an edit must be held back then, since the host made the change.
    static bool isDelivering() noexcept;

private:
    struct Entry
    {
        juce::RangedAudioParameter* parameter = nullptr;
        std::atomic<float>* raw = nullptr;
        std::atomic<bool> pending { false };
    };

    std::array<Entry, size> entries;
    std::atomic<bool> anyPending { false };

    class Pump;
    std::unique_ptr<Pump> pump;
};
