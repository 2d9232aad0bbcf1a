/*
 * Supplies the front panel's fixed content as plain data: three knob specifications, the captions
 * and the section frames. Knob positions are counted from 0, and their ticks and labels refer to
 * those indices. The captions and sections are consumed by Panneau's paint code, so their wording
 * and coordinates have to suit it.
 */
#include "PanelLayout.h"

#include "Parameters.h"

namespace panel
{
Bouton::Spec frequencyKnob (const std::array<double, 8>& tableHz, bool inKilohertz, bool firstIsOff)
{
    Bouton::Spec spec;
    spec.positions = 8;
    spec.diameter = 50.0f;
    spec.majorTicks = { 0, 1, 2, 3, 4, 5, 6, 7 };
    spec.firstIsOff = firstIsOff;
    spec.pixelsPerStep = 14.0f;

    for (int i = 0; i < 8; ++i)
    {
        // Position 0 of a cut filter shows OUT and its table entry is not read. Otherwise 10000 Hz
        // with inKilohertz set is formatted as 10.0, so the flag must agree with the unit in
        // captions().
        const auto text = (firstIsOff && i == 0) ? juce::String ("OUT")
                                                 : formatDecimal (inKilohertz ? tableHz[(size_t) i] / 1000.0 : tableHz[(size_t) i]);
        spec.labels.push_back ({ i, text });
    }

    return spec;
}

Bouton::Spec levelKnob()
{
    // The labels imply half a decibel per step: position 4 is -5 + 4 x 0.5 = -3, and position 16
    // is +3.
    Bouton::Spec spec;
    spec.positions = 21;
    spec.diameter = 62.0f;
    spec.majorTicks = { 0, 4, 10, 16, 20 };
    spec.pixelsPerStep = 7.0f;
    // The literal is split before the digit because a hex escape would otherwise swallow the 5 as
    // a further hex digit.
    spec.labels = { { 0, utf8 ("\xe2\x88\x92" "5") }, { 4, utf8 ("\xe2\x88\x92" "3") }, { 10, "0" },
                    { 16, "+3" }, { 20, "+5" } };
    return spec;
}

Bouton::Spec outputKnob()
{
    Bouton::Spec spec;
    spec.positions = 25;
    spec.diameter = 46.0f;
    spec.majorTicks = { 0, 6, 12, 18, 24 };
    spec.pixelsPerStep = 6.0f;
    spec.labels = { { 0, utf8 ("\xe2\x88\x92" "6") }, { 12, "0" }, { 24, "+6" } };
    return spec;
}

std::vector<Panneau::Caption> captions()
{
    // Panneau compares the texts LEFT and RIGHT literally to swap in MID and SIDE, so rewording
    // them here stops that swap.
    return {
        { 296.0f, 194.0f, "LOW CUT", "Hz", false },
        { 408.0f, 194.0f, "SHELF", "Hz", false },
        { 520.0f, 194.0f, "LEFT", "dB", false },
        { 636.0f, 194.0f, "RIGHT", "dB", true },
        { 786.0f, 194.0f, "LEFT", "dB", false },
        { 902.0f, 194.0f, "RIGHT", "dB", true },
        { 1015.0f, 194.0f, "SHELF", "kHz", false },
        { 1127.0f, 194.0f, "HIGH CUT", "kHz", false },
        { 1214.0f, 108.0f, "LINK", {}, true },
        { 1214.0f, 168.0f, "M/S", {}, true },
        { 1276.0f, 194.0f, "OUTPUT", "dB", false },
        { 1340.0f, 194.0f, "ENGAGE", {}, false },
    };
}

std::vector<Panneau::Section> sections()
{
    return {
        { 238.0f, 30.0f, 468.0f, 194.0f, "LOW FREQUENCY" },
        { 716.0f, 30.0f, 468.0f, 194.0f, "HIGH FREQUENCY" },
    };
}
}
