#include "HostParameterInput.h"

#include "Parameters.h"

#include <cmath>

namespace
{
thread_local bool delivering = false;

// How often pending values reach the listeners: faster than a display frame.
constexpr int kDeliveryIntervalMs = 15;
} // namespace

class HostParameterInput::Pump final : private juce::Timer
{
public:
    explicit Pump (HostParameterInput& o) : owner (o) { startTimer (kDeliveryIntervalMs); }
    ~Pump() override { stopTimer(); }

private:
    void timerCallback() override { owner.deliverPending(); }
    HostParameterInput& owner;
};

HostParameterInput::HostParameterInput (juce::AudioProcessorValueTreeState& tree)
{
    static_assert (size == (int) ParamIds::all.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        entries[i].parameter = tree.getParameter (ParamIds::all[i]);
        entries[i].raw = tree.getRawParameterValue (ParamIds::all[i]);
        jassert (entries[i].parameter != nullptr && entries[i].raw != nullptr);

        // The parameter tree's adapter takes the first value it hears of as news however
        // it stands, and copies it into the tree later, which sets the parameter once more
        // from the message thread: a value the host set on the audio thread meanwhile
        // would be overwritten with an older one. Told once now, before any audio and
        // before anyone else listens, it treats every later value by what it is.
        entries[i].parameter->sendValueChangedMessageToListeners (entries[i].parameter->getValue());
    }
    tree.copyState(); // has the adapters copy into the tree what it holds already
    pump = std::make_unique<Pump> (*this);
}

HostParameterInput::~HostParameterInput() = default;

bool HostParameterInput::set (int index, float normalised) noexcept
{
    if (index < 0 || index >= size || std::isnan (normalised))
        return false;
    auto& e = entries[(size_t) index];
    const float limited = juce::jlimit (0.0f, 1.0f, normalised);
    if (e.parameter->getValue() == limited)
        return false;

    // What the framework does, without telling anyone yet: the parameter stores its
    // (snapped) value, and the tree's raw value is that value in plain units. The plain
    // value is worked out first, so that the two stores follow each other at once: the
    // tree's adapter, told of an earlier value on the message thread meanwhile, compares
    // the two and would take the moment between them for a change of its own.
    const float plain = e.parameter->convertFrom0to1 (limited);
    e.parameter->setValue (limited);
    e.raw->store (plain, std::memory_order_relaxed);
    e.pending.store (true, std::memory_order_release);
    anyPending.store (true, std::memory_order_release);
    return true;
}

float HostParameterInput::normalisedValue (int index) const noexcept
{
    return index >= 0 && index < size ? entries[(size_t) index].parameter->getValue() : 0.0f;
}

void HostParameterInput::deliverPending()
{
    if (! anyPending.exchange (false, std::memory_order_acquire))
        return;

    const juce::ScopedValueSetter<bool> scope (delivering, true);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        auto& e = entries[i];
        if (! e.pending.exchange (false, std::memory_order_acquire))
            continue;

        // The parameter tree's adapter holds the raw value already and so lets this pass
        // without copying it into the tree: the saved state is written from the parameters.
        e.parameter->sendValueChangedMessageToListeners (e.parameter->getValue());
    }
}

bool HostParameterInput::isDelivering() noexcept
{
    return delivering;
}
