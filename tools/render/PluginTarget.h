#pragma once

// The module talvo-render drives, in either format: a VST3 bundle through our VST3
// host, or an LV2 bundle (or an installed plug-in URI) through lilv. Parameters are
// addressed by their string IDs and normalised values (0 … 1) in both; the LV2 side
// sends them as the plain values its description gives the ranges for.

#include <memory>
#include <string>
#include <vector>

class PluginInstance
{
public:
    virtual ~PluginInstance() = default;

    // Settings made before prepare() take effect from the first block.
    virtual bool prepare (double sampleRate, int maxBlock, int numChannels) = 0;
    virtual void setParameter (const std::string& id, double normalised) = 0;
    // Processes in place: channels[c] holds numSamples floats, used as input and output.
    virtual bool process (float* const* channels, int numSamples) = 0;
    virtual std::vector<char> getState() = 0;
    virtual bool setState (const std::vector<char>& state) = 0;
    virtual double getParameter (const std::string& id) = 0;
};

class PluginTarget
{
public:
    virtual ~PluginTarget() = default;

    // Throws RenderError when the module cannot be instantiated.
    virtual std::unique_ptr<PluginInstance> createInstance() = 0;

    virtual std::string formatName() const = 0;
    virtual bool hasParameter (const std::string& id) const = 0;
    virtual int stepCount (const std::string& id) const = 0; // 0: continuous
    virtual std::string units (const std::string& id) const = 0;
    virtual std::string valueText (const std::string& id, double normalised) const = 0;
    virtual bool valueFromText (const std::string& id, const std::string& text, double& normalised) const = 0;
};

// pathOrUri: a "*.vst3" or "*.lv2" bundle, or the URI of an installed LV2 plug-in.
// Throws RenderError when nothing loads.
std::unique_ptr<PluginTarget> loadPluginTarget (const std::string& pathOrUri);
