// The LV2 entry points. The framework's LV2 client does the processing, the state and
// the editor; this layer stands between it and the host and hands the client only
// what it can take:
//
//  - Instantiation. The client insists on urid:map, options and boundedBlockLength,
//    and on a maxBlockLength option typed atom:Int of exactly four bytes; it prepares
//    (and clears) buffers of whatever length that option says. Here every option is
//    read by its type and size as hosts send them, the client is always prepared for
//    a sane block length (longer blocks are run in pieces of that length), and a host
//    without urid:map gets a private map. Only a host that sends no features array at
//    all, or a urid:map without a map function, is refused.
//  - Parameters as control ports. Each parameter is also an input control port (the
//    twelve ports after the client's own), so hosts that speak only control ports can
//    set and automate them. A port's value is handed to the client as a patch:Set when
//    it changes; what the editor changes is written back to the host's port by the
//    editor layer below, the way a plug-in's own UI does it.
//  - Events. The host's input sequence is read with every size checked against the
//    sequence and the object it belongs to; reading ends at an event that cannot be
//    one (type 0, or running past the sequence). The client receives a sequence written
//    here: the parameter changes, each with a number that is not NaN. Its output goes
//    into a buffer of ours and is copied to the host's port when the host connected
//    one; no atom port needs to be connected.
//  - State. The client keeps the state blob as text ("<byte count>.<six bits per
//    character>") and sizes its buffer from the count before reading a single
//    character: a damaged session with "-1." or a count of billions makes it allocate
//    without bound or throw std::bad_alloc through the C interface into the host. Text
//    that is not exactly what the client writes is withheld, so the client finds no
//    state and the instance keeps its settings, as it does for every other damaged state.
//  - Nothing thrown by the client crosses the C interface.

// Both are renamed for the framework's client by the build; these are the real ones.
#undef lv2_descriptor
#undef lv2ui_descriptor

#include "Parameters.h"
#include "StateText.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern "C" const LV2_Descriptor* talvo_framework_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* talvo_framework_lv2ui_descriptor (uint32_t index);

