#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

// Measurements of lettering on rendered pictures of the panel, in the picture's
// own pixels. They look at ink, not at font metrics: what a user would see.
namespace ink
{
    using Predicate = std::function<bool (juce::Colour)>;

    // Orange lettering (captions, product name) and off-white lettering (scale
    // labels, maker name) on the dark plate; shadows and the plate are neither.
    bool orange (juce::Colour);
    bool offWhite (juce::Colour);

    // Smallest rectangle holding every inked pixel of the area; empty if none.
    juce::Rectangle<int> bounds (const juce::Image&, juce::Rectangle<int> area, const Predicate&);

    // Columns of the area, true where any pixel of the column is inked.
    std::vector<bool> columns (const juce::Image&, juce::Rectangle<int> area, const Predicate&);

    // Width of the run of clear columns around column x of the area (0 when x is inked).
    int clearRunAround (const juce::Image&, juce::Rectangle<int> area, int x, const Predicate&);

    // Two words side by side in a band: the clear gap around x between them, and the
    // widest clear gap between the letters of either word.
    struct WordGap
    {
        int between = 0;
        int widestWithinWords = 0;
    };

    WordGap wordGap (const juce::Image&, juce::Rectangle<int> band, int x, const Predicate&);

    // Shortest distance from any inked pixel's centre to a segment, in pixels.
    float distanceToSegment (const juce::Image&, juce::Rectangle<int> area, const Predicate&, juce::Line<float> segment);
}
