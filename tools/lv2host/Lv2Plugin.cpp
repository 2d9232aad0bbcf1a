/*
 * Loads an LV2 plug-in through lilv and runs it as a host would. The bundle object owns the lilv
 * world and answers questions about the plug-in's description; the plug-in object instantiates it,
 * connects every port to its own memory and moves audio, parameter events and state across.
 * Parameter changes wait in a queue until the next process call, which writes them as patch:Set
 * events, runs the plug-in and collects the values it reports. State travels either as raw
 * properties or as lilv states. The bundle must outlive the plug-ins made from it, and these
 * methods take no lock, so calls on one instance must not overlap.
 */
#include "Lv2Plugin.h"

#include "BlockText.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace lv2host
{
namespace
{
const char* const rdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
// Room for a patch:Set on every frame of a 4096-frame block.
constexpr size_t eventBufferBytes = 1 << 19;

// Owns a node lilv hands over (lilv_world_get, lilv_new_*).
struct Node
{
    LilvNode* node;
    explicit Node (LilvNode* n) : node (n) {}
    ~Node() { lilv_node_free (node); }
    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;
    operator const LilvNode*() const { return node; }
};

// Copies the text of a node without taking ownership, and turns a missing node into an empty
// string, so optional labels and names need no check by the caller.
std::string stringOf (const LilvNode* node) { return node != nullptr ? lilv_node_as_string (node) : std::string(); }

// Tells whether the world holds the exact statement subject, predicate, object. It sees only data
// already loaded, which is why the constructor loads the plug-in's own files early.
bool asks (LilvWorld* world, const LilvNode* subject, const char* predicate, const char* object)
{
    Node key (lilv_new_uri (world, predicate)), answer (lilv_new_uri (world, object));
    return lilv_world_ask (world, subject, key, answer);
}
} // namespace

// An existing folder is loaded as a single bundle, without the installed plug-ins; any other
// argument is taken as the URI of an installed one. On failure the plug-in pointer stays null and
// errorText says why, so callers have to check before using the queries, which pass that pointer
// straight to lilv.
Lv2Bundle::Lv2Bundle (const std::string& pathOrUri)
{
    world = lilv_world_new();
    const LilvPlugins* all = nullptr;
    std::error_code ignored;
    // The error_code overload does not throw, so a URI or a path that cannot be examined simply
    // counts as no folder.
    if (std::filesystem::is_directory (pathOrUri, ignored))
    {
        auto path = std::filesystem::absolute (pathOrUri).lexically_normal().string();
        // LV2 bundle URIs end in a slash, and the comparison in the loop below is exact, so the
        // folder "/a/b.lv2" has to become "/a/b.lv2/".
        if (path.back() != '/')
            path += '/';
        Node bundleUri (lilv_new_file_uri (world, nullptr, path.c_str()));
        lilv_world_load_bundle (world, bundleUri);
        all = lilv_world_get_all_plugins (world);
        LILV_FOREACH (plugins, i, all)
        {
            const auto* candidate = lilv_plugins_get (all, i);
            // The loop does not stop at a match, so of several plug-ins in one bundle the last one
            // visited is kept.
            if (lilv_node_equals (lilv_plugin_get_bundle_uri (candidate), bundleUri))
                plugin = candidate;
        }
        if (plugin == nullptr)
            errorText = pathOrUri + " describes no LV2 plug-in";
    }
    else
    {
        lilv_world_load_all (world);
        all = lilv_world_get_all_plugins (world);
        Node uri (lilv_new_uri (world, pathOrUri.c_str()));
        plugin = lilv_plugins_get_by_uri (all, uri);
        if (plugin == nullptr)
            errorText = "no LV2 plug-in " + pathOrUri + " is installed (on LV2_PATH, or in lilv's default folders) and no bundle folder has that name";
    }
    // lilv reads a plug-in's own files on first use; the parameter queries below go to
    // the world directly, so the files are read now.
    if (plugin != nullptr)
        lilv_world_load_resource (world, lilv_plugin_get_uri (plugin));
}

// The plug-in pointer belongs to the world and goes with it, so it is not freed separately.
Lv2Bundle::~Lv2Bundle() { lilv_world_free (world); }

// Finds the presets related to the plug-in. The relation may be known from a manifest alone, so
// each preset's own data is loaded before its label is looked up; a preset without a label is
// listed with an empty one.
std::vector<Lv2Bundle::PresetInfo> Lv2Bundle::presets() const
{
    std::vector<PresetInfo> result;
    Node presetClass (lilv_new_uri (world, "http://lv2plug.in/ns/ext/presets#Preset"));
    Node labelKey (lilv_new_uri (world, "http://www.w3.org/2000/01/rdf-schema#label"));
    LilvNodes* related = lilv_plugin_get_related (plugin, presetClass);
    LILV_FOREACH (nodes, i, related)
    {
        const auto* preset = lilv_nodes_get (related, i);
        lilv_world_load_resource (world, preset);
        Node label (lilv_world_get (world, preset, labelKey, nullptr));
        result.push_back ({ stringOf (preset), stringOf (label) });
    }
    lilv_nodes_free (related);
    return result;
}

// Adds another bundle to the same world, for instance one that holds presets. The result only
// tells whether the path could be turned into a URI: lilv_world_load_bundle returns nothing, so
// true does not prove that the bundle was readable.
bool Lv2Bundle::loadBundle (const std::string& path)
{
    auto folder = std::filesystem::absolute (path).lexically_normal().string();
    if (folder.back() != '/')
        folder += '/';
    Node uri (lilv_new_file_uri (world, nullptr, folder.c_str()));
    if (uri.node == nullptr)
        return false;
    lilv_world_load_bundle (world, uri);
    return true;
}

std::string Lv2Bundle::uri() const { return stringOf (lilv_plugin_get_uri (plugin)); }

std::string Lv2Bundle::name() const
{
    Node n (lilv_plugin_get_name (plugin));
    return stringOf (n);
}

std::string Lv2Bundle::bundlePath() const
{
    // lilv allocates the parsed path, so it is copied into a string and then released with
    // lilv_free. A URI that is not a file URI gives an empty path.
    char* path = lilv_file_uri_parse (stringOf (lilv_plugin_get_bundle_uri (plugin)).c_str(), nullptr);
    std::string out = path != nullptr ? path : "";
    lilv_free (path);
    return out;
}

bool Lv2Bundle::hasClass (const std::string& classUri) const
{
    return asks (world, lilv_plugin_get_uri (plugin), rdfType, classUri.c_str());
}

// Describes the ports in index order, so an entry's position equals its port index. The
// constructor of Lv2Plugin relies on these flags to choose what memory each port is connected to.
std::vector<PortInfo> Lv2Bundle::ports() const
{
    Node audio (lilv_new_uri (world, LV2_CORE__AudioPort)), control (lilv_new_uri (world, LV2_CORE__ControlPort)),
        atom (lilv_new_uri (world, LV2_ATOM__AtomPort)), input (lilv_new_uri (world, LV2_CORE__InputPort));
    std::vector<PortInfo> out;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        PortInfo info { i, stringOf (lilv_port_get_symbol (plugin, port)), {}, lilv_port_is_a (plugin, port, input),
                        lilv_port_is_a (plugin, port, audio), lilv_port_is_a (plugin, port, control),
                        lilv_port_is_a (plugin, port, atom), 0, 0, 0 };
        Node name (lilv_port_get_name (plugin, port));
        info.name = stringOf (name);
        if (info.control)
        {
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            // Hands over up to three new nodes, which have to be freed here. A limit the
            // description leaves out stays null and is stored as 0; ports other than control ports
            // keep 0 for all three.
            lilv_port_get_range (plugin, port, &def, &min, &max);
            info.defaultValue = def != nullptr ? lilv_node_as_float (def) : 0.0f;
            info.minimum = min != nullptr ? lilv_node_as_float (min) : 0.0f;
            info.maximum = max != nullptr ? lilv_node_as_float (max) : 0.0f;
            lilv_node_free (def);
            lilv_node_free (min);
            lilv_node_free (max);
        }
        out.push_back (info);
    }
    return out;
}

