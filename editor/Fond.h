#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class Bouton;

// The faceplate's buffered picture, and with it everything on the panel that does
// not move: the knobs' scales, lettering and bodies.
//
// The faceplate keeps its own picture as the framework's buffered image would (at
// the scale it is drawn at, redrawn only where it was repainted). Over it, in the
// pixels of the window, lies a second picture: the faceplate drawn as on screen
// with the static layers of every knob on top, in the knobs' order. While that
// picture is in use the knobs paint only their pointers and readouts, so moving a
// pointer costs a copy of a few hundred cached pixels and three short lines.
//
// The second picture is drawn with the very transform of the window, moved by
// whole pixels only, and copied back pixel for pixel, so the panel looks exactly
// as if everything were painted afresh. It needs to know that transform, which
// only the framework's software renderer tells; in any other context the knobs
// paint themselves in full, as without the picture. It is redrawn when the scale,
// the faceplate or a knob's static look (disabled, its bounds) changes.
//
// Message thread only. Owned by the faceplate (setCachedComponentImage).
class Fond : public juce::CachedComponentImage
{
public:
    Fond (juce::Component& faceplate, std::vector<Bouton*> knobs);
    ~Fond() override;

    void paint (juce::Graphics&) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

    // Called by the owner after its children are painted: from here on, a knob
    // painted on its own draws all of itself again.
    void endOfPaint();

    // Off, the knobs always paint themselves in full (pictures to compare with).
    void setEnabled (bool shouldBeEnabled);

    // How many times the picture with the knobs has been drawn so far: once per
    // change of scale or static look, never for a pointer or a readout.
    int timesComposed() const noexcept { return compositions; }

private:
    struct Key
    {
        juce::AffineTransform transform;    // to the picture's pixels
        juce::Rectangle<int> deviceBounds;  // where the picture lies in the target; only its size matters
        std::vector<juce::Rectangle<int>> knobBounds;
        std::vector<bool> knobsDisabled;
        bool operator== (const Key&) const;
    };

    void drawFaceplate (juce::Graphics&);
    Key keyFor (const juce::AffineTransform& toDevice) const;
    void composeBackdrop (const Key&);

    juce::Component& owner;
    std::vector<Bouton*> knobs;

    // The faceplate alone, as the framework's buffered image keeps it.
    juce::Image image;
    juce::RectangleList<int> validArea;
    float scale = 1.0f;

    // The faceplate with the knobs' static layers, in window pixels.
    juce::Image backdrop;
    Key backdropKey;
    bool backdropValid = false;
    bool enabled = true;
    int compositions = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Fond)
};
