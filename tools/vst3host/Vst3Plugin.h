#pragma once

// One instance of a VST3 effect, driven the way a host drives it: component and
// edit controller created from the factory, initialised, connected, configured and
// processed through the VST3 interfaces only.

#include "HostObjects.h"
#include "Vst3Module.h"
#include "VstPresetFile.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <memory>
#include <string>
#include <vector>

namespace vst3host
{
struct ParameterInfo
{
    Steinberg::Vst::ParamID id;
    std::string title, units;
    int stepCount;
    double defaultNormalised;
    Steinberg::int32 flags;
};

// The VST3 parameter ID a JUCE module derives from a string parameter ID.
Steinberg::Vst::ParamID vst3ParameterId (const std::string& id);

class Vst3Plugin
{
public:
    // Creates the first "Audio Module Class" of the module's factory and its controller.
    explicit Vst3Plugin (Vst3Module& module);
    ~Vst3Plugin();

    Vst3Plugin (const Vst3Plugin&) = delete;
    Vst3Plugin& operator= (const Vst3Plugin&) = delete;

    bool isValid() const { return component != nullptr && processor != nullptr && controller != nullptr; }
    const std::string& error() const { return errorText; }

    Steinberg::Vst::IComponent* getComponent() const { return component; }
    Steinberg::Vst::IAudioProcessor* getProcessor() const { return processor; }
    Steinberg::Vst::IEditController* getController() const { return controller; }
    ComponentHandler& getHandler() { return handler; }

    std::vector<ParameterInfo> parameters() const;
    bool findParameter (const std::string& title, ParameterInfo& out) const;
    std::string valueText (Steinberg::Vst::ParamID id, double normalised) const;
    bool valueFromText (Steinberg::Vst::ParamID id, const std::string& text, double& normalised) const;

    // Bus arrangement (same channel count in and out), processing set-up, activation.
    bool prepare (double sampleRate, int maxBlock, int numChannels);
    void release();

    // Sends a parameter value with the next process() call, and mirrors it to the controller.
    void setParameter (Steinberg::Vst::ParamID id, double normalised);
    // Sends a queue point at a sample offset of the next process() call (as automation
    // is played back: the controller is not told).
    void addPoint (Steinberg::Vst::ParamID id, Steinberg::int32 offset, double normalised);

    // Whether process() tells the plug-in the transport is playing, as a host does while
    // it plays automation back (no process context otherwise).
    void setPlaying (bool playing) { transportPlaying = playing; }

    // Processes in place: channels[c] holds numSamples floats, used as input and output.
    bool process (float* const* channels, int numSamples);

    std::vector<char> getState() const;
    bool setState (const std::vector<char>& state);

    // The component's class ID as 32 hex digits, the text form preset files carry.
    const std::string& componentClassId() const { return classIdText; }
    // Its name and subcategories ("Fx|EQ"), as the factory lists them.
    const std::string& componentName() const { return className; }
    const std::string& componentSubCategories() const { return subCategoriesText; }
    // The controller's own state (IEditController::getState), as a host saves it.
    std::vector<char> getControllerState() const;
    // Loads a preset as a host does: its component state into the component and, as the
    // component's state, into the controller, then the controller's own state.
    bool loadPreset (const VstPreset& preset);

private:
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    HostContext context;
    ComponentHandler handler;
    ParameterChanges pendingChanges;
    std::vector<std::vector<float>> inputCopy;
    std::vector<float*> inputPointers;
    int channels = 0;
    bool active = false, controllerSeparate = false, transportPlaying = false;
    double rate = 44100.0;
    Steinberg::int64 position = 0;
    std::string classIdText, className, subCategoriesText, errorText;
};
} // namespace vst3host
