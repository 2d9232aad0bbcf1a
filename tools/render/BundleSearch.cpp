/*
 * Decides which plug-in bundle to load and explains that choice as text. An explicit choice wins
 * outright; otherwise the first candidate path that is a directory is taken, so the order of the
 * list is the order of preference. The report goes through the same choice and the same list,
 * which keeps what it prints in step with what is chosen. Nothing is cached: each call looks at
 * the disk again.
 */
#include "BundleSearch.h"

#if TALVO_RENDER_LV2
 #include "Lv2Plugin.h"
#endif

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace
{
fs::path programFolder()
{
    return fs::path (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getFullPathName().toStdString());
}

std::string homeFolder()
{
    // An empty HOME counts as unset. The fallback "~" is plain text to std::filesystem, which does
    // not expand it.
    const char* home = std::getenv ("HOME");
    return home != nullptr && *home != 0 ? home : "~";
}

bool isBundle (const std::string& path)
{
    // The error_code overload makes a missing or unreadable path count as no bundle instead of
    // throwing.
    std::error_code ignored;
    return fs::is_directory (path, ignored);
}
} // namespace

std::vector<std::string> vst3Candidates()
{
    const auto here = programFolder();
    std::vector<std::string> candidates;
#ifdef TALVO_RENDER_BUILT_BUNDLE
    // relative to the program, so that the binary names no build folder
    candidates.push_back ((here / TALVO_RENDER_BUILT_BUNDLE).lexically_normal().string());
#endif
    candidates.push_back ((here / "Talvo.vst3").lexically_normal().string());
    // lexically_normal folds ".." as text, without touching the disk. A program in /usr/local/bin
    // gives /usr/local/lib/vst3/Talvo.vst3, the same string as a system entry below, which the
    // find then leaves out.
    candidates.push_back ((here / ".." / "lib" / "vst3" / "Talvo.vst3").lexically_normal().string());
    for (const auto& system : { homeFolder() + "/.vst3/Talvo.vst3", std::string ("/usr/local/lib/vst3/Talvo.vst3"),
                                std::string ("/usr/lib/vst3/Talvo.vst3") })
        if (std::find (candidates.begin(), candidates.end(), system) == candidates.end())
            candidates.push_back (system);
    return candidates;
}

std::string chooseBundle (const std::string& explicitPlugin)
{
    // Returned without a check on disk, so a value that is no path, such as an LV2 URI, passes
    // through unchanged.
    if (! explicitPlugin.empty())
        return explicitPlugin;
    for (const auto& candidate : vst3Candidates())
        if (isBundle (candidate))
            return candidate;
    // Empty means that no candidate exists; bundleReport turns it into "none found".
    return {};
}

std::string bundleReport (const std::string& explicitPlugin)
{
    const auto chosen = chooseBundle (explicitPlugin);
    std::string text = "\nModule: " + (chosen.empty() ? std::string ("none found") : chosen)
                       + (explicitPlugin.empty() ? "" : " (given by --plugin)") + "\n";
    text += "Without --plugin, the first Talvo.vst3 of these, the one that came with this program first:\n";
    for (const auto& c : vst3Candidates())
        text += "  " + c + (isBundle (c) ? "" : "  (none)") + "\n";
#if TALVO_RENDER_LV2
    const lv2host::Lv2Bundle lv2 (TALVO_LV2_URI);
    text += "LV2: --plugin DIR/Talvo.lv2 loads that bundle, and --plugin " TALVO_LV2_URI "\n"
            "the one lilv finds, as LV2 hosts do: the newest version on LV2_PATH (else in lilv's default\n"
            "folders, ~/.lv2 first), the first found among equal versions. Here: "
            + (lv2.isLoaded() ? lv2.bundlePath() : std::string ("none installed")) + "\n";
#endif
    return text;
}