namespace
{
// The client's ports, in its order, and ours after them.
enum : uint32_t
{
    audioInPort = 0, // two
    audioOutPort = 2, // two
    eventsInPort = 4,
    eventsOutPort = 5,
    latencyPort = 6,
    freeWheelingPort = 7,
    enabledPort = 8,
    firstParameterPort = 9
};
constexpr size_t numChannels = 2;
constexpr size_t numParameters = ParamIds::all.size();

// The longest block the client is prepared for. A host's longer blocks are run in
// pieces of this length; a host that names no usable maximum gets it too.
constexpr uint32_t preparedFramesLimit = 8192;

// The sequences exchanged with the client: room for every parameter many times over.
constexpr size_t eventBufferBytes = 32768;

// The largest blob taken: the text limit, the header, and room for bytes after the text.
constexpr size_t maxBlobBytes = 2 * stateLimits::maxBytes;

const char blockTextDigits[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

// The text must be "<count>.<digits>", with exactly as many digits as the count needs,
// ending with the zero that the client's writer stores with it.
bool isBlockText (const char* text, size_t size)
{
    const auto* end = static_cast<const char*> (std::memchr (text, 0, size));
    if (end == nullptr)
        return false;
    const size_t length = (size_t) (end - text);

    size_t count = 0, i = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        count = count * 10 + (size_t) (text[i] - '0');
        if (count > maxBlobBytes)
            return false;
    }
    if (i == 0 || i == length || text[i] != '.')
        return false;

    const size_t digits = length - i - 1;
    if (digits != (count * 8 + 5) / 6)
        return false;
    for (size_t k = i + 1; k < length; ++k)
        if (std::strchr (blockTextDigits, text[k]) == nullptr)
            return false;
    return true;
}

const LV2_Descriptor& framework() { return *talvo_framework_lv2_descriptor (0); }

// The parameters' defaults in plain values, in port order, as the plug-in itself has
// them. Read once, while the framework is initialised by a first instance.
const std::array<float, numParameters>& parameterDefaults()
{
    static const auto defaults = [] {
        std::array<float, numParameters> out {};
        out.fill (std::numeric_limits<float>::quiet_NaN());
        const std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        for (auto* parameter : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                for (size_t i = 0; i < numParameters; ++i)
                    if (ranged->paramID == ParamIds::all[i])
                        out[i] = ranged->convertFrom0to1 (ranged->getDefaultValue());
        return out;
    }();
    return defaults;
}

//==============================================================================
// A URID map for hosts that offer none. It is used while the client is constructed
// (which maps everything it needs once), never on the audio thread.
struct PrivateMap
{
    std::mutex lock;
    std::vector<std::string> uris;

    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<PrivateMap*> (handle);
        const std::lock_guard<std::mutex> guard (self.lock);
        for (size_t i = 0; i < self.uris.size(); ++i)
            if (self.uris[i] == uri)
                return (LV2_URID) (i + 1);
        self.uris.emplace_back (uri);
        return (LV2_URID) self.uris.size();
    }
};

LV2_URID_Map* privateMap()
{
    static PrivateMap table;
    static LV2_URID_Map feature { &table, PrivateMap::map };
    return &feature;
}

// The URIDs this layer reads and writes, in the map the client uses.
struct Urids
{
    explicit Urids (const LV2_URID_Map& m)
    {
        const auto map = [&m] (const char* uri) { return m.map (m.handle, uri); };
        sequence = map (LV2_ATOM__Sequence);
        chunk = map (LV2_ATOM__Chunk);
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
        stateChanged = map (LV2_STATE__StateChanged);
        const std::string pluginUri = framework().URI;
        plugin = map (pluginUri.c_str());
        stateKey = map ((pluginUri + ":StateString").c_str());
        for (size_t i = 0; i < numParameters; ++i)
            parameters[i] = map ((pluginUri + ":" + ParamIds::all[i]).c_str());
    }

    int parameterIndex (LV2_URID property) const
    {
        for (size_t i = 0; i < numParameters; ++i)
            if (parameters[i] == property)
                return (int) i;
        return -1;
    }

    LV2_URID sequence, chunk, object, urid, atomBool, atomInt, atomLong, atomFloat, atomDouble, atomString;
    LV2_URID patchSet, patchSubject, patchProperty, patchValue, stateChanged, plugin, stateKey;
    std::array<LV2_URID, numParameters> parameters {};
};

//==============================================================================
// Reading and writing atoms with every size checked.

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

std::optional<PatchSet> readPatchSet (const LV2_Atom& atom, const Urids& u)
{
    if (atom.type != u.object || atom.size < sizeof (LV2_Atom_Object_Body))
        return std::nullopt;
    const auto* base = reinterpret_cast<const uint8_t*> (&atom + 1);
    if (reinterpret_cast<const LV2_Atom_Object_Body*> (base)->otype != u.patchSet)
        return std::nullopt;

    PatchSet set;
    bool otherSubject = false;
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
            LV2_URID subject = 0;
            if (p->value.type == u.urid && p->value.size == sizeof (LV2_URID))
                std::memcpy (&subject, body, sizeof (LV2_URID));
            otherSubject = subject != u.plugin;
        }
        offset += padded (length);
    }
    if (otherSubject || set.property == 0 || set.value == nullptr)
        return std::nullopt;
    return set;
}

