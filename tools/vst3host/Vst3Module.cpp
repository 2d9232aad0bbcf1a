/*
 * Loads a plug-in binary and obtains its factory, in the order find, open, look up
 * GetPluginFactory, run the module's entry function, call the factory function. The first step
 * that fails leaves a message and no factory. Small static functions with the same names on each
 * platform hide the system calls, so the constructor and destructor are written once. The
 * destructor goes backwards, so everything made from the factory must be gone before it runs.
 */
#include "Vst3Module.h"

#include <filesystem>

#if defined(_WIN32)
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

namespace vst3host
{
namespace fs = std::filesystem;

// A path that is not a directory is returned unchanged, so a direct path to the binary works, and
// a missing one is reported by the constructor.
std::string binaryInsideBundle (const std::string& bundlePath)
{
    auto bundle = fs::path (bundlePath).lexically_normal();
    // "Name.vst3/" ends in an empty file name; stepping to the parent gives "Name.vst3", without
    // which the stem below would be empty.
    if (! bundle.has_filename())
        bundle = bundle.parent_path();
    if (! fs::is_directory (bundle))
        return bundlePath;

    const auto stem = bundle.stem().string();
#if defined(_WIN32)
    return (bundle / "Contents" / "x86_64-win" / (stem + ".vst3")).string();
#elif defined(__aarch64__)
    return (bundle / "Contents" / "aarch64-linux" / (stem + ".so")).string();
#else
    return (bundle / "Contents" / "x86_64-linux" / (stem + ".so")).string();
#endif
}

// Platform-specific loading: LoadLibrary + InitDll on Windows, dlopen + ModuleEntry elsewhere.
#if defined(_WIN32)
static void* openLibrary (const std::string& path) { return (void*) LoadLibraryA (path.c_str()); }
static void* findSymbol (void* h, const char* name) { return (void*) GetProcAddress ((HMODULE) h, name); }
static void closeLibrary (void* h) { FreeLibrary ((HMODULE) h); }
static std::string libraryError() { return "LoadLibrary failed, error " + std::to_string (GetLastError()); }
// InitDll is optional: a module without it counts as entered, and only a false result is a
// failure.
static bool enterModule (void* h)
{
    using InitFn = bool (*)();
    auto init = (InitFn) findSymbol (h, "InitDll");
    return init == nullptr || init();
}
static void exitModule (void* h)
{
    using ExitFn = bool (*)();
    if (auto exit = (ExitFn) findSymbol (h, "ExitDll"))
        exit();
}
#else
// RTLD_NOW makes unresolved symbols fail here rather than in a later call; RTLD_LOCAL keeps the
// module's symbols from serving other libraries.
static void* openLibrary (const std::string& path) { return dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL); }
static void* findSymbol (void* h, const char* name) { return dlsym (h, name); }
static void closeLibrary (void* h) { dlclose (h); }
// dlerror clears the error as it returns it, so it is called once and the result kept.
static std::string libraryError() { const char* e = dlerror(); return e != nullptr ? e : "unknown error"; }
// Unlike InitDll, ModuleEntry receives the library handle.
static bool enterModule (void* h)
{
    using EntryFn = bool (*) (void*);
    auto entry = (EntryFn) findSymbol (h, "ModuleEntry");
    return entry == nullptr || entry (h);
}
static void exitModule (void* h)
{
    using ExitFn = bool (*)();
    if (auto exit = (ExitFn) findSymbol (h, "ModuleExit"))
        exit();
}
#endif

Vst3Module::Vst3Module (const std::string& bundlePath)
    : binary (binaryInsideBundle (bundlePath))
{
    if (! fs::exists (binary))
    {
        errorText = "no VST3 module binary at " + binary;
        return;
    }

    handle = openLibrary (binary);
    if (handle == nullptr)
    {
        errorText = "cannot load " + binary + ": " + libraryError();
        return;
    }

    using GetFactoryFn = Steinberg::IPluginFactory* (PLUGIN_API*) ();
    auto getFactory = (GetFactoryFn) findSymbol (handle, "GetPluginFactory");
    if (getFactory == nullptr)
    {
        errorText = binary + " is not a VST3 module (no GetPluginFactory)";
        return;
    }

    if (! enterModule (handle))
    {
        errorText = "the module's entry function failed";
        return;
    }

    // Called only after the entry function, which gives the module its chance to set itself up.
    factory = getFactory();
    if (factory == nullptr)
        errorText = "GetPluginFactory returned nothing";
}

// The factory's code lives in the library, so it is released before the library is closed.
Vst3Module::~Vst3Module()
{
    if (factory != nullptr)
        factory->release();
    if (handle != nullptr)
    {
        exitModule (handle);
        closeLibrary (handle);
    }
}
} // namespace vst3host
