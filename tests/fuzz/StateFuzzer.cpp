// Feeds arbitrary bytes to TalvoProcessor::setStateInformation, as a damaged project
// file or a confused host would. Every parameter must stay finite, inside its range
// and on its step; a blob the reader refuses must change nothing.

#include "StateSanitiser.h"
#include "TalvoProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    TalvoProcessor processor;
    juce::MemoryBlock defaults;

    Fixture() { processor.getStateInformation (defaults); }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void check (bool condition)
{
    if (! condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& f = fixture();
    auto& processor = f.processor;
    processor.setStateInformation (f.defaults.getData(), (int) f.defaults.getSize());

    std::vector<float> before;
    for (auto* p : processor.getParameters())
        before.push_back (p->getValue());

    processor.setStateInformation (data, (int) size);
    const bool refused = readStateXml (data, (int) size) == nullptr;

    int i = 0;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        const float raw = processor.apvts.getRawParameterValue (ranged->paramID)->load();
        const auto& range = ranged->getNormalisableRange();
        check (std::isfinite (raw) && raw >= range.start && raw <= range.end);
        check (range.snapToLegalValue (raw) == raw);
        if (refused)
            check (p->getValue() == before[(size_t) i]);
        ++i;
    }
    return 0;
}
