// The LV2 entry point. It hands out the framework's descriptor with one change: the
// state a host restores is checked before the framework's client decodes it.
//
// The client keeps the state blob as text ("<byte count>.<six bits per character>")
// and sizes its buffer from the count before reading a single character: a damaged
// session with "-1." or a count of billions makes it allocate without bound or throw
// std::bad_alloc through the C interface into the host. Text that is not exactly what
// the client writes is withheld, so the client finds no state and the instance keeps
// its settings, as it does for every other damaged state.

#undef lv2_descriptor // renamed for the framework's client by the build; this is the real one

#include "StateText.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

extern "C" const LV2_Descriptor* talvo_framework_lv2_descriptor (uint32_t index);

namespace
{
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

// What each instance needs to recognise its state: the host's URIDs for the key
// and for the string type. Filled when the host instantiates; read when it restores.
struct StateUrids
{
    LV2_URID key = 0, stringType = 0;
};

std::mutex instancesLock;
std::map<LV2_Handle, StateUrids> instances;

const LV2_Descriptor& framework() { return *talvo_framework_lv2_descriptor (0); }

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    const LV2_URID_Map* map = nullptr;
    for (auto f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*> ((*f)->data);

    auto handle = framework().instantiate (&framework(), rate, bundle, features);
    if (handle != nullptr && map != nullptr)
    {
        const auto key = std::string (framework().URI) + ":StateString";
        const StateUrids urids { map->map (map->handle, key.c_str()), map->map (map->handle, LV2_ATOM__String) };
        const std::lock_guard<std::mutex> guard (instancesLock);
        instances[handle] = urids;
    }
    return handle;
}

void cleanup (LV2_Handle handle)
{
    {
        const std::lock_guard<std::mutex> guard (instancesLock);
        instances.erase (handle);
    }
    framework().cleanup (handle);
}

struct CheckedRetrieve
{
    LV2_State_Retrieve_Function retrieve;
    LV2_State_Handle handle;
    StateUrids urids;
};

const void* retrieveChecked (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    const auto& c = *static_cast<const CheckedRetrieve*> (h);
    const void* value = c.retrieve (c.handle, key, size, type, flags);
    if (value == nullptr || key != c.urids.key)
        return value;
    return *type == c.urids.stringType && isBlockText (static_cast<const char*> (value), *size) ? value : nullptr;
}

const LV2_State_Interface& frameworkState()
{
    return *static_cast<const LV2_State_Interface*> (framework().extension_data (LV2_STATE__interface));
}

LV2_State_Status save (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle storeHandle, uint32_t flags,
                       const LV2_Feature* const* features)
{
    try
    {
        return frameworkState().save (handle, store, storeHandle, flags, features);
    }
    catch (...) // nothing may unwind into the host
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle retrieveHandle,
                          uint32_t flags, const LV2_Feature* const* features)
{
    CheckedRetrieve checked { retrieve, retrieveHandle, {} };
    {
        const std::lock_guard<std::mutex> guard (instancesLock);
        const auto it = instances.find (handle);
        if (it == instances.end())
            return LV2_STATE_ERR_NO_FEATURE;
        checked.urids = it->second;
    }
    try
    {
        return frameworkState().restore (handle, retrieveChecked, &checked, flags, features);
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { save, restore };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;
    return framework().extension_data (uri);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0 || talvo_framework_lv2_descriptor (0) == nullptr)
        return nullptr;
    static const LV2_Descriptor descriptor { framework().URI, instantiate, framework().connect_port, framework().activate,
                                             framework().run, framework().deactivate, cleanup, extensionData };
    return &descriptor;
}
