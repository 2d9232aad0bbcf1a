#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The faceplate behind the controls: brushed plate, rack screws, framed
// sections, badge and lettering, and a caption under every control.
// It takes no input; its owner fills the two lists once and sets the two
// flags, repainting it when either changes.
class Panneau : public juce::Component
{
public:
    struct Caption
    {
        float x = 0, y = 0;        // centre of the caption, panel pixels
        juce::String text;
        juce::String unit;         // drawn under the text; may be empty
        bool dimsWhenMono = false; // meaningless on a single channel
    };

    struct Section
    {
        float x = 0, y = 0, w = 0, h = 0;
        juce::String title;
    };

    Panneau() = default;
    ~Panneau() override = default;

    void paint (juce::Graphics& g) override;

    bool msMode = false; // channel captions read MID / SIDE instead of LEFT / RIGHT
    bool mono = false;   // captions marked dimsWhenMono are drawn at 35 %
    std::vector<Caption> captions;
    std::vector<Section> sections;

private:
    void paintPlate (juce::Graphics& g, float w, float h) const;
    void paintScrews (juce::Graphics& g, float w, float h) const;
    void paintSections (juce::Graphics& g) const;
    void paintBadge (juce::Graphics& g) const;
    void paintNameBlock (juce::Graphics& g) const;
    void paintCaptions (juce::Graphics& g) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Panneau)
};
