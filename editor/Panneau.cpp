/*
 * Paints the static faceplate in layers, from the opaque plate up to the captions. The order
 * matters: the plate covers the whole component, so it must come first, and the lettering lies
 * over it. Sections and captions come from the public lists, while the badge, name block and
 * screws are fixed in the code. Coordinates are panel pixels, and the two flags affect the
 * captions alone.
 */
#include "Panneau.h"

#include "Theme.h"

using namespace quelmor::theme;

namespace
{
    constexpr float shadowAlpha = 0.55f;

    // The brushing must look the same at every re-render of the cached image.
    constexpr juce::int64 brushingSeed = 1964;

    void paintScrew (juce::Graphics& g, float x, float y)
    {
        // The radius is half the height, which makes the slot a capsule. The 17 px head drawn over
        // it stands 1 px proud above and below.
        const juce::Rectangle<float> slot (x - 15.0f, y - 7.5f, 30.0f, 15.0f);
        g.setColour (juce::Colour (0xFF050506));
        g.fillRoundedRectangle (slot, 7.5f);
        g.setColour (white.withAlpha ((juce::uint8) 0x17));
        g.drawRoundedRectangle (slot.translated (0.0f, 0.8f), 7.5f, 0.8f);

        // Same size as the head but 1.5 px lower, so a thin dark crescent stays visible beneath
        // it.
        g.setColour (black.withAlpha ((juce::uint8) 0x99));
        g.fillEllipse (x - 8.5f, y - 7.0f, 17.0f, 17.0f);

        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFE3E4E6), x - 8.5f, y - 8.5f,
                                                 juce::Colour (0xFF6A6D72), x + 8.5f, y + 8.5f, false));
        g.fillEllipse (x - 8.5f, y - 8.5f, 17.0f, 17.0f);

        // The cross is built around the origin so that the rotation, about 20 degrees, turns it in
        // place. Translating before rotating would swing it away from the screw.
        juce::Path cross;
        cross.addRectangle (-5.2f, -1.1f, 10.4f, 2.2f);
        cross.addRectangle (-1.1f, -5.2f, 2.2f, 10.4f);
        g.setColour (juce::Colour (0xFF2B2C2F));
        g.fillPath (cross, juce::AffineTransform::rotation (0.35f).translated (x, y));
    }
}

void Panneau::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    paintPlate (g, w, h);
    paintScrews (g, w, h);
    paintSections (g);
    paintBadge (g);
    paintNameBlock (g);
    paintCaptions (g);
}

void Panneau::paintPlate (juce::Graphics& g, float w, float h) const
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF17171A), 0.0f, 0.0f,
                                             juce::Colour (0xFF0B0B0D), 0.0f, h, false));
    g.fillRect (0.0f, 0.0f, w, h);

    // One faint hairline per pixel row, random in tone and in how far it
    // stops short of either edge.
    juce::Random random (brushingSeed);

    // Starting at 0.5 puts each line on the centre of a pixel row.
    for (float y = 0.5f; y < h; y += 1.0f)
    {
        // The four draws must stay in this order and number. They share one random sequence, so an
        // added, removed or conditional draw changes the pattern of the rows that follow.
        const auto light = random.nextBool();
        const auto strength = random.nextFloat();
        const auto leftInset = random.nextFloat();
        const auto rightInset = random.nextFloat();

        // Alpha runs from 0.012 to 0.042; a strength of 0.5 gives 0.027. The insets below shorten
        // a line by up to 80 px at either end.
        g.setColour ((light ? white : black).withAlpha (0.012f + 0.03f * strength));
        g.drawLine (80.0f * leftInset, y, w - 80.0f * rightInset, y, 0.7f);
    }

    // The edge lines come after the brushing so that no hairline streaks them. The lower one is 2
    // px thick and centred at h - 1, so it fills the last two rows exactly.
    g.setColour (white.withAlpha (0.1f));
    g.drawLine (0.0f, 1.0f, w, 1.0f, 1.2f);
    g.setColour (black.withAlpha (0.8f));
    g.drawLine (0.0f, h - 1.0f, w, h - 1.0f, 2.0f);
}

