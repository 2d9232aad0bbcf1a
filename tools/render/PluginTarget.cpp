/*
 * Puts VST3 and LV2 behind one pair of interfaces, so that the rest of the tool need not know
 * which format it drives. A target loads the bundle, answers questions about parameters and makes
 * instances; each instance is configured, prepared and run on its own. The VST3 classes mostly
 * pass calls on, with string IDs turned into numeric ones. The LV2 classes do more: they remember
 * state and settings until a plug-in exists, convert normalised to plain values, and run a silent
 * block to learn the current values. The form of the path or URI decides which pair is used.
 */
#include "PluginTarget.h"

#include "ParameterText.h"
#include "RenderError.h"
#include "Vst3Module.h"
#include "Vst3Plugin.h"

#if TALVO_RENDER_LV2
 #include "Lv2Plugin.h"
 #include "TalvoProcessor.h"
#endif

#include <filesystem>
#include <map>

namespace
{
class Vst3Instance : public PluginInstance
{
public:
    explicit Vst3Instance (vst3host::Vst3Module& module) : plugin (module)
    {
        if (! plugin.isValid())
            throw RenderError (plugin.error());
    }
    bool prepare (double rate, int maxBlock, int channels) override { return plugin.prepare (rate, maxBlock, channels); }
    void setParameter (const std::string& id, double n) override { plugin.setParameter (vst3ParameterId (id), n); }
    bool process (float* const* io, int n) override { return plugin.process (io, n); }
    std::vector<char> getState() override { return plugin.getState(); }
    bool setState (const std::vector<char>& s) override { return plugin.setState (s); }
    // Read from the edit controller, so no block has to run first, unlike on the LV2 side.
    double getParameter (const std::string& id) override { return plugin.getController()->getParamNormalized (vst3ParameterId (id)); }

private:
    vst3host::Vst3Plugin plugin;
};

// Keeps one instance, probe, for parameter details and texts alone; audio runs in the instances
// createInstance makes. That way a question about a value never disturbs a render.
class Vst3Target : public PluginTarget
{
public:
    explicit Vst3Target (const std::string& bundle) : module (bundle)
    {
        if (! module.isLoaded())
            throw RenderError (module.error());
        probe = std::make_unique<vst3host::Vst3Plugin> (module);
        if (! probe->isValid())
            throw RenderError (probe->error());
        for (const auto& p : probe->parameters())
            info[p.id] = p;
    }
    std::unique_ptr<PluginInstance> createInstance() override { return std::make_unique<Vst3Instance> (module); }
    std::string formatName() const override { return "VST3"; }
    bool hasParameter (const std::string& id) const override { return info.count (vst3ParameterId (id)) != 0; }
    int stepCount (const std::string& id) const override { return find (id).stepCount; }
    std::string units (const std::string& id) const override { return find (id).units; }
    std::string valueText (const std::string& id, double n) const override { return probe->valueText (vst3ParameterId (id), n); }
    bool valueFromText (const std::string& id, const std::string& text, double& n) const override
    {
        return probe->valueFromText (vst3ParameterId (id), text, n);
    }

private:
    // at() throws std::out_of_range for an unknown ID, so hasParameter has to be asked first, as
    // resolveSetting does.
    const vst3host::ParameterInfo& find (const std::string& id) const { return info.at (vst3ParameterId (id)); }

    // Declared before probe and therefore destroyed after it: the plug-in goes while its module is
    // still there.
    vst3host::Vst3Module module;
    std::unique_ptr<vst3host::Vst3Plugin> probe;
    std::map<Steinberg::Vst::ParamID, vst3host::ParameterInfo> info;
};

#if TALVO_RENDER_LV2
// The LV2 instance exists from prepare() on (an LV2 plug-in is instantiated for one
// sample rate and block size); what is set before is replayed then. The current
// values are the ones sent and the ones the plug-in reports back.
class Lv2Instance : public PluginInstance
{
public:
    explicit Lv2Instance (lv2host::Lv2Bundle& b) : bundle (b)
    {
        for (const auto& p : bundle.parameters())
            ranges[p.id] = p;
        // Until the plug-in reports something else, the current values are the defaults from the
        // bundle's description.
        for (const auto& [id, p] : ranges)
            values[id] = normalisedOf (id, (float) p.defaultValue);
    }

    bool prepare (double rate, int maxBlock, int channels) override
    {
        if (channels != 2)
            return false; // the bundle's ports are stereo
        // Replaces an earlier plug-in, for example the 48 kHz one settle() made while a state was
        // being tried. This is why state and sent are kept after use: a new plug-in needs them
        // again.
        plugin = std::make_unique<lv2host::Lv2Plugin> (bundle, rate, maxBlock);
        if (! plugin->isValid())
            throw RenderError (plugin->error());
        if (! state.empty() && ! plugin->setStateBlob (state))
            return false;
        // After the state, so that settings sent later override it, and in the order they were
        // sent, so that the last one for an ID wins.
        for (const auto& [id, n] : sent)
            plugin->setParameter (id, plainOf (id, n));
        return true;
    }

    void setParameter (const std::string& id, double n) override
    {
        // Recorded even when a plug-in is running, for the next prepare().
        sent.emplace_back (id, n);
        values[id] = n;
        if (plugin)
            plugin->setParameter (id, plainOf (id, n));
    }

    bool process (float* const* io, int n) override
    {
        if (! plugin || ! plugin->process (io, n))
            return false;
        // Reported values replace the sent ones, so getParameter tells what the plug-in made of a
        // setting.
        for (const auto& [id, plain] : plugin->reportedValues())
            values[id] = normalisedOf (id, plain);
        return true;
    }

