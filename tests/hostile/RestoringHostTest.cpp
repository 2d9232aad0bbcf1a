// A host that holds a lock of its own while it restores a state, and takes the same lock
// in restartComponent, as Ardour 7 does when it loads a preset: the module must not call
// restartComponent from inside the host's setState or setComponentState, or the host
// waits on itself. The values restored are the host's to read once its calls return,
// and setComponentState says that the controller took them.
//
// TALVO_HOSTILE_BUNDLE names another bundle to check (an older build, say).

#include "HostSignals.h"
#include "Vst3Module.h"
#include "Vst3Plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

using namespace Steinberg;

namespace
{
const Vst::ParamID lowL = vst3host::vst3ParameterId ("lowL");
const Vst::ParamID highR = vst3host::vst3ParameterId ("highR");

// Records each restartComponent, and whether it came while the host was restoring.
class RestoringHost final : public vst3host::ComponentHandler
{
public:
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        (restoring ? duringRestore : afterwards).push_back (flags);
        return kResultOk;
    }

    void setRestoring (bool now)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        restoring = now;
    }
    std::vector<int32> restartsDuringRestore()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return duringRestore;
    }

private:
    std::mutex mutex;
    bool restoring = false;
    std::vector<int32> duringRestore, afterwards;
};

// A preset as a host saves it, from an instance whose two levels were moved.
vst3host::VstPreset presetWith (vst3host::Vst3Module& module, double low, double high)
{
    vst3host::Vst3Plugin source (module);
    EXPECT_TRUE (source.isValid()) << source.error();
    source.setParameter (lowL, low);
    source.setParameter (highR, high);
    EXPECT_TRUE (source.prepare (48000.0, 64, 2));
    std::vector<float> left (64), right (64);
    float* const io[] { left.data(), right.data() };
    EXPECT_TRUE (source.process (io, 64));
    source.release();
    return { source.componentClassId(), source.getState(), source.getControllerState(), {} };
}

TEST (HostileRestoringHost, NoRestartFromInsideItsStateCalls)
{
    vst3host::Vst3Module module (bundleUnderTest());
    ASSERT_TRUE (module.isLoaded()) << module.error();
    const auto preset = presetWith (module, 0.8, 0.25);

    RestoringHost host;
    auto plugin = std::make_unique<vst3host::Vst3Plugin> (module);
    ASSERT_TRUE (plugin->isValid()) << plugin->error();
    ASSERT_EQ (plugin->getController()->setComponentHandler (&host), kResultOk);

    // As Ardour 7 loads a .vstpreset: the component's state into the component and into
    // the controller, then the controller's own state. Twice: the second load restores
    // what the controller already holds.
    for (int load = 0; load < 2; ++load)
    {
        host.setRestoring (true);
        vst3host::ByteStream forComponent (preset.componentState), forController (preset.componentState);
        EXPECT_EQ (plugin->getComponent()->setState (&forComponent), kResultOk);
        // The answer that tells such a host to re-read the values.
        EXPECT_EQ (plugin->getController()->setComponentState (&forController), kResultOk);
        vst3host::ByteStream controllerState (*preset.controllerState);
        const auto r = plugin->getController()->setState (&controllerState);
        EXPECT_TRUE (r == kResultOk || r == kNotImplemented) << r;
        host.setRestoring (false);
        EXPECT_EQ (host.restartsDuringRestore(), std::vector<int32> {}) << "load " << load;

        // What the host reads once its calls have returned is the preset's.
        EXPECT_NEAR (plugin->getController()->getParamNormalized (lowL), 0.8, 1e-6);
        EXPECT_NEAR (plugin->getController()->getParamNormalized (highR), 0.25, 1e-6);
    }
    plugin->getController()->setComponentHandler (nullptr);
    plugin.reset();
}
} // namespace
