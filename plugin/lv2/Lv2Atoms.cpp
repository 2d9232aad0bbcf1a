/*
 * Turns LV2 atoms into parameter changes and parameter changes back into atoms. Urids is filled
 * first, since reading and writing both compare or store its numbers. On the way in, readPatchSet
 * walks an object's properties and yields a property URID and a pointer to its value;
 * parameterIndex and numberOf then turn these into an index and a float. On the way out, a
 * SequenceWriter starts an empty sequence in the caller's buffer and appends events, with the
 * sequence's own size field as its write position.
 */
#include "Lv2Atoms.h"

#include "Parameters.h"

#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace lv2atoms
{
// The header gives the count as a plain number, and the loops here index ParamIds::all with it, so
// the two must change together.
static_assert (numParameters == ParamIds::all.size());

Urids::Urids (const LV2_URID_Map& m, const std::string& pluginUri)
{
    const auto map = [&m] (const char* uri) { return m.map (m.handle, uri); };
    sequence = map (LV2_ATOM__Sequence);
    object = map (LV2_ATOM__Object);
    urid = map (LV2_ATOM__URID);
    atomBool = map (LV2_ATOM__Bool);
    atomInt = map (LV2_ATOM__Int);
    atomLong = map (LV2_ATOM__Long);
    atomFloat = map (LV2_ATOM__Float);
    atomDouble = map (LV2_ATOM__Double);
    atomString = map (LV2_ATOM__String);
    patchSet = map (LV2_PATCH__Set);
    patchSubject = map (LV2_PATCH__subject);
    patchProperty = map (LV2_PATCH__property);
    patchValue = map (LV2_PATCH__value);
    plugin = map (pluginUri.c_str());
    stateKey = map ((pluginUri + ":StateString").c_str());
    for (size_t i = 0; i < numParameters; ++i)
        parameters[i] = map ((pluginUri + ":" + ParamIds::all[i]).c_str());
}

int Urids::parameterIndex (LV2_URID property) const noexcept
{
    for (size_t i = 0; i < numParameters; ++i)
        if (parameters[i] == property)
            return (int) i;
    return -1;
}

std::optional<PatchSet> readPatchSet (const LV2_Atom& atom, const Urids& u) noexcept
{
    // The atom's size leaves out its own 8-byte header, so it is compared with the object body
    // alone, before otype is read.
    if (atom.type != u.object || atom.size < sizeof (LV2_Atom_Object_Body))
        return std::nullopt;
    const auto* base = reinterpret_cast<const uint8_t*> (&atom + 1);
    if (reinterpret_cast<const LV2_Atom_Object_Body*> (base)->otype != u.patchSet)
        return std::nullopt;

    // The value found is a pointer into the atom, so the result must be used while the atom's
    // buffer is unchanged.
    PatchSet set;
    bool otherSubject = false;
    // Offsets are 64-bit so that adding a 32-bit size from the host cannot wrap round and pass the
    // checks.
    for (uint64_t offset = sizeof (LV2_Atom_Object_Body); offset < atom.size;)
    {
        if (offset + sizeof (LV2_Atom_Property_Body) > atom.size)
            return std::nullopt;
        const auto* p = reinterpret_cast<const LV2_Atom_Property_Body*> (base + offset);
        const uint64_t length = sizeof (LV2_Atom_Property_Body) + (uint64_t) p->value.size;
        if (offset + length > atom.size)
            return std::nullopt;
        const auto* body = reinterpret_cast<const uint8_t*> (&p->value + 1);
        if (p->key == u.patchProperty && p->value.type == u.urid && p->value.size == sizeof (LV2_URID))
            std::memcpy (&set.property, body, sizeof (LV2_URID));
        else if (p->key == u.patchValue)
            set.value = &p->value;
        else if (p->key == u.patchSubject)
        {
            // A subject that is not a URID stays 0 and so counts as another's; a message with no
            // subject at all is accepted.
            LV2_URID subject = 0;
            if (p->value.type == u.urid && p->value.size == sizeof (LV2_URID))
                std::memcpy (&subject, body, sizeof (LV2_URID));
            otherSubject = subject != u.plugin;
        }
        // A URID property takes 16 + 4 = 20 bytes, so the next starts 24 further on. The last one
        // may lack its padding: the offset then passes the end and the loop stops.
        offset += padded (length);
    }
    if (otherSubject || set.property == 0 || set.value == nullptr)
        return std::nullopt;
    return set;
}

std::optional<float> numberOf (const LV2_Atom& atom, const Urids& u) noexcept
{
    const auto* body = &atom + 1;
    // NaN stands for "no number", so an unknown type, a wrong size and a real NaN all leave by the
    // same test below.
    double value = std::numeric_limits<double>::quiet_NaN();
    if ((atom.type == u.atomInt || atom.type == u.atomBool) && atom.size == sizeof (int32_t))
    {
        int32_t v;
        std::memcpy (&v, body, sizeof v);
        value = v;
    }
    else if (atom.type == u.atomLong && atom.size == sizeof (int64_t))
    {
        int64_t v;
        std::memcpy (&v, body, sizeof v);
        value = (double) v;
    }
    else if (atom.type == u.atomFloat && atom.size == sizeof (float))
    {
        float v;
        std::memcpy (&v, body, sizeof v);
        value = v;
    }
    else if (atom.type == u.atomDouble && atom.size == sizeof (double))
        std::memcpy (&value, body, sizeof value);

    if (std::isnan (value))
        return std::nullopt;
    return (float) value;
}

SequenceWriter::SequenceWriter (void* buffer, uint64_t capacityBytes, LV2_URID sequenceType) noexcept
    : sequence (static_cast<LV2_Atom_Sequence*> (buffer)), capacity (capacityBytes)
{
    if (sequence == nullptr || capacity < sizeof (LV2_Atom_Sequence))
    {
        // A null sequence makes reserve refuse every later event, and the buffer stays untouched.
        sequence = nullptr;
        return;
    }
    sequence->atom.type = sequenceType;
    sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
    sequence->body.unit = 0;
    sequence->body.pad = 0;
}

void SequenceWriter::patchSet (int64_t frames, const Urids& u, LV2_URID property, float value) noexcept
{
    // Laid out as the bytes of the event: 16 + 8 + (16 + 8) + (16 + 8). Each 4-byte value has a
    // pad after it, to keep what follows on 8 bytes.
    struct Event
    {
        LV2_Atom_Event head;
        LV2_Atom_Object_Body object;
        LV2_Atom_Property_Body propertyKey;
        uint32_t propertyBody, propertyPad;
        LV2_Atom_Property_Body valueKey;
        float valueBody;
        uint32_t valuePad;
    };
    static_assert (sizeof (Event) == 72, "a patch:Set event is 72 bytes");
    auto* e = static_cast<Event*> (reserve (sizeof (Event)));
    if (e == nullptr)
        return;
    e->head.time.frames = frames;
    e->head.body = { (uint32_t) (sizeof (Event) - sizeof (LV2_Atom_Event)), u.object };
    e->object = { 0, u.patchSet };
    e->propertyKey = { u.patchProperty, 0, { sizeof (LV2_URID), u.urid } };
    e->propertyBody = property;
    e->propertyPad = 0;
    e->valueKey = { u.patchValue, 0, { sizeof (float), u.atomFloat } };
    e->valueBody = value;
    e->valuePad = 0;
}

void* SequenceWriter::reserve (uint64_t bytes) noexcept
{
    // With 160 bytes, an empty sequence has size 8: the first 72-byte event needs 88, the second
    // exactly 160, and a third is refused.
    if (sequence == nullptr || sizeof (LV2_Atom) + (uint64_t) sequence->atom.size + bytes > capacity)
        return nullptr;
    auto* e = reinterpret_cast<uint8_t*> (&sequence->body) + sequence->atom.size;
    sequence->atom.size += (uint32_t) bytes;
    return e;
}
} // namespace lv2atoms
