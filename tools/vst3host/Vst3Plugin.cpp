/*
 * Drives one audio effect from a loaded module as a host would: it creates component and
 * controller, connects them, runs audio blocks and moves state in and out. The controller may be
 * the component itself or a separate object, and controllerSeparate decides whether linking,
 * termination and state are handled twice. Parameter changes wait in pendingChanges until
 * process() hands them over. Audio needs a successful prepare() first; release() undoes it and may
 * be called at any time. The module must outlive this object.
 */
#include "Vst3Plugin.h"

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <algorithm>
#include <cstring>

namespace vst3host
{
// For "ab" the result is 97 * 31 + 98 = 3105. Longer strings wrap modulo 2^32, which is well
// defined for unsigned arithmetic.
Steinberg::Vst::ParamID vst3ParameterId (const std::string& id)
{
    // 31·h + c over the code points, top bit cleared (the IDs are ASCII).
    uint32_t h = 0;
    for (unsigned char c : id)
        h = 31u * h + c;
    return h & 0x7fffffffu;
}

using namespace Steinberg;

// Returns null for a null object or an unsupported interface. Otherwise the pointer carries a
// reference of its own that the caller must release.
template <typename Interface>
static Interface* queryAs (FUnknown* object)
{
    Interface* result = nullptr;
    if (object != nullptr && object->queryInterface (Interface::iid, (void**) &result) != kResultOk)
        result = nullptr;
    return result;
}

// Component and controller talk through each other's connection point, both ways.
static void linkConnectionPoints (FUnknown* component, FUnknown* controller, bool connect)
{
    // Both sides must offer a connection point, or nothing is linked.
    auto* componentPoint = queryAs<Vst::IConnectionPoint> (component);
    auto* controllerPoint = queryAs<Vst::IConnectionPoint> (controller);
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        if (connect)
        {
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }
        else
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
    }
    // These drop only the references taken by the queries above, and do so even when just one side
    // had a connection point.
    if (componentPoint != nullptr)
        componentPoint->release();
    if (controllerPoint != nullptr)
        controllerPoint->release();
}

// On failure this returns early with errorText set and whatever was created so far still held; the
// destructor copes with each partial state by testing the pointers.
Vst3Plugin::Vst3Plugin (Vst3Module& module)
{
    auto* factory = module.getFactory();
    if (factory == nullptr)
    {
        errorText = module.error();
        return;
    }

    // Stops at the first audio effect class that can be created. Other categories are skipped, and
    // a class whose creation fails does not end the search.
    for (int32 i = 0; i < factory->countClasses() && component == nullptr; ++i)
    {
        PClassInfo info {};
        if (factory->getClassInfo (i, &info) != kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;
        if (factory->createInstance (info.cid, Vst::IComponent::iid, (void**) &component) != kResultOk)
            component = nullptr;
        else
        {
            // Room for 32 hex digits and the terminator.
            char8 text[33] {};
            FUID::fromTUID (info.cid).toString (text);
            classIdText = text;
            className = info.name;
            PClassInfo2 info2 {};
            // Only the second factory version knows subcategories; with an older factory the text
            // stays as it was.
            if (auto* factory2 = queryAs<IPluginFactory2> (factory))
            {
                if (factory2->getClassInfo2 (i, &info2) == kResultOk)
                    subCategoriesText = info2.subCategories;
                factory2->release();
            }
        }
    }
    // The null test comes first, so initialize is called only on a component that exists.
    if (component == nullptr || component->initialize (&context) != kResultOk)
    {
        errorText = "the factory offers no audio effect component that initialises";
        return;
    }

    processor = queryAs<Vst::IAudioProcessor> (component);

    // The controller is either the component itself or a class of its own.
    controller = queryAs<Vst::IEditController> (component);
    // No controller interface on the component means it names a separate class, which the same
    // factory creates and which needs an initialize call of its own.
    if (controller == nullptr)
    {
        TUID controllerId;
        if (component->getControllerClassId (controllerId) == kResultOk
            && factory->createInstance (controllerId, Vst::IEditController::iid, (void**) &controller) == kResultOk
            && controller != nullptr)
        {
            // Set only together with a non-null controller; setState relies on this.
            controllerSeparate = true;
            controller->initialize (&context);
        }
        else
            controller = nullptr;
    }

    if (processor == nullptr || controller == nullptr)
    {
        errorText = "the component has no audio processor or edit controller";
        return;
    }

    controller->setComponentHandler (&handler);

    if (controllerSeparate)
    {
        linkConnectionPoints (component, controller, true);

        // A separate controller starts without knowledge of the component's values, so the
        // component's state is copied to it.
        ByteStream state;
        if (component->getState (&state) == kResultOk)
        {
            // Writing left the position at the end of the stream; without going back, the
            // controller would read nothing.
            state.seek (0, IBStream::kIBSeekSet, nullptr);
            controller->setComponentState (&state);
        }
    }
}

// Takes things down in reverse: stop processing, unlink while both objects still exist, then the
// controller, and the component last.
Vst3Plugin::~Vst3Plugin()
{
    release();

    if (controllerSeparate && component != nullptr && controller != nullptr)
        linkConnectionPoints (component, controller, false);

    if (controller != nullptr)
    {
        controller->setComponentHandler (nullptr);
        // When the component is its own controller, the terminate call below already covers it; a
        // second one here would end it twice.
        if (controllerSeparate)
            controller->terminate();
        controller->release();
    }
    if (processor != nullptr)
        processor->release();
    if (component != nullptr)
    {
        component->terminate();
        component->release();
    }
}

// Entries the controller fails to describe are left out, so an index in the result need not be the
// controller's index.
std::vector<ParameterInfo> Vst3Plugin::parameters() const
{
    std::vector<ParameterInfo> result;
    if (controller == nullptr)
        return result;
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (controller->getParameterInfo (i, info) != kResultOk)
            continue;
        result.push_back ({ info.id, toUtf8 (info.title), toUtf8 (info.units), info.stepCount,
                            info.defaultNormalizedValue, info.flags });
    }
    return result;
}