void Panneau::paintScrews (juce::Graphics& g, float w, float h) const
{
    // On a 1420 x 286 panel the centres fall at x 24 and 1396, y 46 and 240.
    for (auto x : { 24.0f, w - 24.0f })
        for (auto y : { 46.0f, h - 46.0f })
            paintScrew (g, x, y);
}

void Panneau::paintSections (juce::Graphics& g) const
{
    constexpr float corner = 7.0f;

    for (const auto& s : sections)
    {
        // The gap in the top edge is measured at 14 points while the title is
        // drawn at 14.5, which leaves a clear margin on both sides.
        const auto gap = (float) ((int) std::ceil (dinCondensed (14.0f).getStringWidthFloat (s.title)) + 22);
        const auto mx = s.x + s.w / 2.0f;
        const auto right = s.x + s.w;
        const auto bottom = s.y + s.h;

        // The outline runs from the left end of the gap, down the left side, along the bottom and
        // back up to the right end of the gap. It is never closed, as closing it would draw a line
        // through the title.
        juce::Path frame;
        frame.startNewSubPath (mx - gap / 2.0f, s.y);
        frame.lineTo (s.x + corner, s.y);
        frame.quadraticTo (s.x, s.y, s.x, s.y + corner);
        frame.lineTo (s.x, bottom - corner);
        frame.quadraticTo (s.x, bottom, s.x + corner, bottom);
        frame.lineTo (right - corner, bottom);
        frame.quadraticTo (right, bottom, right, bottom - corner);
        frame.lineTo (right, s.y + corner);
        frame.quadraticTo (right, s.y, right - corner, s.y);
        frame.lineTo (mx + gap / 2.0f, s.y);

        g.setColour (textPrimary.withAlpha ((juce::uint8) 0x40));
        // Butt caps end the stroke exactly at the gap; square or round ones would reach into the
        // title's margin.
        g.strokePath (frame, juce::PathStrokeType (1.1f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

        // The text box is as wide as the gap and centred half a pixel below the top edge, so the
        // title sits in the line of the frame.
        drawShadowedText (g, s.title, { mx - gap / 2.0f, s.y - 7.5f, gap, 16.0f }, textPrimary,
                          dinCondensed (14.5f), juce::Justification::centred, shadowAlpha);
    }
}

void Panneau::paintBadge (juce::Graphics& g) const
{
    constexpr float x = 64.0f, y = 29.0f, side = 24.0f;
    // The corner is 14 in the 64-unit design, which comes to 5.25 px at a side of 24.
    constexpr float corner = 14.0f * side / 64.0f;

    // Three growing squares stack into a soft shadow. They reach about 1.3, 0.86 and 0.43 px past
    // the badge, and where all three overlap the darkness builds up to 1 - 0.87^3, about 34 %.
    for (int n = 3; n >= 1; --n)
    {
        const auto e = 0.018f * side * (float) n;
        const auto size = juce::jmax (0.0f, side + 2.0f * e);
        g.setColour (black.withAlpha (0.13f));
        g.fillRoundedRectangle (x - e, y + 0.035f * side - e, size, size, e + corner);
    }

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFC6C9CE), x, y,
                                             juce::Colour (0xFF3C3F44), x, y + side, false));
    g.fillRoundedRectangle (x, y, side, side, corner);

    // The rim is 4.5 % of the side but at least 0.7 px: 1.08 px here, leaving a well of 21.84 px.
    // Its corner shrinks by the rim width to stay concentric with the badge.
    const auto f = juce::jmax (0.045f * side, 0.7f);
    const auto m = juce::jmax (0.0f, side - 2.0f * f);
    const juce::Rectangle<float> well (x + f, y + f, m, m);
    const auto wellCorner = juce::jmax (0.5f, corner - f);
    g.setColour (juce::Colour (0xFF0A0A0A));
    g.fillRoundedRectangle (well, wellCorner);

    // The gloss fades to nothing 55 % of the way down the well.
    g.setGradientFill (juce::ColourGradient (white.withAlpha (0.1f), x + f, y + f,
                                             white.withAlpha (0.0f), x + f, y + f + 0.55f * m, false));
    g.fillRoundedRectangle (well, wellCorner);

    // The mark is designed in a 64 x 64 square, shrunk to 74 % about its
    // centre and fitted to the badge.
    juce::Path stroke;
    stroke.startNewSubPath (11.0f, 52.0f);
    stroke.lineTo (32.0f, 12.0f);
    stroke.lineTo (53.0f, 52.0f);

    juce::Path mark;
    // The open chevron is turned into a filled outline first, so the dot can join the same path
    // and one fill draws both.
    juce::PathStrokeType (9.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath (mark, stroke);
    mark.addEllipse (32.0f - 5.5f, 41.0f - 5.5f, 11.0f, 11.0f);

    // The offset 8.32 is 32 x (1 - 0.74), which keeps the design's centre at 32 after shrinking.
    // It is in design units, so it must come before the scaling to 24 / 64. The centre then lands
    // at 12 px, the middle of the badge.
    const auto toBadge = juce::AffineTransform::scale (0.74f)
                             .translated (8.32f, 8.32f)
                             .scaled (side / 64.0f)
                             .translated (x, y);
    g.setColour (white);
    g.fillPath (mark, toBadge);
}

