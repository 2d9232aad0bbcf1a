#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Colours, typefaces and the light/dark theme shared by every part of the editor.
// Message thread only.
namespace quelmor::theme
{
    // Faceplate colours: identical in both themes.
    inline const juce::Colour textPrimary   { 0xFFEFEBE0 };
    inline const juce::Colour textSecondary { 0xFFA8A49A };
    inline const juce::Colour accent        { 0xFFEE6428 };
    inline const juce::Colour accentLight   { 0xFFFF9E6A };
    inline const juce::Colour alert         { 0xFFFF3B30 };
    inline const juce::Colour white         { 0xFFFFFFFF };
    inline const juce::Colour black         { 0xFF000000 };

    // The few colours that follow the system's light or dark setting: the strip
    // under the faceplate and the tooltips.
    struct Palette
    {
        juce::Colour stripTop;
        juce::Colour stripBottom;
        float stripShadowAlpha;
        juce::Colour tooltipBackground;
        juce::Colour tooltipText;
        juce::Colour tooltipOutline;
    };

    // In the dark theme the tooltips use the framework's dark scheme, so the
    // dark palette's tooltip fields are never read.
    inline const Palette darkPalette { juce::Colour (0xFF0D0D10), juce::Colour (0xFF070708), 0.0f,
                                       juce::Colour (0x00000000), juce::Colour (0x00000000), juce::Colour (0x00000000) };
    inline const Palette lightPalette { juce::Colour (0xFFF4F3F8), juce::Colour (0xFFEBE9F1), 0.22f,
                                        juce::Colour (0xFFFFFFFF), juce::Colour (0xFF17151F), juce::Colour (0xFFC6C3D3) };

    // One palette for the whole process, shared by all open editors; dark until
    // an editor applies a theme. Readers fetch it at every paint.
    const Palette& currentPalette();
    void setCurrentPalette (const Palette& palette);

    // The operating system's dark-mode setting, as the framework's Desktop reports it.
    bool isDarkMode();

    // Where isDarkMode() gets its answer. Empty (the default) means the
    // framework's Desktop; tests and tools install their own reader to switch
    // the theme without touching the system.
    void setDarkModeReader (std::function<bool()> reader);

    // Watches the dark-mode setting and reports changes of it. The framework
    // notifies it; its owner also calls darkModeSettingChanged() itself now and
    // then, which catches a change that arrived without a notification.
    class Suivi : public juce::DarkModeSettingListener
    {
    public:
        explicit Suivi (std::function<void (bool)> onChange);
        ~Suivi() override;

        void darkModeSettingChanged() override;

        bool isDark() const noexcept { return dark; }

    private:
        std::function<void (bool)> callback;
        bool dark = false;

        JUCE_DECLARE_NON_COPYABLE (Suivi)
    };

    // The three typefaces of the lettering, all bold, requested by family name.
    // Where a family is not installed, the face the module carries for its role
    // is drawn instead, at the same height and kerning (EmbeddedFaces.h).
    juce::Font futura (float height);
    juce::Font dinAlternate (float height);
    juce::Font dinCondensed (float height);

    // A line of lettering over a soft black shadow 0.8 px below it.
    void drawShadowedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                           juce::Colour colour, const juce::Font& font, juce::Justification justification,
                           float shadowAlpha);
}
