#include "Theme.h"

namespace quelmor::theme
{
namespace
{
    const Palette* current = &darkPalette;

    std::function<bool()>& darkModeReader()
    {
        static std::function<bool()> reader;
        return reader;
    }

    bool isFamilyInstalled (const juce::String& family)
    {
        static const juce::StringArray installed = juce::Font::findAllTypefaceNames();
        return installed.contains (family, true);
    }

    // For a family that is not installed the framework falls back to a face
    // of its own choosing in its regular weight, whatever style was asked for.
    // Asking for the default sans-serif instead keeps the lettering bold.
    juce::Font boldFont (const juce::String& family, float height)
    {
        const auto name = isFamilyInstalled (family) ? family : juce::Font::getDefaultSansSerifFontName();
        return juce::Font (name, height, juce::Font::bold);
    }

    // The same for a condensed family: when it is missing, the condensed bold face of
    // the default sans-serif family, where it has one, keeps the narrow captions
    // ("OUTPUT" beside "ENGAGE") from running into each other.
    juce::Font condensedBoldFont (const juce::String& family, float height)
    {
        if (isFamilyInstalled (family))
            return boldFont (family, height);

        const auto sans = juce::Font (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::plain)
                              .getTypefacePtr()->getName();
        if (juce::Font::findAllTypefaceStyles (sans).contains ("Condensed Bold"))
            return juce::Font (sans, "Condensed Bold", height);
        return boldFont (family, height);
    }
}

const Palette& currentPalette() { return *current; }

void setCurrentPalette (const Palette& palette) { current = &palette; }

bool isDarkMode()
{
    if (auto& reader = darkModeReader())
        return reader();

    return juce::Desktop::getInstance().isDarkModeActive();
}

void setDarkModeReader (std::function<bool()> reader) { darkModeReader() = std::move (reader); }

Suivi::Suivi (std::function<void (bool)> onChange)
    : callback (std::move (onChange)),
      dark (isDarkMode())
{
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

    dark = now;

    if (callback)
        callback (dark);
}

juce::Font futura (float height)       { return boldFont ("Futura", height).withExtraKerningFactor (0.32f); }
juce::Font dinAlternate (float height) { return boldFont ("DIN Alternate", height); }
juce::Font dinCondensed (float height) { return condensedBoldFont ("DIN Condensed", height).withExtraKerningFactor (0.06f); }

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