void Panneau::paintNameBlock (juce::Graphics& g) const
{
    const auto left = juce::Justification::centredLeft;

    drawShadowedText (g, "QUELMOR", { 62.0f, 56.0f, 170.0f, 24.0f }, textPrimary, futura (17.0f), left, shadowAlpha);

    g.setColour (accent);
    g.fillRect (64.0f, 84.0f, 26.0f, 2.0f);

    drawShadowedText (g, "TALVO", { 62.0f, 92.0f, 175.0f, 44.0f }, accent, dinCondensed (44.0f), left, shadowAlpha);

    // This factor replaces the 0.06 that dinCondensed() sets; the two do not add up.
    const auto smallCaps = dinCondensed (11.5f).withExtraKerningFactor (0.14f);
    drawShadowedText (g, "SHELVING EQUALIZER", { 64.0f, 172.0f, 175.0f, 12.0f }, textSecondary, smallCaps, left, shadowAlpha);
    drawShadowedText (g, "MIX  /  MASTER", { 64.0f, 186.0f, 175.0f, 12.0f }, textSecondary, smallCaps, left, shadowAlpha);
}

void Panneau::paintCaptions (juce::Graphics& g) const
{
    for (const auto& c : captions)
    {
        // The swap works on a copy, so the list keeps LEFT and RIGHT and they return as soon as
        // msMode is cleared.
        auto text = c.text;

        if (msMode && text == "LEFT")
            text = "MID";
        else if (msMode && text == "RIGHT")
            text = "SIDE";

        const auto opacity = (c.dimsWhenMono && mono) ? 0.35f : 1.0f;

        // The text box is centred on c.y and the unit's box starts where it ends: for y = 194,
        // they span 186 to 202 and 202 to 214.
        drawShadowedText (g, text, { c.x - 55.0f, c.y - 8.0f, 110.0f, 16.0f }, accent.withAlpha (opacity),
                          dinCondensed (16.0f), juce::Justification::centred, shadowAlpha);

        if (c.unit.isNotEmpty())
            drawShadowedText (g, c.unit, { c.x - 55.0f, c.y + 8.0f, 110.0f, 12.0f }, textSecondary.withAlpha (opacity),
                              dinCondensed (11.5f), juce::Justification::centred, shadowAlpha);
    }
}
