// Feeds arbitrary bytes to TalvoProcessor::setStateInformation, as a damaged project
// file or a confused host would: once as the blob a host hands over, once as the text
// inside a well-formed blob (so mutations of the text are not all lost to the header).
// Every parameter must stay finite, inside its range and on its step; a blob the reader
// refuses must change nothing; a blob it takes must save into one that reads back to
// the same settings.

#include "StateSanitiser.h"
#include "TalvoProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

extern "C" size_t LLVMFuzzerMutate (uint8_t* data, size_t size, size_t maxSize);

namespace
{
struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    TalvoProcessor processor;
    juce::MemoryBlock defaults;
    bool atDefaults = true; // most inputs are refused and leave the processor as it was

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

std::vector<float> parameterValues (TalvoProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        values.push_back (p->getValue());
    return values;
}

void restore (TalvoProcessor& processor, const void* data, size_t size)
{
    processor.setStateInformation (data, (int) std::min<size_t> (size, (size_t) std::numeric_limits<int>::max()));
}

void exercise (const uint8_t* data, size_t size)
{
    auto& f = fixture();
    auto& processor = f.processor;
    if (! f.atDefaults)
        restore (processor, f.defaults.getData(), f.defaults.getSize());
    f.atDefaults = true;

    const auto before = parameterValues (processor);
    const bool taken = readStateTree (data, (int) size, processor.apvts).isValid();
    restore (processor, data, size);

    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        const float raw = processor.apvts.getRawParameterValue (ranged->paramID)->load();
        const auto& range = ranged->getNormalisableRange();
        check (std::isfinite (raw) && raw >= range.start && raw <= range.end);
        check (range.snapToLegalValue (raw) == raw);
    }

    const auto after = parameterValues (processor);
    if (! taken)
    {
        check (after == before);
        return;
    }

    f.atDefaults = false;
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    check (readStateTree (saved.getData(), (int) saved.getSize(), processor.apvts).isValid());
    restore (processor, f.defaults.getData(), f.defaults.getSize());
    restore (processor, saved.getData(), saved.getSize());
    check (parameterValues (processor) == after);
}

juce::MemoryBlock wrapped (const uint8_t* text, size_t size)
{
    juce::MemoryBlock blob (size + 9);
    auto* bytes = static_cast<uint8_t*> (blob.getData());
    std::memcpy (bytes, "VC2!", 4);
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = (uint8_t) (size >> (8 * i)); // little-endian length
    if (size > 0)
        std::memcpy (bytes + 8, text, size);
    bytes[size + 8] = 0;
    return blob;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    exercise (data, size);
    const auto blob = wrapped (data, size);
    exercise (static_cast<const uint8_t*> (blob.getData()), blob.getSize());
    return 0;
}

// Besides libFuzzer's own mutations, which change a few bytes at a time: repeat a
// slice of the input many times. Hidden nesting, long values and floods of
// references only show in large inputs made of one pattern.
extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::minstd_rand random (seed);
    if (size < 2 || maxSize <= size || random() % 8 != 0)
        return LLVMFuzzerMutate (data, size, maxSize);

    const size_t from = random() % size;
    const size_t length = 1 + random() % std::min<size_t> (size - from, 64);
    const size_t room = maxSize - size;
    const size_t wanted = length * (1 + random() % (random() % 4 == 0 ? 100000 : 100));
    const size_t inserted = std::min (room - room % length, wanted);
    if (inserted == 0)
        return LLVMFuzzerMutate (data, size, maxSize);

    const std::vector<uint8_t> slice (data + from, data + from + length);
    std::memmove (data + from + length + inserted, data + from + length, size - from - length);
    for (size_t i = 0; i < inserted; i += length)
        std::memcpy (data + from + length + i, slice.data(), length);
    return size + inserted;
}
