#pragma once

#include "Bouton.h"
#include "Panneau.h"

#include <array>
#include <vector>

// What the front panel shows where: knob scales, captions and section frames,
// in panel pixels of the 1420 x 286 design.
namespace panel
{
    // Centre line of every knob.
    inline constexpr int knobCentreY = 118;
    inline constexpr int knobBoxSize = 150;

    // Scale labels of a frequency knob, built from the same table as the
    // parameter's choices: Hz or kHz without the unit, "OUT" for a cut
    // filter's first position.
    Bouton::Spec frequencyKnob (const std::array<double, 8>& tableHz, bool inKilohertz, bool firstIsOff);
    Bouton::Spec levelKnob();
    Bouton::Spec outputKnob();

    std::vector<Panneau::Caption> captions();
    std::vector<Panneau::Section> sections();

    // Text written in UTF-8 in this source: help texts, minus signs.
    inline juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }
}