// A number as the client reads it from a patch:Set, or nothing if it is not one (NaN).
std::optional<float> numberOf (const LV2_Atom& atom, const Urids& u)
{
    const auto* body = &atom + 1;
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

// Writes a sequence into a buffer of known capacity; an event that does not fit is left out.
class SequenceWriter
{
public:
    SequenceWriter (void* buffer, uint64_t capacityBytes, LV2_URID sequenceType)
        : sequence (static_cast<LV2_Atom_Sequence*> (buffer)), capacity (capacityBytes)
    {
        if (sequence == nullptr || capacity < sizeof (LV2_Atom_Sequence))
        {
            sequence = nullptr;
            return;
        }
        sequence->atom.type = sequenceType;
        sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
        sequence->body.unit = 0;
        sequence->body.pad = 0;
    }

    void patchSet (int64_t frames, const Urids& u, LV2_URID property, float value)
    {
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
        auto* e = reserve<Event>();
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

    void emptyObject (int64_t frames, const Urids& u, LV2_URID objectType)
    {
        struct Event
        {
            LV2_Atom_Event head;
            LV2_Atom_Object_Body object;
        };
        auto* e = reserve<Event>();
        if (e == nullptr)
            return;
        e->head.time.frames = frames;
        e->head.body = { sizeof (LV2_Atom_Object_Body), u.object };
        e->object = { 0, objectType };
    }

private:
    template <typename Event>
    Event* reserve()
    {
        if (sequence == nullptr || sizeof (LV2_Atom) + (uint64_t) sequence->atom.size + sizeof (Event) > capacity)
            return nullptr;
        auto* e = reinterpret_cast<Event*> (reinterpret_cast<uint8_t*> (&sequence->body) + sequence->atom.size);
        sequence->atom.size += (uint32_t) sizeof (Event);
        return e;
    }

    LV2_Atom_Sequence* sequence;
    uint64_t capacity;
};

//==============================================================================
// What passes between an instance and its editor: the values the editor gave each
// parameter (for the editor layer to write to the host's ports), and the values that
// layer wrote (so that the host's ports catching up are not taken as new changes).
struct EditorExchange
{
    std::atomic<float> value { 0.0f };
    std::atomic<uint32_t> changes { 0 };

    // The last values written to the host's port, with the block count at the time.
    static constexpr size_t slots = 4;
    std::array<std::atomic<float>, slots> written;
    std::array<std::atomic<uint32_t>, slots> writtenAt;
    std::atomic<uint32_t> nextWritten { 0 };

    // A host takes a written value into its port within a few blocks; a note older than
    // this is dropped, so a host that ignores the write cannot hold back a later value.
    static constexpr uint32_t catchUpBlocks = 64;

    EditorExchange()
    {
        for (size_t k = 0; k < slots; ++k)
        {
            written[k].store (std::numeric_limits<float>::quiet_NaN());
            writtenAt[k].store (0);
        }
    }

    void noteWritten (float v, uint32_t block)
    {
        const auto k = nextWritten.fetch_add (1) % slots;
        writtenAt[k].store (block);
        written[k].store (v);
    }

    // True if the port's value is one the editor layer wrote lately. The host has then
    // caught up with the editor, and every note is dropped: an earlier value reaching
    // the port later must not take the parameter back.
    bool takeWritten (float v, uint32_t block)
    {
        bool found = false;
        for (size_t k = 0; k < slots; ++k)
            if (written[k].load() == v && block - writtenAt[k].load() <= catchUpBlocks)
                found = true;
        if (found)
            for (auto& w : written)
                w.store (std::numeric_limits<float>::quiet_NaN());
        return found;
    }
};

struct Instance
{
    Instance (LV2_Handle client, const LV2_URID_Map& map, bool hostMapped, uint32_t frames)
        : inner (client), urids (map), hostHasMap (hostMapped), preparedFrames (frames), defaults (parameterDefaults()),
          silence (frames, 0.0f), discard (frames, 0.0f), toClient (eventBufferBytes / 8, 0), fromClient (eventBufferBytes / 8, 0)
    {
        seen.fill (std::numeric_limits<float>::quiet_NaN());
        framework().connect_port (inner, eventsInPort, toClient.data());
        framework().connect_port (inner, eventsOutPort, fromClient.data());
        framework().connect_port (inner, latencyPort, &latency);
        framework().connect_port (inner, freeWheelingPort, &freeWheeling);
        framework().connect_port (inner, enabledPort, &enabled);
        for (uint32_t c = 0; c < numChannels; ++c)
        {
            framework().connect_port (inner, audioInPort + c, silence.data());
            framework().connect_port (inner, audioOutPort + c, discard.data());
        }
    }

    LV2_Handle inner;
    const Urids urids;
    const bool hostHasMap; // without one, the host's atoms cannot be read
    const uint32_t preparedFrames;
    const std::array<float, numParameters> defaults;

    // The host's connections.
    std::array<const float*, numChannels> audioIn {};
    std::array<float*, numChannels> audioOut {};
    const LV2_Atom_Sequence* hostEventsIn = nullptr;
    LV2_Atom_Sequence* hostEventsOut = nullptr;
    float* hostLatency = nullptr;
    const float* hostFreeWheeling = nullptr;
    const float* hostEnabled = nullptr;
    std::array<const float*, numParameters> controls {};

    // What the client is connected to.
    std::vector<float> silence, discard;
    std::vector<uint64_t> toClient, fromClient; // 8-byte aligned sequences
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;

    // Each control port's value when last read; NaN before the first.
    std::array<float, numParameters> seen {};
    // Set by a state restore. At the next block a port that is new or moved but holds
    // its default leaves the restored value alone: a session saved before the ports
    // existed restores its settings while the host's ports sit at their defaults. A
    // port the host holds at another value is applied: hosts save the ports beside
    // the state, and a port can be ahead of a state saved before the plug-in ran.
    std::atomic<bool> portsFollowState { false };

    std::array<EditorExchange, numParameters> editor;
    std::atomic<uint32_t> blocks { 0 }; // counts run() calls, for the notes above
};

void writeClientInput (Instance& self)
{
    const auto& u = self.urids;
    SequenceWriter out (self.toClient.data(), eventBufferBytes, u.sequence);

    const bool takePorts = self.portsFollowState.exchange (false);
    const auto block = self.blocks.fetch_add (1, std::memory_order_relaxed);
    for (size_t i = 0; i < numParameters; ++i)
    {
        if (self.controls[i] == nullptr)
            continue;
        const float value = *self.controls[i];
        if (std::isnan (value))
            continue;
        const bool echo = self.editor[i].takeWritten (value, block);
        if (value == self.seen[i])
            continue;
        self.seen[i] = value;
        if (! echo && ! (takePorts && value == self.defaults[i]))
            out.patchSet (0, u, u.parameters[i], value);
    }

    if (! self.hostHasMap)
        return;
    forEachEvent (self.hostEventsIn, u.sequence, [&] (const LV2_Atom_Event& event) {
        const auto set = readPatchSet (event.body, u);
        if (! set || u.parameterIndex (set->property) < 0)
            return;
        if (const auto value = numberOf (*set->value, u))
            out.patchSet (0, u, set->property, *value);
    });
}

// Takes what the client wrote for the piece starting at `offset`: the editor's values
// for the editor layer, and every event for the host's output port.
void readClientOutput (Instance& self, SequenceWriter& host, int64_t offset)
{
    const auto& u = self.urids;
    forEachEvent (reinterpret_cast<const LV2_Atom_Sequence*> (self.fromClient.data()), u.sequence, [&] (const LV2_Atom_Event& event) {
        if (const auto set = readPatchSet (event.body, u))
        {
            const auto index = u.parameterIndex (set->property);
            const auto value = numberOf (*set->value, u);
            if (index < 0 || ! value)
                return;
            self.editor[(size_t) index].value.store (*value);
            self.editor[(size_t) index].changes.fetch_add (1, std::memory_order_release);
            host.patchSet (offset + event.time.frames, u, set->property, *value);
        }
        else if (event.body.type == u.object && event.body.size >= sizeof (LV2_Atom_Object_Body)
                 && reinterpret_cast<const LV2_Atom_Object_Body*> (&event.body + 1)->otype == u.stateChanged)
            host.emptyObject (offset + event.time.frames, u, u.stateChanged);
    });
}

//==============================================================================
void logLine (const LV2_Log_Log* log, const LV2_URID_Map* map, const char* text)
{
    if (log == nullptr || log->printf == nullptr)
        return;
    const LV2_URID type = map != nullptr && map->map != nullptr ? map->map (map->handle, LV2_LOG__Error) : 0;
    log->printf (log->handle, type, "Talvo: %s\n", text);
}

// A block length as hosts send it: atom:Int of 4 or 8 bytes, atom:Long, atom:Float or
// atom:Double. Nothing if it is not a positive number of frames.
std::optional<uint32_t> blockLengthOf (const LV2_Options_Option& option, const LV2_URID_Map& m)
{
    if (option.value == nullptr)
        return std::nullopt;
    const auto is = [&m, &option] (const char* uri) { return option.type == m.map (m.handle, uri); };
    double value = 0;
    if ((is (LV2_ATOM__Int) || is (LV2_ATOM__Long)) && option.size == sizeof (int32_t))
    {
        int32_t v;
        std::memcpy (&v, option.value, sizeof v);
        value = v;
    }
    else if ((is (LV2_ATOM__Int) || is (LV2_ATOM__Long)) && option.size == sizeof (int64_t))
    {
        int64_t v;
        std::memcpy (&v, option.value, sizeof v);
        value = (double) v;
    }
    else if (is (LV2_ATOM__Float) && option.size == sizeof (float))
    {
        float v;
        std::memcpy (&v, option.value, sizeof v);
        value = v;
    }
    else if (is (LV2_ATOM__Double) && option.size == sizeof (double))
        std::memcpy (&value, option.value, sizeof value);
    else
        return std::nullopt;

    if (! (value >= 1.0))
        return std::nullopt;
    return value >= preparedFramesLimit ? preparedFramesLimit : (uint32_t) value;
}

// Options arrays end with a zero key and a null value; a runaway one is cut off.
constexpr int maxOptions = 1024;

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    if (features == nullptr) // not even an empty list: nothing to log to either
        return nullptr;

    const LV2_URID_Map* hostMap = nullptr;
    const LV2_Log_Log* log = nullptr;
    const LV2_Options_Option* options = nullptr;
    bool brokenMap = false;
    for (auto f = features; *f != nullptr; ++f)
    {
        const auto* uri = (*f)->URI;
        if (uri == nullptr)
            continue;
        if (std::strcmp (uri, LV2_URID__map) == 0)
        {
            hostMap = static_cast<const LV2_URID_Map*> ((*f)->data);
            brokenMap = hostMap == nullptr || hostMap->map == nullptr;
        }
        else if (std::strcmp (uri, LV2_LOG__log) == 0)
            log = static_cast<const LV2_Log_Log*> ((*f)->data);
        else if (std::strcmp (uri, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*> ((*f)->data);
    }
    if (brokenMap)
    {
        logLine (log, nullptr, "not instantiated: the host's urid:map feature has no map function");
        return nullptr;
    }

    const LV2_URID_Map& map = hostMap != nullptr ? *hostMap : *privateMap();
    uint32_t frames = preparedFramesLimit;
    if (options != nullptr)
    {
        const auto maxKey = map.map (map.handle, LV2_BUF_SIZE__maxBlockLength);
        for (int i = 0; i < maxOptions && ! (options[i].key == 0 && options[i].value == nullptr); ++i)
            if (options[i].key == maxKey && options[i].context == LV2_OPTIONS_INSTANCE)
                if (const auto given = blockLengthOf (options[i], map))
                    frames = *given;
    }

    // What the client insists on, in the form it reads.
    int32_t clientFrames = (int32_t) frames;
    const LV2_Options_Option clientOptions[] = {
        { LV2_OPTIONS_INSTANCE, 0, map.map (map.handle, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
          map.map (map.handle, LV2_ATOM__Int), &clientFrames },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
    };
    const LV2_Feature mapFeature { LV2_URID__map, const_cast<LV2_URID_Map*> (&map) };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (clientOptions) };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* const clientFeatures[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

    LV2_Handle client = nullptr;
    try
    {
        client = framework().instantiate (&framework(), rate, bundle, clientFeatures);
        if (client == nullptr)
        {
            logLine (log, hostMap, "not instantiated: the plug-in could not be created");
            return nullptr;
        }
        auto* instance = new Instance (client, map, hostMap != nullptr, frames);
        client = nullptr; // the instance owns it now
        return instance;
    }
    catch (...) // nothing may unwind into the host
    {
        if (client != nullptr)
            framework().cleanup (client);
        logLine (log, hostMap, "not instantiated: out of memory");
        return nullptr;
    }
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto& self = *static_cast<Instance*> (handle);
    if (port >= audioInPort && port < audioInPort + numChannels)
        self.audioIn[port - audioInPort] = static_cast<const float*> (data);
    else if (port >= audioOutPort && port < audioOutPort + numChannels)
        self.audioOut[port - audioOutPort] = static_cast<float*> (data);
    else if (port == eventsInPort)
        self.hostEventsIn = static_cast<const LV2_Atom_Sequence*> (data);
    else if (port == eventsOutPort)
        self.hostEventsOut = static_cast<LV2_Atom_Sequence*> (data);
    else if (port == latencyPort)
        self.hostLatency = static_cast<float*> (data);
    else if (port == freeWheelingPort)
        self.hostFreeWheeling = static_cast<const float*> (data);
    else if (port == enabledPort)
        self.hostEnabled = static_cast<const float*> (data);
    else if (port >= firstParameterPort && port < firstParameterPort + numParameters)
        self.controls[port - firstParameterPort] = static_cast<const float*> (data);
}

void activate (LV2_Handle handle) { framework().activate (static_cast<Instance*> (handle)->inner); }
void deactivate (LV2_Handle handle) { framework().deactivate (static_cast<Instance*> (handle)->inner); }

void run (LV2_Handle handle, uint32_t frames)
{
    auto& self = *static_cast<Instance*> (handle);
    const auto& u = self.urids;

    if (self.hostFreeWheeling != nullptr && ! std::isnan (*self.hostFreeWheeling))
        self.freeWheeling = *self.hostFreeWheeling;
    if (self.hostEnabled != nullptr && ! std::isnan (*self.hostEnabled))
        self.enabled = *self.hostEnabled;

    writeClientInput (self);

    // The host's output sequence offers the capacity its size field names (as the client
    // itself reads it); a host without a map gets nothing written.
    const uint64_t hostCapacity = self.hostEventsOut != nullptr && self.hostHasMap ? self.hostEventsOut->atom.size : 0;
    SequenceWriter hostOut (hostCapacity > 0 ? self.hostEventsOut : nullptr, hostCapacity, u.sequence);

    uint32_t done = 0;
    do
    {
        const uint32_t piece = std::min (frames - done, self.preparedFrames);
        for (uint32_t c = 0; c < numChannels; ++c)
        {
            const auto* in = self.audioIn[c] != nullptr ? self.audioIn[c] + done : self.silence.data();
            auto* out = self.audioOut[c] != nullptr ? self.audioOut[c] + done : self.discard.data();
            framework().connect_port (self.inner, audioInPort + c, const_cast<float*> (in));
            framework().connect_port (self.inner, audioOutPort + c, out);
        }
        auto* fromClient = reinterpret_cast<LV2_Atom*> (self.fromClient.data());
        fromClient->type = u.chunk;
        fromClient->size = (uint32_t) eventBufferBytes;

        framework().run (self.inner, piece);
        readClientOutput (self, hostOut, done);

        // The events went with the first piece.
        SequenceWriter (self.toClient.data(), eventBufferBytes, u.sequence);
        done += piece;
    } while (done < frames);

    if (self.hostLatency != nullptr)
        *self.hostLatency = self.latency;
}

void cleanup (LV2_Handle handle)
{
    auto* self = static_cast<Instance*> (handle);
    framework().cleanup (self->inner);
    delete self;
}

//==============================================================================
struct CheckedRetrieve
{
    LV2_State_Retrieve_Function retrieve;
    LV2_State_Handle handle;
    const Urids* urids;
};

const void* retrieveChecked (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    const auto& c = *static_cast<const CheckedRetrieve*> (h);
    const void* value = c.retrieve (c.handle, key, size, type, flags);
    if (value == nullptr || key != c.urids->stateKey)
        return value;
    return *type == c.urids->atomString && isBlockText (static_cast<const char*> (value), *size) ? value : nullptr;
}

const LV2_State_Interface& frameworkState()
{
    return *static_cast<const LV2_State_Interface*> (framework().extension_data (LV2_STATE__interface));
}

LV2_State_Status save (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle storeHandle, uint32_t flags,
                       const LV2_Feature* const* features)
{
    auto& self = *static_cast<Instance*> (handle);
    if (! self.hostHasMap || store == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    try
    {
        return frameworkState().save (self.inner, store, storeHandle, flags, features);
    }
    catch (...) // nothing may unwind into the host
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle retrieveHandle,
                          uint32_t flags, const LV2_Feature* const* features)
{
    auto& self = *static_cast<Instance*> (handle);
    if (! self.hostHasMap || retrieve == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    CheckedRetrieve checked { retrieve, retrieveHandle, &self.urids };
    try
    {
        const auto status = frameworkState().restore (self.inner, retrieveChecked, &checked, flags, features);
        if (status == LV2_STATE_SUCCESS)
            self.portsFollowState = true;
        return status;
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { save, restore };
    if (uri == nullptr)
        return nullptr;
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;
    return framework().extension_data (uri); // the build's description writer; nothing that takes an instance
}

//==============================================================================
// The editor. The client's editor works on the client's instance, reached through
// instance-access; the host hands over ours, so the editor is given the client's.
// The host's idle calls also write what the editor changed to the host's ports.
const LV2UI_Descriptor& frameworkUi() { return *talvo_framework_lv2ui_descriptor (0); }

struct EditorInstance
{
    LV2UI_Handle inner = nullptr;
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    Instance* dsp = nullptr;
    std::array<uint32_t, numParameters> changesSeen {};
};

template <typename T>
const T* uiExtension (const char* uri)
{
    return static_cast<const T*> (frameworkUi().extension_data (uri));
}

LV2UI_Handle uiInstantiate (const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath, LV2UI_Write_Function write,
                            LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    if (features == nullptr)
        return nullptr;
    auto editor = std::make_unique<EditorInstance>();
    editor->write = write;
    editor->controller = controller;

    std::vector<LV2_Feature> translated;
    for (auto f = features; *f != nullptr; ++f)
    {
        translated.push_back (**f);
        if ((*f)->URI != nullptr && std::strcmp ((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0 && (*f)->data != nullptr)
        {
            editor->dsp = static_cast<Instance*> ((*f)->data);
            translated.back().data = editor->dsp->inner;
        }
    }
    if (editor->dsp == nullptr) // the client's editor cannot work without it
        return nullptr;
    std::vector<const LV2_Feature*> list;
    for (auto& f : translated)
        list.push_back (&f);
    list.push_back (nullptr);

    for (size_t i = 0; i < numParameters; ++i)
        editor->changesSeen[i] = editor->dsp->editor[i].changes.load (std::memory_order_acquire);
    try
    {
        editor->inner = frameworkUi().instantiate (&frameworkUi(), pluginUri, bundlePath, write, controller, widget, list.data());
    }
    catch (...)
    {
        return nullptr;
    }
    return editor->inner != nullptr ? editor.release() : nullptr;
}

void uiCleanup (LV2UI_Handle handle)
{
    auto* editor = static_cast<EditorInstance*> (handle);
    frameworkUi().cleanup (editor->inner);
    delete editor;
}

void uiPortEvent (LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    frameworkUi().port_event (static_cast<EditorInstance*> (handle)->inner, port, size, format, buffer);
}

// A value the editor gave a parameter goes to the host as that port's new value, as
// a plug-in's own UI writes it.
void writeEditorChanges (EditorInstance& editor)
{
    if (editor.write == nullptr)
        return;
    for (size_t i = 0; i < numParameters; ++i)
    {
        auto& exchange = editor.dsp->editor[i];
        const auto changes = exchange.changes.load (std::memory_order_acquire);
        if (changes == editor.changesSeen[i])
            continue;
        editor.changesSeen[i] = changes;
        const float value = exchange.value.load();
        exchange.noteWritten (value, editor.dsp->blocks.load (std::memory_order_relaxed));
        editor.write (editor.controller, firstParameterPort + (uint32_t) i, sizeof (float), 0, &value);
    }
}

int uiIdle (LV2UI_Handle handle)
{
    auto& editor = *static_cast<EditorInstance*> (handle);
    const auto* idle = uiExtension<LV2UI_Idle_Interface> (LV2_UI__idleInterface);
    const int closed = idle != nullptr && idle->idle != nullptr ? idle->idle (editor.inner) : 0;
    writeEditorChanges (editor);
    return closed;
}

int uiResize (LV2UI_Feature_Handle handle, int width, int height)
{
    const auto* resize = uiExtension<LV2UI_Resize> (LV2_UI__resize);
    return resize != nullptr ? resize->ui_resize (static_cast<EditorInstance*> (handle)->inner, width, height) : 1;
}

uint32_t uiGetOptions (LV2_Handle handle, LV2_Options_Option* options)
{
    const auto* o = uiExtension<LV2_Options_Interface> (LV2_OPTIONS__interface);
    return o != nullptr ? o->get (static_cast<EditorInstance*> (handle)->inner, options) : (uint32_t) LV2_OPTIONS_ERR_UNKNOWN;
}

uint32_t uiSetOptions (LV2_Handle handle, const LV2_Options_Option* options)
{
    const auto* o = uiExtension<LV2_Options_Interface> (LV2_OPTIONS__interface);
    return o != nullptr ? o->set (static_cast<EditorInstance*> (handle)->inner, options) : (uint32_t) LV2_OPTIONS_ERR_UNKNOWN;
}

const void* uiExtensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idle { uiIdle };
    static const LV2UI_Resize resize { nullptr, uiResize };
    static const LV2_Options_Interface options { uiGetOptions, uiSetOptions };
    if (uri == nullptr)
        return nullptr;
    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idle;
    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resize;
    if (std::strcmp (uri, LV2_OPTIONS__interface) == 0)
        return &options;
    return frameworkUi().extension_data (uri); // ui:noUserResize, which carries no data
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0 || talvo_framework_lv2_descriptor (0) == nullptr)
        return nullptr;
    static const LV2_Descriptor descriptor { framework().URI, instantiate, connectPort, activate,
                                             run, deactivate, cleanup, extensionData };
    return &descriptor;
}

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    if (index != 0 || talvo_framework_lv2ui_descriptor (0) == nullptr)
        return nullptr;
    static const LV2UI_Descriptor descriptor { frameworkUi().URI, uiInstantiate, uiCleanup, uiPortEvent, uiExtensionData };
    return &descriptor;
}
