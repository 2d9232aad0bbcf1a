// Prints what a VST3 host sees when it scans and instantiates a module:
// factory, classes, buses, parameters with their current texts, tail and latency.

#include "Vst3Module.h"
#include "Vst3Plugin.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

#include <cstdio>
#include <string>

using namespace Steinberg;

// Prints the 16-byte class id as four 32-bit words in hexadecimal. That takes 4 * 8 digits, 3
// spaces and the terminating zero, 36 bytes of the 64.
static std::string classIdWords (const TUID cid)
{
    const FUID id = FUID::fromTUID (cid);
    char text[64];
    std::snprintf (text, sizeof text, "%08X %08X %08X %08X", id.getLong1(), id.getLong2(), id.getLong3(), id.getLong4());
    return text;
}

// Lists the classes through the basic factory interface, which every module has, and adds the
// richer fields only where the factory also offers IPluginFactory2.
static void printFactory (IPluginFactory* factory)
{
    PFactoryInfo info {};
    factory->getFactoryInfo (&info);
    std::printf ("Factory: vendor \"%s\", url \"%s\", email \"%s\", flags %d\n", info.vendor, info.url, info.email, info.flags);

    // Stays null when the factory lacks the newer interface. A successful query adds a reference,
    // which the release at the end gives back.
    IPluginFactory2* factory2 = nullptr;
    factory->queryInterface (IPluginFactory2::iid, (void**) &factory2);

    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo2 info2 {};
        PClassInfo basic {};
        factory->getClassInfo (i, &basic);
        std::printf ("Class %d: \"%s\", category \"%s\", id %s", i + 1, basic.name, basic.category, classIdWords (basic.cid).c_str());
        // Continues the line begun above, which is why the newline is printed separately; a class
        // whose extended information is refused keeps its short line.
        if (factory2 != nullptr && factory2->getClassInfo2 (i, &info2) == kResultOk)
            std::printf (", subcategories \"%s\", vendor \"%s\", version \"%s\", SDK \"%s\"",
                         info2.subCategories, info2.vendor, info2.version, info2.sdkVersion);
        std::printf ("\n");
    }
    if (factory2 != nullptr)
        factory2->release();
}

// Walks the audio buses of both directions and prints only the number of event buses. The names
// are UTF-16 in the SDK and are converted for printing.
static void printBuses (Vst::IComponent* component)
{
    for (auto direction : { Vst::kInput, Vst::kOutput })
        for (int32 b = 0; b < component->getBusCount (Vst::kAudio, direction); ++b)
        {
            Vst::BusInfo bus {};
            component->getBusInfo (Vst::kAudio, direction, b, bus);
            std::printf ("%s bus \"%s\": %d channels%s\n", direction == Vst::kInput ? "Input" : "Output",
                         vst3host::toUtf8 (bus.name).c_str(), bus.channelCount,
                         (bus.flags & Vst::BusInfo::kDefaultActive) != 0 ? ", active" : "");
        }
    std::printf ("Event buses: %d in, %d out\n", component->getBusCount (Vst::kEvent, Vst::kInput),
                 component->getBusCount (Vst::kEvent, Vst::kOutput));
}

int main (int argc, char** argv)
{
#ifdef TALVO_BUILT_BUNDLE
    std::string path = TALVO_BUILT_BUNDLE;
#else
    std::string path;
#endif
    // An argument takes precedence over the bundle path compiled in; without either the exit
    // status is 2, while a module or plug-in that fails to load gives 1.
    if (argc > 1)
        path = argv[1];
    if (path.empty())
    {
        std::fprintf (stderr, "usage: talvo-hostview BUNDLE.vst3\n");
        return 2;
    }

    vst3host::Vst3Module module (path);
    if (! module.isLoaded())
    {
        std::fprintf (stderr, "talvo-hostview: %s\n", module.error().c_str());
        return 1;
    }
    std::printf ("Module: %s\n", module.binaryPath().c_str());
    printFactory (module.getFactory());

    // Declared after the module, so it is destroyed first, while the module it was made from still
    // exists.
    vst3host::Vst3Plugin plugin (module);
    if (! plugin.isValid())
    {
        std::fprintf (stderr, "talvo-hostview: %s\n", plugin.error().c_str());
        return 1;
    }
    printBuses (plugin.getComponent());

    std::printf ("Parameters:\n");
    for (const auto& p : plugin.parameters())
    {
        // The controller's present value, which need not be the default printed beside it;
        // valueText gets it in the same normalised form.
        const double current = plugin.getController()->getParamNormalized (p.id);
        std::printf ("  %10u  %-16s %-10s steps %2d  default %.4f%s\n", p.id, p.title.c_str(),
                     plugin.valueText (p.id, current).c_str(), p.stepCount, p.defaultNormalised,
                     (p.flags & Vst::ParameterInfo::kIsBypass) != 0 ? "  (host bypass)" : "");
    }

    // Tail and latency are asked for only once the plug-in has been set up with a sample rate and
    // block size; if that fails, the line is left out.
    if (plugin.prepare (48000.0, 512, 2))
        std::printf ("At 48 kHz: tail %u samples, latency %u samples\n", plugin.getProcessor()->getTailSamples(),
                     plugin.getProcessor()->getLatencySamples());
    return 0;
}