// The plug-in's parameters are its input control ports without a designation (the
// host's own switches, "enabled" and "freeWheeling", have one).
std::vector<ParameterInfo> Lv2Bundle::parameters() const
{
    Node control (lilv_new_uri (world, LV2_CORE__ControlPort)), input (lilv_new_uri (world, LV2_CORE__InputPort)),
        designation (lilv_new_uri (world, LV2_CORE__designation)), unit (lilv_new_uri (world, LV2_UNITS__unit)),
        enumeration (lilv_new_uri (world, LV2_CORE__enumeration)), toggled (lilv_new_uri (world, LV2_CORE__toggled)),
        integer (lilv_new_uri (world, LV2_CORE__integer));
    std::vector<ParameterInfo> out;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        if (! lilv_port_is_a (plugin, port, control) || ! lilv_port_is_a (plugin, port, input))
            continue;
        // A set designation marks a port whose meaning the host knows, so it is left out here,
        // although ports() still lists it and setControl can still reach it.
        LilvNodes* designations = lilv_port_get_value (plugin, port, designation);
        const bool designated = designations != nullptr && lilv_nodes_size (designations) > 0;
        lilv_nodes_free (designations);
        if (designated)
            continue;

        ParameterInfo p;
        p.port = i;
        p.id = stringOf (lilv_port_get_symbol (plugin, port));
        // The plug-in's URI, a colon and the port symbol: the same form that setParameterAt maps
        // to a property and readOutputEvents strips again.
        p.uri = uri() + ":" + p.id;
        Node name (lilv_port_get_name (plugin, port));
        p.label = stringOf (name);
        LilvNodes* units = lilv_port_get_value (plugin, port, unit);
        if (units != nullptr && lilv_nodes_size (units) > 0)
            p.unit = stringOf (lilv_nodes_get_first (units));
        lilv_nodes_free (units);
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range (plugin, port, &def, &min, &max);
        // Unlike ports(), missing limits become the range 0 to 1, and a missing default becomes
        // the minimum.
        p.minimum = min != nullptr ? lilv_node_as_float (min) : 0.0;
        p.maximum = max != nullptr ? lilv_node_as_float (max) : 1.0;
        p.defaultValue = def != nullptr ? lilv_node_as_float (def) : p.minimum;
        lilv_node_free (def);
        lilv_node_free (min);
        lilv_node_free (max);
        p.enumeration = lilv_port_has_property (plugin, port, enumeration);
        p.toggled = lilv_port_has_property (plugin, port, toggled);
        p.integer = lilv_port_has_property (plugin, port, integer);
        LilvScalePoints* points = lilv_port_get_scale_points (plugin, port);
        LILV_FOREACH (scale_points, k, points)
        {
            const auto* point = lilv_scale_points_get (points, k);
            p.scalePoints.push_back ({ lilv_node_as_float (lilv_scale_point_get_value (point)),
                                       stringOf (lilv_scale_point_get_label (point)) });
        }
        lilv_scale_points_free (points);
        // lilv returns scale points as an unordered collection; sorting by value gives callers a
        // stable, ascending list.
        std::sort (p.scalePoints.begin(), p.scalePoints.end(), [] (auto& a, auto& b) { return a.value < b.value; });
        out.push_back (p);
    }
    return out;
}

