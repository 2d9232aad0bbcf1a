/*
 * Holds the theme state shared by the process, and resolves the lettering's fonts. Suivi compares
 * the dark-mode setting with the last value it saw and calls its owner on a change; the owner then
 * selects the palette that paint code reads. Text drawing takes a finished font from the three
 * font functions.
 */
#include "Theme.h"

#include "EmbeddedFaces.h"

namespace quelmor::theme
{
namespace
{
    const Palette* current = &darkPalette;

    std::function<bool()>& darkModeReader()
    {
        // Created on first use, so a reader can be installed at any time. The reference lets the
        // setter replace it in place.
        static std::function<bool()> reader;
        return reader;
    }

    bool isFamilyInstalled (const juce::String& family)
    {
        // The system's fonts are listed once per process, so a family installed later goes
        // unnoticed until a restart. The comparison ignores case.
        static const juce::StringArray installed = juce::Font::findAllTypefaceNames();
        return installed.contains (family, true);
    }

    // A system that has the family draws it. Elsewhere (Windows and most Linux
    // systems have none of the three) the face the module carries for that role
    // is drawn: the framework's own substitute is a wide regular sans in which
    // neighbouring captions and scale labels run into each other.
    juce::Font boldFont (const juce::String& family, embedded::Role role, float height)
    {
        if (isFamilyInstalled (family))
            return juce::Font (family, height, juce::Font::bold);

        if (auto face = embedded::typeface (role))
            return juce::Font (face).withHeight (height);

        return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::bold);
    }
}

const Palette& currentPalette() { return *current; }

// Only the address is kept: the palette must outlive its use, so never pass a temporary.
void setCurrentPalette (const Palette& palette) { current = &palette; }

bool isDarkMode()
{
    // This tests whether a reader is installed, not what it answers.
    if (auto& reader = darkModeReader())
        return reader();

    return juce::Desktop::getInstance().isDarkModeActive();
}

void setDarkModeReader (std::function<bool()> reader) { darkModeReader() = std::move (reader); }

Suivi::Suivi (std::function<void (bool)> onChange)
    : callback (std::move (onChange)),
      dark (isDarkMode())
{
    // The callback is not run for the initial state; the owner applies isDark() itself, as
    // TalvoEditor's constructor does.
    juce::Desktop::getInstance().addDarkModeSettingListener (this);
}

Suivi::~Suivi()
{
    juce::Desktop::getInstance().removeDarkModeSettingListener (this);
}

void Suivi::darkModeSettingChanged()
{
    const auto now = isDarkMode();

    if (now == dark)
        return;

    // Stored before the callback, so isDark() is already up to date inside it and a repeated
    // notification of the same state stops at the test above.
    dark = now;

    if (callback)
        callback (dark);
}

juce::Font futura (float height)
{
    // Kerning is added after the font is chosen, so a substitute face gets the same spacing.
    return boldFont ("Futura", embedded::Role::geometric, height).withExtraKerningFactor (0.32f);
}

juce::Font dinAlternate (float height)
{
    return boldFont ("DIN Alternate", embedded::Role::din, height);
}

juce::Font dinCondensed (float height)
{
    return boldFont ("DIN Condensed", embedded::Role::dinCondensed, height).withExtraKerningFactor (0.06f);
}

void drawShadowedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                       juce::Colour colour, const juce::Font& font, juce::Justification justification,
                       float shadowAlpha)
{
    g.setFont (font);

    if (shadowAlpha > 0.0f)
    {
        g.setColour (black.withAlpha (shadowAlpha));
        g.drawText (text, area.translated (0.0f, 0.8f), justification, false);
    }

    g.setColour (colour);
    g.drawText (text, area, justification, false);
}
}