    std::vector<char> getState() override
    {
        // Either leaves a plug-in in place or throws, so the pointer can be used on the next line.
        settle();
        return plugin->getStateBlob();
    }

    bool setState (const std::vector<char>& s) override
    {
        state = s;
        // A state replaces the settings made before it. Without this, prepare() would replay them
        // on top of the state.
        sent.clear();
        if (plugin && ! plugin->setStateBlob (s))
            return false;
        // Before prepare() this creates the plug-in, which is when a refused state shows: as a
        // RenderError from settle(), not as false.
        settle();
        return true;
    }

    double getParameter (const std::string& id) override
    {
        settle();
        return values.count (id) ? values[id] : 0.0;
    }

private:
    // One silent block applies what was sent and collects what the plug-in reports.
    void settle()
    {
        // Used only when nothing is prepared yet; two channels, because prepare() refuses any
        // other number. The vectors below start out as zeros, hence silence.
        if (! plugin && ! prepare (48000.0, 64, 2))
            throw RenderError ("the LV2 plug-in refused the saved state");
        std::vector<float> left (64), right (64);
        float* io[2] = { left.data(), right.data() };
        process (io, 64);
    }

    float plainOf (const std::string& id, double n) const
    {
        const auto& p = ranges.at (id);
        // Linear: in a range from -5 to 5, 0.75 gives -5 + 0.75 * 10 = 2.5.
        return (float) (p.minimum + n * (p.maximum - p.minimum));
    }
    double normalisedOf (const std::string& id, float plain) const
    {
        // The inverse of plainOf: 2.5 in a range from -5 to 5 gives 0.75. An ID without a range,
        // or a range of no width, gives 0 instead of a failed lookup or a division by zero.
        const auto it = ranges.find (id);
        return it == ranges.end() || it->second.maximum == it->second.minimum
                   ? 0.0
                   : (plain - it->second.minimum) / (it->second.maximum - it->second.minimum);
    }

    // A reference into the target, which therefore has to outlive its instances.
    lv2host::Lv2Bundle& bundle;
    std::unique_ptr<lv2host::Lv2Plugin> plugin;
    std::map<std::string, lv2host::ParameterInfo> ranges;
    std::map<std::string, double> values;
    std::vector<std::pair<std::string, double>> sent;
    std::vector<char> state;
};

// The texts are the plug-in's own: an LV2 host has no way to ask for them, so they
// come from the plug-in's parameter code, compiled into this tool.
class Lv2Target : public PluginTarget
{
public:
    explicit Lv2Target (const std::string& pathOrUri) : bundle (pathOrUri)
    {
        if (! bundle.isLoaded())
            throw RenderError (bundle.error());
        for (const auto& p : bundle.parameters())
            info[p.id] = p;
    }
    std::unique_ptr<PluginInstance> createInstance() override { return std::make_unique<Lv2Instance> (bundle); }
    std::string formatName() const override { return "LV2"; }
    bool hasParameter (const std::string& id) const override
    {
        // Both sources have to know the ID: the text functions below use the pointer from apvts
        // without testing it.
        return info.count (id) != 0 && texts.apvts.getParameter (id) != nullptr;
    }
    int stepCount (const std::string& id) const override
    {
        const auto& p = info.at (id);
        // Steps are the gaps between scale points: two points make one step, a switch; no points
        // mean a continuous parameter.
        return p.scalePoints.empty() ? 0 : (int) p.scalePoints.size() - 1;
    }
    std::string units (const std::string& id) const override
    {
        // resolveSetting recognises a level by exactly this "dB"; other units are left empty and
        // handled as choices.
        return info.at (id).unit == "http://lv2plug.in/ns/extensions/units#db" ? "dB" : "";
    }
    std::string valueText (const std::string& id, double n) const override
    {
        return texts.apvts.getParameter (id)->getText ((float) n, 128).toStdString();
    }
    bool valueFromText (const std::string& id, const std::string& text, double& n) const override
    {
        n = texts.apvts.getParameter (id)->getValueForText (juce::String::fromUTF8 (text.c_str()));
        // No failure is reported for unreadable text; resolveSetting finds it by showing the value
        // again and comparing.
        return true;
    }

private:
    lv2host::Lv2Bundle bundle;
    std::map<std::string, lv2host::ParameterInfo> info;
    mutable TalvoProcessor texts;
};
#endif

bool looksLikeLv2 (const std::string& pathOrUri)
{
    const auto path = std::filesystem::path (pathOrUri).lexically_normal();
    // "Talvo.lv2/" has an empty last component after normalising, so the folder's name is taken
    // from the parent path.
    const auto name = path.has_filename() ? path.filename() : path.parent_path().filename();
    if (name.extension() == ".lv2")
        return true;
    std::error_code ignored;
    // Something that exists on disk is never taken for a URI, even with "://" in its name. The
    // error_code form keeps an unreadable path from throwing here.
    return ! std::filesystem::exists (pathOrUri, ignored) && pathOrUri.find ("://") != std::string::npos;
}
} // namespace

std::unique_ptr<PluginTarget> loadPluginTarget (const std::string& pathOrUri)
{
    if (looksLikeLv2 (pathOrUri))
    {
#if TALVO_RENDER_LV2
        return std::make_unique<Lv2Target> (pathOrUri);
#else
        // Said here, so that an LV2 path does not end in a confusing error from the VST3 loader.
        throw RenderError ("this build of talvo-render hosts VST3 modules only");
#endif
    }
    return std::make_unique<Vst3Target> (pathOrUri);
}