// Compares whole titles, case included, and takes the first match. The list is fetched again on
// each call, and out is left alone when nothing matches.
bool Vst3Plugin::findParameter (const std::string& title, ParameterInfo& out) const
{
    for (const auto& p : parameters())
        if (p.title == title)
        {
            out = p;
            return true;
        }
    return false;
}

// An empty string can mean failure or an empty text from the plug-in.
std::string Vst3Plugin::valueText (Vst::ParamID id, double normalised) const
{
    Vst::String128 text {};
    if (controller == nullptr || controller->getParamStringByValue (id, normalised, text) != kResultOk)
        return {};
    return toUtf8 (text);
}

bool Vst3Plugin::valueFromText (Vst::ParamID id, const std::string& text, double& normalised) const
{
    auto wide = toUtf16 (text);
    // The interface takes a writable, zero-terminated buffer, so the text is copied and the
    // terminator added by hand.
    std::vector<Vst::TChar> buffer (wide.begin(), wide.end());
    buffer.push_back (0);
    return controller != nullptr && controller->getParamValueByString (id, buffer.data(), normalised) == kResultOk;
}

// Sets up buses, format and buffers, then switches the plug-in on. Can be called again with other
// settings. numChannels is meant to be 1 or 2, as any value but 1 asks for a stereo arrangement.
// After a failure the object stays inactive and process() refuses to run.
bool Vst3Plugin::prepare (double sampleRate, int maxBlock, int numChannels)
{
    if (! isValid())
        return false;
    // Bus arrangements and setup may only be changed while the component is inactive.
    release();

    Vst::SpeakerArrangement arrangement = numChannels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
    if (processor->setBusArrangements (&arrangement, 1, &arrangement, 1) != kResultOk)
        return false;

    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);

    Vst::ProcessSetup setup { Vst::kOffline, Vst::kSample32, maxBlock, sampleRate };
    if (processor->setupProcessing (setup) != kResultOk)
        return false;

    channels = numChannels;
    rate = sampleRate;
    position = 0;
    inputCopy.assign ((size_t) numChannels, std::vector<float> ((size_t) std::max (maxBlock, 1)));
    // The pointers refer into inputCopy, so they are collected again whenever its vectors are
    // reassigned.
    inputPointers.clear();
    for (auto& c : inputCopy)
        inputPointers.push_back (c.data());

    if (component->setActive (true) != kResultOk)
        return false;
    processor->setProcessing (true);
    // Set last, so release() stops only what was really started.
    active = true;
    return true;
}

