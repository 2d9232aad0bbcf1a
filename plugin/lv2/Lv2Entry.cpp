// The LV2 entry points. The framework's LV2 client makes the processor and keeps the
// state and the editor; the audio path is ours (Lv2Instance.h). This layer stands
// between the client and the host and hands the client only what it can take:
//
//  - Instantiation. The client insists on urid:map, options and boundedBlockLength,
//    and on a maxBlockLength option typed atom:Int of exactly four bytes; it prepares
//    the processor for whatever length that option says. Here every option is read by
//    its type and size as hosts send them, the processor is always prepared for a sane
//    block length (longer blocks are run in pieces of that length), and a host without
//    urid:map gets a private map. Only a host that sends no features array at all, or a
//    urid:map without a map function, is refused.
//  - Parameters as control ports. Each parameter is also an input control port (the
//    twelve ports after the client's own), so hosts that speak only control ports can
//    set and automate them; what the plug-in changes itself is written back to the
//    host's port by the editor layer below, the way a plug-in's own UI does it.
//  - Events. The host's input sequence is read with every size checked against the
//    sequence and the object it belongs to; reading ends at an event that cannot be
//    one (type 0, or running past the sequence). No atom port needs to be connected.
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

#include "Lv2Instance.h"
#include "StateText.h"
#include "TalvoProcessor.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern "C" const LV2_Descriptor* talvo_framework_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* talvo_framework_lv2ui_descriptor (uint32_t index);

namespace
{
using namespace lv2instance;

// The longest block the processor is prepared for. A host's longer blocks are run in
// pieces of this length; a host that names no usable maximum gets it too.
constexpr uint32_t preparedFramesLimit = 8192;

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
        // The client made the processor on this thread, as it returned: ours to run.
        auto* processor = TalvoProcessor::lastCreatedOnThisThread();
        if (processor == nullptr)
        {
            framework().cleanup (client);
            logLine (log, hostMap, "not instantiated: the plug-in could not be created");
            return nullptr;
        }
        auto* instance = new Instance (client, *processor, map, hostMap != nullptr, frames, framework().URI);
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

void run (LV2_Handle handle, uint32_t frames) { lv2instance::run (*static_cast<Instance*> (handle), frames); }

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
    const lv2atoms::Urids* urids;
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

// A value the plug-in changed itself (its editor, a restored state) goes to the host as
// that port's new value, as a plug-in's own UI writes it.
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