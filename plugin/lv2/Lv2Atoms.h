#pragma once

// Reading and writing the atoms the plug-in exchanges with an LV2 host, with every
// size checked against the buffer it lies in. Nothing here allocates or locks: the
// audio thread reads and writes the sequences with these.

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lv2atoms
{
constexpr size_t numParameters = 12;

// The URIDs the plug-in reads and writes, in the map it was given. Mapped once, when
// the instance is made (the map may lock and allocate).
struct Urids
{
    Urids (const LV2_URID_Map& map, const std::string& pluginUri);

    // The parameter's index in ParamIds::all order, or -1.
    int parameterIndex (LV2_URID property) const noexcept;

    LV2_URID sequence, object, urid, atomBool, atomInt, atomLong, atomFloat, atomDouble, atomString;
    LV2_URID patchSet, patchSubject, patchProperty, patchValue, plugin, stateKey;
    std::array<LV2_URID, numParameters> parameters {};
};

constexpr uint64_t padded (uint64_t size) { return (size + 7) & ~(uint64_t) 7; }

// Calls fn (event) for each event of the sequence, in order. Reading ends at an event
// of type 0 or one that runs past the size the sequence claims.
template <typename Fn>
void forEachEvent (const LV2_Atom_Sequence* sequence, LV2_URID sequenceType, Fn&& fn)
{
    if (sequence == nullptr || sequence->atom.type != sequenceType || sequence->atom.size < sizeof (LV2_Atom_Sequence_Body))
        return;
    const auto* body = reinterpret_cast<const uint8_t*> (&sequence->body);
    const uint64_t size = sequence->atom.size;
    for (uint64_t offset = sizeof (LV2_Atom_Sequence_Body); offset + sizeof (LV2_Atom_Event) <= size;)
    {
        const auto* event = reinterpret_cast<const LV2_Atom_Event*> (body + offset);
        const uint64_t length = sizeof (LV2_Atom_Event) + (uint64_t) event->body.size;
        if (event->body.type == 0 || offset + length > size)
            return;
        fn (*event);
        offset += padded (length);
    }
}

// A patch:Set for this plug-in, read from an object whose every property lies within it.
struct PatchSet
{
    LV2_URID property = 0;
    const LV2_Atom* value = nullptr;
};

std::optional<PatchSet> readPatchSet (const LV2_Atom& atom, const Urids& u) noexcept;

// A number as a patch:Set carries it (Int, Bool, Long, Float, Double), or nothing if it
// is none of those or NaN.
std::optional<float> numberOf (const LV2_Atom& atom, const Urids& u) noexcept;

// Writes a sequence into a buffer of known capacity; an event that does not fit is left out.
class SequenceWriter
{
public:
    SequenceWriter (void* buffer, uint64_t capacityBytes, LV2_URID sequenceType) noexcept;

    void patchSet (int64_t frames, const Urids& u, LV2_URID property, float value) noexcept;

private:
    void* reserve (uint64_t bytes) noexcept;

    LV2_Atom_Sequence* sequence;
    uint64_t capacity;
};
} // namespace lv2atoms