// Does nothing when inactive, which lets prepare() and the destructor call it freely. Processing
// is stopped before the component is deactivated, the reverse of prepare().
void Vst3Plugin::release()
{
    if (! active)
        return;
    processor->setProcessing (false);
    component->setActive (false);
    active = false;
}

// The value goes two ways: to the processor with the next block, and to the controller at once. A
// second call before that block replaces the first.
void Vst3Plugin::setParameter (Vst::ParamID id, double normalised)
{
    pendingChanges.set (id, normalised);
    if (controller != nullptr)
        controller->setParamNormalized (id, normalised);
}

// Reaches the processor only; the controller is not told, so its own value stays as it was.
void Vst3Plugin::addPoint (Vst::ParamID id, int32 offset, double normalised)
{
    pendingChanges.add (id, offset, normalised);
}

// Works in place: io supplies the input and receives the output. A block longer than prepare()
// allowed is refused, and pending changes then stay queued.
bool Vst3Plugin::process (float* const* io, int numSamples)
{
    // active is tested first because inputCopy has no element 0 before prepare().
    if (! active || numSamples > (int) inputCopy[0].size())
        return false;

    // Separate input buffers, as most hosts hand them out.
    for (int c = 0; c < channels; ++c)
        std::copy (io[c], io[c] + numSamples, inputCopy[(size_t) c].begin());

    Vst::AudioBusBuffers input {}, output {};
    input.numChannels = output.numChannels = channels;
    input.channelBuffers32 = inputPointers.data();
    output.channelBuffers32 = const_cast<float**> (io);

    Vst::ProcessData data;
    data.processMode = Vst::kOffline;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    data.inputParameterChanges = &pendingChanges;
    // This local hides the host context member of the same name; it describes the transport and is
    // passed on only when transportPlaying is set.
    Vst::ProcessContext context {};
    context.state = Vst::ProcessContext::kPlaying;
    context.sampleRate = rate;
    context.projectTimeSamples = position;
    if (transportPlaying)
        data.processContext = &context;
    // The position moves on whether or not the transport is reported or the call succeeds. With
    // blocks of 512 the plug-in sees 0, 512, 1024.
    position += numSamples;

    const bool ok = processor->process (data) == kResultOk;
    // Cleared even if processing failed, so no change is delivered twice.
    pendingChanges.clear();
    return ok;
}

// Failure gives an empty vector, the same as a component that writes nothing.
std::vector<char> Vst3Plugin::getState() const
{
    ByteStream stream;
    if (component == nullptr || component->getState (&stream) != kResultOk)
        return {};
    return stream.bytes;
}

// Only the component's answer decides the result; what the controller returns is ignored.
bool Vst3Plugin::setState (const std::vector<char>& state)
{
    ByteStream stream (state);
    if (component == nullptr || component->setState (&stream) != kResultOk)
        return false;
    if (controllerSeparate)
    {
        // The component has moved the first stream's position by reading, so the controller gets a
        // new one that starts at 0.
        ByteStream forController (state);
        controller->setComponentState (&forController);
    }
    return true;
}

std::vector<char> Vst3Plugin::getControllerState() const
{
    ByteStream stream;
    if (controller == nullptr)
        return {};
    // A controller without state of its own answers kNotImplemented: an empty state.
    const auto result = controller->getState (&stream);
    return result == kResultOk || result == kNotImplemented ? stream.bytes : std::vector<char>();
}

// The component state goes first, because setState also passes it to a separate controller; the
// controller's own state then comes on top. A preset without the latter is complete after the
// first step.
bool Vst3Plugin::loadPreset (const VstPreset& preset)
{
    if (! setState (preset.componentState))
        return false;
    if (! preset.controllerState)
        return true;
    ByteStream stream (*preset.controllerState);
    const auto result = controller->setState (&stream);
    // A controller that keeps no state of its own may answer kNotImplemented, which does not make
    // the preset fail.
    return result == kResultOk || result == kNotImplemented;
}
} // namespace vst3host
