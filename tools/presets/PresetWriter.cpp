// Writes the factory presets (plugin/FactoryPresets.cpp) through the built modules, at
// build time: each preset's values go to a fresh instance the way a host sends them,
// and what the module then saves is what the preset holds, byte for byte.
//
//   talvo-presets vst3 BUNDLE.vst3 DIR   DIR/<Name>.vstpreset for every preset (older ones removed)
//   talvo-presets lv2 BUNDLE.lv2         BUNDLE/presets.ttl, each preset listed in BUNDLE/manifest.ttl
//
// Exits non-zero, naming the preset, when the module does not take a value.

#include "FactoryPresets.h"
#include "Lv2Plugin.h"
#include "Vst3Module.h"
#include "Vst3Plugin.h"
#include "VstPresetFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
[[noreturn]] void fail (const std::string& why)
{
    std::fprintf (stderr, "talvo-presets: %s\n", why.c_str());
    std::exit (1);
}

void writeFile (const fs::path& path, const std::string& bytes)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), (std::streamsize) bytes.size());
    if (! out)
        fail ("cannot write " + path.string());
}

std::string readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        fail ("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One short block of silence: the values sent before it reach the processor with it.
void runOneBlock (const std::function<bool (float* const*, int)>& process, const std::string& preset)
{
    constexpr int frames = 64;
    std::vector<float> left (frames), right (frames);
    float* const io[] { left.data(), right.data() };
    if (! process (io, frames))
        fail ("the module did not process a block for \"" + preset + "\"");
}

void writeVst3 (const std::string& bundlePath, const fs::path& dir)
{
    vst3host::Vst3Module module (bundlePath);
    if (! module.isLoaded())
        fail (module.error());
    fs::create_directories (dir);
    for (const auto& entry : fs::directory_iterator (dir))
        if (entry.path().extension() == ".vstpreset")
            fs::remove (entry.path());

    for (const auto& preset : factoryPresets())
    {
        vst3host::Vst3Plugin plugin (module);
        if (! plugin.isValid())
            fail (plugin.error());
        for (const auto& value : presetValues (preset))
            plugin.setParameter (vst3host::vst3ParameterId (value.id), value.normalised);
        if (! plugin.prepare (48000.0, 64, 2))
            fail ("the module cannot be prepared");
        runOneBlock ([&] (float* const* io, int n) { return plugin.process (io, n); }, preset.name);
        plugin.release();
        for (const auto& value : presetValues (preset))
        {
            const double held = plugin.getController()->getParamNormalized (vst3host::vst3ParameterId (value.id));
            if (std::abs (held - value.normalised) > 1e-6)
                fail (std::string ("\"") + preset.name + "\": the module holds " + value.id + " at " + std::to_string (held)
                      + ", not " + std::to_string (value.normalised));
        }

        vst3host::VstPreset file;
        file.classId = plugin.componentClassId();
        file.componentState = plugin.getState();
        file.controllerState = plugin.getControllerState();
        file.metaInfo = vst3host::vstPresetMetaInfo (preset.name, plugin.componentName(), plugin.componentSubCategories());
        if (file.componentState.empty())
            fail (std::string ("the module saved no state for \"") + preset.name + "\"");
        const auto bytes = vst3host::writeVstPreset (file);
        writeFile (dir / (std::string (preset.name) + ".vstpreset"), std::string (bytes.begin(), bytes.end()));
    }
}

const char* const manifestMarker = "# The factory presets (written by talvo-presets; their states are in presets.ttl).";

void writeLv2 (const fs::path& bundleDir)
{
    const auto manifestPath = bundleDir / "manifest.ttl";
    auto manifest = readFile (manifestPath);
    // Written again whenever the module is linked; a run on a manifest that has the
    // entries already replaces them.
    if (const auto marker = manifest.find (manifestMarker); marker != std::string::npos)
        manifest.resize (marker);
    if (manifest.find ("@prefix pset:") == std::string::npos || manifest.find ("@prefix rdfs:") == std::string::npos)
        fail (manifestPath.string() + " is not in the form this tool knows (no pset: or rdfs: prefix)");

    lv2host::Lv2Bundle bundle (bundleDir.string());
    if (! bundle.isLoaded())
        fail (bundle.error());
    const auto pluginUri = bundle.uri();
    std::vector<std::string> parameterPorts;
    for (const auto& p : bundle.parameters())
        parameterPorts.push_back (p.id);

    // lilv writes the presets with the prefixes its world knows, and no declarations.
    // The state's one property is described, as validators want every property to be.
    std::string states = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                         "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                         "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                         "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                         "<" + pluginUri + ":StateString>\n"
                         "\ta rdf:Property ;\n"
                         "\trdfs:label \"Talvo settings\" ;\n"
                         "\trdfs:comment \"The plug-in's saved state: its settings as the VST3 module saves them, in the "
                         "framework's text encoding.\" .\n\n";
    std::string entries = std::string (manifestMarker) + "\n";
    for (const auto& preset : factoryPresets())
    {
        lv2host::Lv2Plugin plugin (bundle, 48000.0, 64, false);
        if (! plugin.isValid())
            fail (plugin.error());
        for (const auto& value : presetValues (preset))
            if (! plugin.setControl (value.id, (float) value.plain))
                fail (std::string ("the bundle has no control port ") + value.id);
        runOneBlock ([&] (float* const* io, int n) { return plugin.process (io, n); }, preset.name);

        const auto uri = pluginUri + ":preset:" + presetSlug (preset);
        const auto turtle = plugin.saveStateTurtle (uri, preset.name, parameterPorts);
        if (turtle.find (":StateString>") == std::string::npos)
            fail (std::string ("the plug-in saved no state for \"") + preset.name + "\"");
        states += turtle;
        entries += "\n<" + uri + ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" + pluginUri + "> ;\n\trdfs:label \"" + preset.name
                   + "\" ;\n\trdfs:seeAlso <presets.ttl> .\n";
    }
    writeFile (bundleDir / "presets.ttl", states);
    if (! manifest.empty() && manifest.back() != '\n')
        manifest += '\n';
    writeFile (manifestPath, manifest + entries);
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "vst3" && argc == 4)
        writeVst3 (argv[2], argv[3]);
    else if (mode == "lv2" && argc == 3)
        writeLv2 (argv[2]);
    else
        fail ("usage: talvo-presets vst3 BUNDLE.vst3 DIR | talvo-presets lv2 BUNDLE.lv2");
    return 0;
}
