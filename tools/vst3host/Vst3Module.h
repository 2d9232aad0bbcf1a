#pragma once

// A VST3 module loaded the way a host loads it: the bundle's binary is opened, its
// entry function called, and its factory obtained through GetPluginFactory.

#include "pluginterfaces/base/ipluginbase.h"

#include <string>

namespace vst3host
{
class Vst3Module
{
public:
    // bundlePath: a "*.vst3" bundle folder, or the module binary itself.
    explicit Vst3Module (const std::string& bundlePath);
    ~Vst3Module();

    Vst3Module (const Vst3Module&) = delete;
    Vst3Module& operator= (const Vst3Module&) = delete;

    bool isLoaded() const { return factory != nullptr; }
    const std::string& error() const { return errorText; }
    const std::string& binaryPath() const { return binary; }
    Steinberg::IPluginFactory* getFactory() const { return factory; }

private:
    void* handle = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    std::string binary, errorText;
};

// The binary inside a bundle for this platform (Contents/<arch>-<os>/<name>.<ext>).
std::string binaryInsideBundle (const std::string& bundlePath);
} // namespace vst3host