// Looks for patch:writable or patch:readable statements about the plug-in with any object, for
// which the null last argument stands. One statement of either kind is enough.
bool Lv2Bundle::listsPatchProperties() const
{
    Node writable (lilv_new_uri (world, LV2_PATCH__writable)), readable (lilv_new_uri (world, LV2_PATCH__readable));
    LilvNodes* w = lilv_world_find_nodes (world, lilv_plugin_get_uri (plugin), writable, nullptr);
    LilvNodes* r = lilv_world_find_nodes (world, lilv_plugin_get_uri (plugin), readable, nullptr);
    const bool any = lilv_nodes_size (w) + lilv_nodes_size (r) > 0;
    lilv_nodes_free (w);
    lilv_nodes_free (r);
    return any;
}

// Builds the whole parameter list anew on each call and compares symbols exactly, so a caller with
// many lookups does better to keep the result of parameters().
std::optional<ParameterInfo> Lv2Bundle::findParameter (const std::string& id) const
{
    for (auto& p : parameters())
        if (p.id == id)
            return p;
    return std::nullopt;
}

// Builds the options and features first, because instantiation needs them, then gives every port
// its memory, and activates last. If instantiation fails, the object remains with a null instance
// and an error text, and process refuses to run.
Lv2Plugin::Lv2Plugin (Lv2Bundle& b, double sampleRate, int maximumBlock, bool connectSequences)
    : bundle (b), maxBlock (maximumBlock), sequencesConnected (connectSequences)
{
    auto& map = bundle.getMap();
    blockLengthOption = maxBlock;
    const auto intType = map.map (LV2_ATOM__Int);
    // The entries point at members rather than locals, so the values stay valid as long as this
    // object. The all-zero entry ends the list.
    options = { { LV2_OPTIONS_INSTANCE, 0, map.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &blockLengthOption },
                { LV2_OPTIONS_INSTANCE, 0, map.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minimumBlockOption },
                { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
    featureStore = { { LV2_URID__map, map.mapFeature() },
                     { LV2_URID__unmap, map.unmapFeature() },
                     { LV2_OPTIONS__options, options.data() },
                     { LV2_BUF_SIZE__boundedBlockLength, nullptr } };
    // The pointers refer to the elements of featureStore, which must not grow or be reassigned
    // afterwards. The null ends the array, as LV2 expects, and the same array is passed again when
    // state is saved or restored.
    for (auto& f : featureStore)
        features.push_back (&f);
    features.push_back (nullptr);

    instance = lilv_plugin_instantiate (bundle.getPlugin(), sampleRate, features.data());
    if (instance == nullptr)
    {
        errorText = "the plug-in could not be instantiated";
        return;
    }

    // Counted in units of eight bytes: 524288 / 8 = 65536 elements, while the forge and the output
    // header work with the size in bytes.
    eventInput.assign (eventBufferBytes / 8, 0);
    eventOutput.assign (eventBufferBytes / 8, 0);
    lv2_atom_forge_init (&forge, map.mapFeature());

    const auto ports = bundle.ports();
    inputBuffers.reserve (ports.size());
    outputBuffers.reserve (ports.size());
    for (const auto& port : ports)
    {
        if (port.audio)
        {
            auto& list = port.input ? audioInputs : audioOutputs;
            auto& buffers = port.input ? inputBuffers : outputBuffers;
            list.push_back (port.index);
            buffers.emplace_back ((size_t) maxBlock, 0.0f);
            // The plug-in keeps this address between runs, so the buffer must not be resized
            // later. Audio is copied through it, and the caller's channel pointers may therefore
            // change from block to block.
            lilv_instance_connect_port (instance, port.index, buffers.back().data());
        }
        else if (port.atom)
            lilv_instance_connect_port (instance, port.index,
                                        ! connectSequences ? nullptr : port.input ? eventInput.data() : eventOutput.data());
        else if (port.control && port.input)
        {
            controlValues[port.symbol] = port.defaultValue;
            // The port is connected to the float inside the map itself. Elements of a std::map
            // keep their address when others are added, but erasing this one would leave the
            // plug-in with a dangling pointer.
            lilv_instance_connect_port (instance, port.index, &controlValues[port.symbol]);
        }
        else if (port.control)
            lilv_instance_connect_port (instance, port.index, &latencyValue);
    }
    lilv_instance_activate (instance);
}

Lv2Plugin::~Lv2Plugin()
{
    if (instance != nullptr)
    {
        // LV2 wants an activated instance deactivated before its cleanup, which lilv_instance_free
        // performs.
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
}

void Lv2Plugin::setParameter (const std::string& id, float plainValue) { setParameterAt (id, plainValue, 0); }

// Only queues the change, and it is delivered at the next process call with sequences connected.
// Events are written in the order of these calls and a sequence has to be in time order, so frames
// must not decrease within a block; they count from the start of that block.
void Lv2Plugin::setParameterAt (const std::string& id, float plainValue, int64_t frame)
{
    pendingChanges.push_back ({ bundle.getMap().map ((bundle.uri() + ":" + id).c_str()), plainValue, frame });
}

void Lv2Plugin::setEnabled (bool enabled) { controlValues["enabled"] = enabled ? 1.0f : 0.0f; }

// Writes the float the port is connected to, so the plug-in sees it at its next run, without an
// event. The value is not clamped to the port's range. Looking it up with find keeps an unknown
// symbol from adding an entry.
bool Lv2Plugin::setControl (const std::string& symbol, float value)
{
    const auto it = controlValues.find (symbol);
    if (it == controlValues.end())
        return false;
    it->second = value;
    return true;
}

std::optional<float> Lv2Plugin::controlValue (const std::string& symbol) const
{
    const auto it = controlValues.find (symbol);
    return it != controlValues.end() ? std::optional<float> (it->second) : std::nullopt;
}

// Turns the queued changes into one sequence of patch:Set objects and prepares the output buffer.
// It has to run before every run with connected sequences, even with nothing queued: the plug-in
// then gets an empty sequence instead of the previous block's events.
void Lv2Plugin::writeInputEvents()
{
    auto& map = bundle.getMap();
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (eventInput.data()), eventBufferBytes);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);
    for (const auto& [property, value, frame] : pendingChanges)
    {
        lv2_atom_forge_frame_time (&forge, frame);
        LV2_Atom_Forge_Frame object;
        // While a frame is open, whatever is forged also adds to the size of the atoms around it,
        // so frames are closed from the inside out: each object before the next event, the
        // sequence last.
        lv2_atom_forge_object (&forge, &object, 0, map.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, map.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, property);
        lv2_atom_forge_key (&forge, map.map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &object);
    }
    lv2_atom_forge_pop (&forge, &sequence);
    pendingChanges.clear();

    // The output sequence offers its whole capacity to the plug-in.
    auto* out = reinterpret_cast<LV2_Atom*> (eventOutput.data());
    out->type = map.map (LV2_ATOM__Chunk);
    // The size in an atom header leaves out the header itself: 524288 - 8 = 524280 bytes.
    out->size = (uint32_t) (eventBufferBytes - sizeof (LV2_Atom));
}

// Keeps what the plug-in reported in the latest block only. If a property occurs several times,
// the last event wins.
void Lv2Plugin::readOutputEvents()
{
    auto& map = bundle.getMap();
    reported.clear();
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (eventOutput.data());
    // writeInputEvents left the type as Chunk, so if it is not a Sequence now, the plug-in has
    // written none and there is nothing to parse.
    if (sequence->atom.type != map.map (LV2_ATOM__Sequence))
        return;
    const auto prefix = bundle.uri() + ":";
    LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
    {
        if (event->body.type != map.map (LV2_ATOM__Object))
            continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        if (object->body.otype != map.map (LV2_PATCH__Set))
            continue;
        const LV2_Atom *property = nullptr, *value = nullptr;
        // Sets a pointer only for a key it finds, hence the null checks; the closing 0 ends the
        // argument list. The types are checked before the casts below read the bodies.
        lv2_atom_object_get (object, map.map (LV2_PATCH__property), &property, map.map (LV2_PATCH__value), &value, 0);
        if (property == nullptr || value == nullptr || property->type != map.map (LV2_ATOM__URID)
            || value->type != map.map (LV2_ATOM__Float))
            continue;
        const char* uri = map.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
        std::string id = uri != nullptr ? uri : "";
        // A property of this plug-in is reported under its plain symbol, the id that parameters()
        // gives; any other keeps its full URI.
        if (id.compare (0, prefix.size(), prefix) == 0)
            id = id.substr (prefix.size());
        reported[id] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
    }
}

// Processes in place: the channels supply the input and then receive the output. There must be as
// many pointers as the larger of the two port counts, each with numSamples samples. False means
// that nothing was run or changed.
bool Lv2Plugin::process (float* const* channels, int numSamples)
{
    // The port buffers hold maxBlock samples, so a longer block would write past their end. Zero
    // samples are allowed and still deliver the queued events.
    if (instance == nullptr || numSamples > maxBlock || numSamples < 0)
        return false;
    for (size_t c = 0; c < inputBuffers.size(); ++c)
        std::copy (channels[c], channels[c] + numSamples, inputBuffers[c].data());
    if (sequencesConnected)
        writeInputEvents();
    // The wrapper encloses only the plug-in's own run, not the copying or the event handling here.
    // It has to call the function it is given, or the block is not processed.
    if (runWrapper)
        runWrapper ([&] { lilv_instance_run (instance, (uint32_t) numSamples); });
    else
        lilv_instance_run (instance, (uint32_t) numSamples);
    if (sequencesConnected)
        readOutputEvents();
    for (size_t c = 0; c < outputBuffers.size(); ++c)
        std::copy (outputBuffers[c].data(), outputBuffers[c].data() + numSamples, channels[c]);
    return true;
}

namespace
{
// Null when the plug-in offers no state interface; saving then gives no properties and restoring
// returns false.
const LV2_State_Interface* stateInterfaceOf (LilvInstance* instance)
{
    return static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
}

// What the store callback needs. LV2 takes a plain function pointer, so the lambda cannot capture
// anything and gets this through its handle.
struct PropertyTable
{
    UridMap* map;
    std::map<std::string, StateProperty>* properties;
};
} // namespace

// Lets the plug-in store its state through a callback and keeps each property under its key's URI.
// URIDs are numbers that hold only for this map, so key and type are both turned back into URIs.
std::map<std::string, StateProperty> Lv2Plugin::saveProperties() const
{
    std::map<std::string, StateProperty> properties;
    const auto* state = stateInterfaceOf (instance);
    if (state == nullptr)
        return properties;
    PropertyTable table { &bundle.getMap(), &properties };
    auto store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t) -> LV2_State_Status
    {
        auto* t = static_cast<PropertyTable*> (handle);
        const char* keyUri = t->map->unmap (key);
        const char* typeUri = t->map->unmap (type);
        if (keyUri == nullptr || typeUri == nullptr)
            return LV2_STATE_ERR_UNKNOWN;
        // The plug-in may release its memory once the callback returns, so the bytes are copied.
        const auto* bytes = static_cast<const char*> (value);
        (*t->properties)[keyUri] = { typeUri, std::vector<char> (bytes, bytes + size) };
        return LV2_STATE_SUCCESS;
    };
    state->save (lilv_instance_get_handle (instance), store, &table, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    return properties;
}

// The reverse of saveProperties: the plug-in asks for keys by URID and gets the bytes with their
// type. A key that is absent returns null, and the plug-in decides what that means.
bool Lv2Plugin::restoreProperties (const std::map<std::string, StateProperty>& properties)
{
    const auto* state = stateInterfaceOf (instance);
    if (state == nullptr)
        return false;
    // The table keyed by URID, as the plug-in asks for it; the types mapped once here.
    struct Table
    {
        // Points to the caller's byte vectors instead of copying them. That holds because the
        // plug-in's restore call ends before this method returns.
        std::map<uint32_t, std::pair<uint32_t, const std::vector<char>*>> byKey;
    } table;
    for (const auto& [key, property] : properties)
        table.byKey[bundle.getMap().map (key.c_str())] = { bundle.getMap().map (property.type.c_str()), &property.value };
    auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
    {
        const auto& byKey = static_cast<Table*> (handle)->byKey;
        const auto it = byKey.find (key);
        if (it == byKey.end())
            return nullptr;
        *size = it->second.second->size();
        *type = it->second.first;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return it->second.second->data();
    };
    return state->restore (lilv_instance_get_handle (instance), retrieve, &table, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                           features.data())
           == LV2_STATE_SUCCESS;
}

// Gets the binary state out of the one string property that setStateBlob writes. An absent
// property, another type and text that does not decode all give an empty blob, so callers cannot
// tell these cases from a state that is empty.
std::vector<char> Lv2Plugin::getStateBlob() const
{
    const auto properties = saveProperties();
    const auto it = properties.find (bundle.uri() + ":StateString");
    if (it == properties.end() || it->second.type != LV2_ATOM__String)
        return {};
    // The stored string includes its terminating zero.
    const auto& value = it->second.value;
    // Cuts at the first zero, or takes the whole value if there is none; a zero left in would make
    // the length check in decodeBlockText fail.
    const std::string text (value.data(), std::find (value.begin(), value.end(), '\0') - value.begin());
    return decodeBlockText (text).value_or (std::vector<char>());
}

bool Lv2Plugin::setStateBlob (const std::vector<char>& blob)
{
    auto text = encodeBlockText (blob);
    StateProperty property { LV2_ATOM__String, std::vector<char> (text.begin(), text.end()) };
    // The size of an LV2 string atom includes its terminator, so the zero has to be part of the
    // stored bytes.
    property.value.push_back ('\0');
    return restoreProperties ({ { bundle.uri() + ":StateString", property } });
}

namespace
{
// lilv calls this for a port's value while it builds a state. Returning null for a symbol that is
// not in the map leaves that port out of the state, which is how newStateFromInstance limits the
// ports it saves.
const void* portValue (const char* symbol, void* user, uint32_t* size, uint32_t* type)
{
    auto* values = static_cast<std::pair<std::map<std::string, float>*, UridMap*>*> (user);
    const auto it = values->first->find (symbol);
    if (it == values->first->end())
        return nullptr;
    *size = sizeof (float);
    *type = values->second->map (LV2_ATOM__Float);
    return &it->second;
}

// The counterpart for restoring: it writes into the connected floats. Symbols that are unknown and
// values that are not a single Float are ignored, and the port keeps its value.
void setPortValue (const char* symbol, void* user, const void* value, uint32_t size, uint32_t type)
{
    auto* values = static_cast<std::pair<std::map<std::string, float>*, UridMap*>*> (user);
    const auto it = values->first->find (symbol);
    if (it != values->first->end() && size == sizeof (float) && type == values->second->map (LV2_ATOM__Float))
        std::memcpy (&it->second, value, sizeof (float));
}
} // namespace

// Builds a lilv state from the instance's properties and the control values. An empty list keeps
// all ports; with { "gain" } only that port's value is saved. The caller owns the result and has
// to free it.
LilvState* Lv2Plugin::newStateFromInstance (const std::vector<std::string>& ports) const
{
    auto& map = bundle.getMap();
    // A copy, because erasing from controlValues itself would remove floats the plug-in is
    // connected to.
    auto kept = controlValues;
    if (! ports.empty())
        for (auto it = kept.begin(); it != kept.end();)
            it = std::find (ports.begin(), ports.end(), it->first) == ports.end() ? kept.erase (it) : std::next (it);
    std::pair<std::map<std::string, float>*, UridMap*> values { &kept, &map };
    return lilv_state_new_from_instance (bundle.getPlugin(), instance, map.mapFeature(), nullptr, nullptr, nullptr, nullptr,
                                         portValue, &values, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
}

// Takes ownership of the state and frees it after use, so callers can pass a newly made one
// directly. Null, from a text or preset lilv could not read, gives false; true means that a state
// was applied, not that the plug-in accepted every value.
bool Lv2Plugin::restore (LilvState* state)
{
    if (state == nullptr)
        return false;
    std::pair<std::map<std::string, float>*, UridMap*> values { &controlValues, &bundle.getMap() };
    lilv_state_restore (state, instance, setPortValue, &values, 0, features.data());
    lilv_state_free (state);
    return true;
}

std::string Lv2Plugin::saveStateTurtle (const std::string& subject, const std::string& label,
                                        const std::vector<std::string>& ports) const
{
    LilvState* state = newStateFromInstance (ports);
    if (state == nullptr)
        return {};
    if (! label.empty())
        lilv_state_set_label (state, label.c_str());
    auto& map = bundle.getMap();
    // The text is allocated by lilv; it is copied before it and the state are freed. An empty
    // result means that no state or no text could be made.
    char* text = lilv_state_to_string (bundle.getWorld(), map.mapFeature(), map.unmapFeature(), state, subject.c_str(), nullptr);
    std::string out = text != nullptr ? text : "";
    lilv_free (text);
    lilv_state_free (state);
    return out;
}

bool Lv2Plugin::restoreStateTurtle (const std::string& turtle)
{
    return restore (lilv_state_new_from_string (bundle.getWorld(), bundle.getMap().mapFeature(), turtle.c_str()));
}

bool Lv2Plugin::restorePreset (const std::string& presetUri)
{
    Node uri (lilv_new_uri (bundle.getWorld(), presetUri.c_str()));
    // A preset may be known only by its manifest entry; this reads its own file into the world,
    // from which the state is then built.
    lilv_world_load_resource (bundle.getWorld(), uri);
    return restore (lilv_state_new_from_world (bundle.getWorld(), bundle.getMap().mapFeature(), uri));
}

// Writes the instance's state as a preset bundle and returns the new preset's URI, or an empty
// string on failure. With the label "Warm" in folder d, the preset goes to
// d/Warm.preset.lv2/Warm.ttl. The label thus becomes part of file names and has to be valid as
// one.
std::string Lv2Plugin::savePresetBundle (const std::string& dir, const std::string& label) const
{
    LilvState* state = newStateFromInstance();
    if (state == nullptr)
        return {};
    lilv_state_set_label (state, label.c_str());
    auto& map = bundle.getMap();
    const auto bundleDir = (std::filesystem::path (dir) / (label + ".preset.lv2")).string();
    const bool saved = lilv_state_save (bundle.getWorld(), map.mapFeature(), map.unmapFeature(), state, nullptr,
                                        bundleDir.c_str(), (label + ".ttl").c_str())
                       == 0;
    // The URI node belongs to the state, so its text is copied before the state is freed.
    const std::string uri = saved && lilv_state_get_uri (state) != nullptr ? lilv_node_as_uri (lilv_state_get_uri (state)) : "";
    lilv_state_free (state);
    return uri;
}
} // namespace lv2host
