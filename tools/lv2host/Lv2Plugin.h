#pragma once

// An LV2 plug-in loaded through lilv, the LV2 host library most Linux hosts use, and
// driven the way such a host drives it: the description read from the bundle's
// Turtle files, the instance given urid:map, options and bounded block lengths,
// parameters set through their control ports or sent as patch:Set messages on the
// control sequence, state through the state interface or lilv's own state files.

#include "UridMap.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/options/options.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lv2host
{
struct PortInfo
{
    uint32_t index;
    std::string symbol, name;
    bool input, audio, control, atom;
    float minimum, maximum, defaultValue; // control ports only
};

struct ScalePoint
{
    double value;
    std::string label;
};

// A parameter of the plug-in, in plain values: an input control port without a
// designation, whose symbol is the parameter ID; patch:Set messages address it as
// "<plugin URI>:<ID>".
struct ParameterInfo
{
    std::string id; // the port's symbol
    std::string uri, label, unit;
    uint32_t port = 0;
    double minimum = 0, maximum = 0, defaultValue = 0;
    bool enumeration = false, toggled = false, integer = false;
    std::vector<ScalePoint> scalePoints; // ascending values
};

// One stored state property, as the state interface hands it over.
struct StateProperty
{
    std::string type; // URI of the value's type
    std::vector<char> value;
};

class Lv2Bundle
{
public:
    // pathOrUri: an "*.lv2" bundle folder, or a plug-in URI looked up on LV2_PATH
    // (or lilv's default folders, ~/.lv2 among them).
    explicit Lv2Bundle (const std::string& pathOrUri);
    ~Lv2Bundle();

    Lv2Bundle (const Lv2Bundle&) = delete;
    Lv2Bundle& operator= (const Lv2Bundle&) = delete;

    bool isLoaded() const { return plugin != nullptr; }
    const std::string& error() const { return errorText; }

    std::string uri() const;
    std::string name() const;
    std::string bundlePath() const;
    bool hasClass (const std::string& classUri) const;
    bool verify() const { return lilv_plugin_verify (plugin); }
    std::vector<PortInfo> ports() const;
    std::vector<ParameterInfo> parameters() const;
    std::optional<ParameterInfo> findParameter (const std::string& id) const;
    // Whether the plug-in lists any patch:writable or patch:readable property.
    bool listsPatchProperties() const;

    struct PresetInfo
    {
        std::string uri, label;
    };
    // The presets lilv knows for the plug-in: its bundle's and those of any other bundle loaded.
    std::vector<PresetInfo> presets() const;
    // Loads another bundle into the world, such as a user's preset bundle in ~/.lv2.
    bool loadBundle (const std::string& path);

    LilvWorld* getWorld() const { return world; }
    const LilvPlugin* getPlugin() const { return plugin; }
    UridMap& getMap() { return map; }

private:
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    UridMap map;
    std::string errorText;
};

class Lv2Plugin
{
public:
    // Instantiates and activates the plug-in for blocks of at most maxBlock frames. A
    // host that speaks only control ports leaves the sequences unconnected.
    Lv2Plugin (Lv2Bundle& bundle, double sampleRate, int maxBlock, bool connectSequences = true);
    ~Lv2Plugin();

    Lv2Plugin (const Lv2Plugin&) = delete;
    Lv2Plugin& operator= (const Lv2Plugin&) = delete;

    bool isValid() const { return instance != nullptr; }
    // The instance as the plug-in's UI receives it through instance-access.
    void* getHandle() const { return instance != nullptr ? lilv_instance_get_handle (instance) : nullptr; }
    const std::string& error() const { return errorText; }
    int numChannels() const { return (int) audioInputs.size(); }

    // Sent as a patch:Set at the start of the next process() call, in plain units.
    void setParameter (const std::string& id, float plainValue);
    // Sent as a patch:Set at that frame of the next process() call; events go out in
    // the order given, as a host sends them.
    void setParameterAt (const std::string& id, float plainValue, int64_t frame);
    // The host's bypass switch: the "enabled" control port.
    void setEnabled (bool enabled);
    // An input control port's value as the host holds it, by symbol (a parameter's ID).
    bool setControl (const std::string& symbol, float value);
    std::optional<float> controlValue (const std::string& symbol) const;

    // Processes in place: channels[c] holds numSamples floats, used as input and output.
    bool process (float* const* channels, int numSamples);
    // The plug-in's run() is called through this, when set (a test counts what it does).
    void setRunWrapper (std::function<void (const std::function<void()>&)> wrapper) { runWrapper = std::move (wrapper); }

    // The parameter values the plug-in reported with patch:Set during the last process().
    const std::map<std::string, float>& reportedValues() const { return reported; }
    float latency() const { return latencyValue; }

    // State through the plug-in's state interface, keyed by property URI.
    std::map<std::string, StateProperty> saveProperties() const;
    bool restoreProperties (const std::map<std::string, StateProperty>& properties);

    // The plug-in's own state blob, which it keeps under "<plugin URI>:StateString".
    std::vector<char> getStateBlob() const;
    bool setStateBlob (const std::vector<char>& blob);

    // The whole state as lilv writes it into a host's session or a preset (Turtle), under
    // subject and, when one is given, with a label; and back. With ports given, only
    // those ports' values are kept (a preset leaves the host's "enabled" alone).
    std::string saveStateTurtle (const std::string& subject = "urn:talvo:session-state", const std::string& label = {},
                                 const std::vector<std::string>& ports = {}) const;
    bool restoreStateTurtle (const std::string& turtle);
    // A preset lilv knows from the world, applied as hosts apply it: port values and state.
    bool restorePreset (const std::string& presetUri);
    // Saves the state as a host saves a user preset: a bundle DIR/<label>.preset.lv2 with
    // its manifest. Returns the preset's URI, or empty.
    std::string savePresetBundle (const std::string& dir, const std::string& label) const;

private:
    LilvState* newStateFromInstance (const std::vector<std::string>& ports = {}) const;
    bool restore (LilvState* state);
    void writeInputEvents();
    void readOutputEvents();

    Lv2Bundle& bundle;
    LilvInstance* instance = nullptr;
    int maxBlock = 0;
    bool sequencesConnected = true;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureStore;
    std::vector<const LV2_Feature*> features;
    std::vector<uint32_t> audioInputs, audioOutputs;
    std::vector<std::vector<float>> inputBuffers, outputBuffers;
    std::map<std::string, float> controlValues; // input control ports, by symbol
    std::vector<uint64_t> eventInput, eventOutput;    // atom sequences, 8-byte aligned
    LV2_Atom_Forge forge;
    struct PendingChange
    {
        LV2_URID property;
        float value;
        int64_t frame;
    };
    std::vector<PendingChange> pendingChanges;
    std::function<void (const std::function<void()>&)> runWrapper;
    std::map<std::string, float> reported;
    float latencyValue = 0;
    int32_t blockLengthOption = 0, minimumBlockOption = 1;
    std::string errorText;
};
} // namespace lv2host
