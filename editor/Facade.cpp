/*
 * Builds the front panel and keeps its controls in step with the link, M/S and mono state. The
 * constructor binds knobs and lamps to the processor's parameters, hands the knobs to Fond, which
 * draws their fixed parts into the faceplate's picture, then places everything and ends with
 * refresh(). Nothing here listens for state changes, so refresh() has to be called again to pick
 * them up. The code here writes parameters in one case: a click that turns LINK off copies the
 * left levels to the right. Painting runs strip, faceplate, controls, then paintOverChildren(),
 * which ends the knobs' partial drawing.
 */
#include "Facade.h"

#include "FrequencyTables.h"
#include "PanelLayout.h"
#include "Parameters.h"
#include "TalvoProcessor.h"

using namespace quelmor::theme;
using panel::utf8;

namespace
{
    // The id must name a parameter held by the processor: the pointer is dereferenced, and jassert
    // checks it in debug builds only.
    juce::RangedAudioParameter& parameterOf (TalvoProcessor& processor, const char* id)
    {
        auto* parameter = processor.apvts.getParameter (id);
        jassert (parameter != nullptr);
        return *parameter;
    }

    // The raw value of a switch is a float, so the midpoint 0.5 separates off (0) from on (1).
    bool rawSwitch (TalvoProcessor& processor, const char* id)
    {
        return processor.apvts.getRawParameterValue (id)->load() > 0.5f;
    }

    // Gives the value in the parameter's own units, as setLinked() expects, not the normalised 0
    // to 1 that getValue() returns.
    float rawValue (TalvoProcessor& processor, const char* id)
    {
        return processor.apvts.getRawParameterValue (id)->load();
    }

    // A knob box is 150 x 150 around the knob's centre.
    juce::Rectangle<int> knobBounds (int centreX)
    {
        // With a box of 150, half is 75: a knob centred at x = 296 spans 221 to 371. Its neighbour
        // at 408 starts at 333, so adjacent boxes overlap.
        const auto half = panel::knobBoxSize / 2;
        return { centreX - half, panel::knobCentreY - half, panel::knobBoxSize, panel::knobBoxSize };
    }
}

TalvoEditor::Facade::Facade (TalvoProcessor& p)
    : processor (p)
{
    panneau.setInterceptsMouseClicks (false, false);

    const auto lowCutSpec = panel::frequencyKnob (kLowCutHz, false, true);
    const auto lowShelfSpec = panel::frequencyKnob (kLowShelfHz, false, false);
    const auto highShelfSpec = panel::frequencyKnob (kHighShelfHz, true, false);
    const auto highCutSpec = panel::frequencyKnob (kHighCutHz, true, true);
    const auto levelSpec = panel::levelKnob();
    const auto outputSpec = panel::outputKnob();

    auto makeKnob = [this] (const char* id, const Bouton::Spec& spec, const char* help)
    {
        auto knob = std::make_unique<Bouton> (parameterOf (processor, id), spec, utf8 (help));
        addAndMakeVisible (*knob);
        return knob;
    };

    lowCutKnob = makeKnob (ParamIds::lowCut, lowCutSpec,
        "LOW CUT — passe-haut 12 dB/oct (Butterworth), pour nettoyer l'infra-grave.\nOUT = hors circuit.");
    lowFreqKnob = makeKnob (ParamIds::lowFreq, lowShelfSpec,
        "LOW SHELF — la fréquence du shelf grave (le gain choisi est atteint à cette fréquence ;\n"
        "la pente, très douce, remonte loin dans le médium).");
    lowLeftKnob = makeKnob (ParamIds::lowL, levelSpec, "LOW LEVEL — gauche (ou Mid en M/S), ±5 dB par pas de 0,5 dB.");
    lowRightKnob = makeKnob (ParamIds::lowR, levelSpec, "LOW LEVEL — droite (ou Side en M/S), ±5 dB par pas de 0,5 dB.");
    highLeftKnob = makeKnob (ParamIds::highL, levelSpec, "HIGH LEVEL — gauche (ou Mid en M/S), ±5 dB par pas de 0,5 dB.");
    highRightKnob = makeKnob (ParamIds::highR, levelSpec, "HIGH LEVEL — droite (ou Side en M/S), ±5 dB par pas de 0,5 dB.");
    highFreqKnob = makeKnob (ParamIds::highFreq, highShelfSpec,
        "HIGH SHELF — la fréquence du shelf aigu (le milieu de la pente ;\n"
        "le gain choisi est atteint au double de cette fréquence).");
    highCutKnob = makeKnob (ParamIds::highCut, highCutSpec,
        "HIGH CUT — passe-bas 12 dB/oct (Butterworth), pour adoucir l'extrême aigu.\nOUT = hors circuit.");
    outputKnob = makeKnob (ParamIds::output, outputSpec,
        "OUTPUT — le volume de sortie (±6 dB), pour comparer à volume égal avec ENGAGE.");

    linkLamp = std::make_unique<Voyant> (parameterOf (processor, ParamIds::link), false,
        utf8 ("LINK — les boutons de droite (ou Side) suivent ceux de gauche (ou Mid)."));
    msLamp = std::make_unique<Voyant> (parameterOf (processor, ParamIds::ms), false,
        utf8 ("M/S — les niveaux règlent le Mid (centre) et le Side (côtés) au lieu de gauche / droite."));
    // This lamp is bound to the bypass parameter, whose sense is opposite to the caption: lit
    // means that the EQ is working, hence bypass off.
    engageLamp = std::make_unique<Voyant> (parameterOf (processor, ParamIds::bypass), true,
        utf8 ("ENGAGE — allumé : l'EQ travaille. Éteint : la piste telle quelle, au bit près."));

    // The faceplate is buffered into an image, which also carries what does not
    // move on the knobs.
    fond = new Fond (panneau, { lowCutKnob.get(), lowFreqKnob.get(), lowLeftKnob.get(), lowRightKnob.get(),
                                highLeftKnob.get(), highRightKnob.get(), highFreqKnob.get(), highCutKnob.get(),
                                outputKnob.get() });
    // The faceplate takes ownership of the Fond and deletes it. Fond holds plain pointers to the
    // knobs, so they must exist before this point and must not be replaced later. On destruction
    // the knobs go first, as they are declared after the faceplate; Fond's destructor does not
    // touch them.
    panneau.setCachedComponentImage (fond);

    linkLamp->onClick = [this] (bool switchingOn)
    {
        // Switching on copies nothing: the right parameters keep their own values while refresh()
        // makes the right knobs display the left ones.
        if (! switchingOn)
            copyLeftLevelsToRight();
    };

    addAndMakeVisible (*linkLamp);
    addAndMakeVisible (*msLamp);
    addAndMakeVisible (*engageLamp);
    addAndMakeVisible (panneau);
    // Added last, the faceplate would cover the controls. It must also paint before the knobs,
    // because Fond::paint() tells them whether their static layers are already drawn.
    panneau.toBack();

    lowCutKnob->setBounds (knobBounds (296));
    lowFreqKnob->setBounds (knobBounds (408));
    lowLeftKnob->setBounds (knobBounds (520));
    lowRightKnob->setBounds (knobBounds (636));
    highLeftKnob->setBounds (knobBounds (786));
    highRightKnob->setBounds (knobBounds (902));
    highFreqKnob->setBounds (knobBounds (1015));
    highCutKnob->setBounds (knobBounds (1127));
    outputKnob->setBounds (knobBounds (1276));
    linkLamp->setBounds (1197, 71, 34, 26);
    msLamp->setBounds (1197, 131, 34, 26);
    engageLamp->setBounds (1316, 90, 48, 44);

    panneau.captions = panel::captions();
    panneau.sections = panel::sections();
    // Its lettering reaches assistive technologies as the controls' titles.
    panneau.setAccessible (false);
    // refresh() renames the controls only when the mode differs from what the faceplate holds, so
    // the first titles are set here.
    nameControlsForAssistants (false);

    // The size change calls resized(), which gives the faceplate its bounds.
    setSize (designWidth, designHeight);
    refresh();
}

TalvoEditor::Facade::~Facade() = default;

void TalvoEditor::Facade::resized()
{
    // Only the faceplate is placed here; the controls keep the fixed bounds from the constructor.
    // Its 250 units leave the strip 36 of the panel's 286.
    panneau.setBounds (0, 0, designWidth, 250);
}

void TalvoEditor::Facade::paint (juce::Graphics& g)
{
    const auto& palette = currentPalette();

    g.setGradientFill (juce::ColourGradient (palette.stripTop, 0.0f, 250.0f, palette.stripBottom, 0.0f, 286.0f, false));
    g.fillRect (0.0f, 250.0f, 1420.0f, 36.0f);

    // The faceplate's soft shadow on a light strip.
    if (palette.stripShadowAlpha > 0.0f)
    {
        g.setGradientFill (juce::ColourGradient (black.withAlpha (palette.stripShadowAlpha), 0.0f, 250.0f,
                                                 black.withAlpha (0.0f), 0.0f, 259.0f, false));
        g.fillRect (0.0f, 250.0f, 1420.0f, 9.0f);
    }

    // Drawn last so that the edge line stays solid over the first row of the gradient and the
    // shadow.
    g.setColour (black);
    g.fillRect (0.0f, 250.0f, 1420.0f, 1.0f);
}

// The children are painted: a knob painted on its own from here on draws all of itself.
void TalvoEditor::Facade::paintOverChildren (juce::Graphics&)
{
    // Fond::paint() sets the flag that this clears. If it drew the faceplate alone, the flags are
    // already clear and nothing changes.
    fond->endOfPaint();
}

void TalvoEditor::Facade::setBackdropEnabled (bool shouldBeEnabled)
{
    fond->setEnabled (shouldBeEnabled);
    // The whole panel is repainted, not just the faceplate, because the knobs also switch between
    // drawing everything and drawing only their moving parts.
    repaint();
}

void TalvoEditor::Facade::refresh()
{
    // A mono input overrides LINK without altering its parameter, so the link display returns by
    // itself once the input is stereo again.
    const auto linked = rawSwitch (processor, ParamIds::link);
    const auto msMode = rawSwitch (processor, ParamIds::ms);
    const auto mono = processor.monoInput.load();

    // A mono input has no right channel to link or to adjust.
    lowRightKnob->setLinked (linked && ! mono, rawValue (processor, ParamIds::lowL));
    highRightKnob->setLinked (linked && ! mono, rawValue (processor, ParamIds::highL));

    for (auto* knob : { lowRightKnob.get(), highRightKnob.get() })
        if (knob->isDisabled() != mono)
            knob->setDisabled (mono);

    // The engage lamp is left out: it stays usable with a mono input.
    for (auto* lamp : { linkLamp.get(), msLamp.get() })
        if (lamp->isDisabled() != mono)
            lamp->setDisabled (mono);

    // The faceplate is an expensive cached image: repaint it only on a change.
    if (panneau.msMode != msMode || panneau.mono != mono)
    {
        // Titles depend on M/S alone, so a change of mono merely sets the same ones again.
        nameControlsForAssistants (msMode);
        panneau.msMode = msMode;
        panneau.mono = mono;
        // This also invalidates Fond's picture, so the knobs' static layers are composed again
        // along with the faceplate.
        panneau.repaint();
    }
}

// Switching LINK off by a click must not change what is heard: the right (or
// side) levels take over the left (or mid) values that were in effect.
void TalvoEditor::Facade::copyLeftLevelsToRight()
{
    // With a mono input refresh() keeps the right knobs unlinked, so there are no linked values to
    // take over.
    if (processor.monoInput.load())
        return;

    const std::pair<const char*, const char*> pairs[] { { ParamIds::lowL, ParamIds::lowR },
                                                        { ParamIds::highL, ParamIds::highR } };

    for (const auto& [leftId, rightId] : pairs)
    {
        auto& right = parameterOf (processor, rightId);
        // The host needs each write enclosed in a begin and end pair to record it as one complete
        // edit; the two right parameters each get their own.
        right.beginChangeGesture();
        // Both calls use the normalised 0 to 1 value, so the level in dB carries over unchanged
        // only while the left and right parameters share the same range.
        right.setValueNotifyingHost (parameterOf (processor, leftId).getValue());
        right.endChangeGesture();
    }
}

// The titles assistive technologies read: the section and caption a user sees.
void TalvoEditor::Facade::nameControlsForAssistants (bool msMode)
{
    // In M/S mode the lower left level knob, for example, changes from "Low frequency, left" to
    // "Low frequency, mid"; only the four level knobs have titles that vary.
    const juce::String left = msMode ? "mid" : "left", right = msMode ? "side" : "right";

    lowCutKnob->setAccessibleTitle ("Low cut");
    lowFreqKnob->setAccessibleTitle ("Low frequency, shelf");
    lowLeftKnob->setAccessibleTitle ("Low frequency, " + left);
    lowRightKnob->setAccessibleTitle ("Low frequency, " + right);
    highLeftKnob->setAccessibleTitle ("High frequency, " + left);
    highRightKnob->setAccessibleTitle ("High frequency, " + right);
    highFreqKnob->setAccessibleTitle ("High frequency, shelf");
    highCutKnob->setAccessibleTitle ("High cut");
    outputKnob->setAccessibleTitle ("Output");
    linkLamp->setAccessibleTitle ("Link");
    msLamp->setAccessibleTitle ("M/S");
    engageLamp->setAccessibleTitle ("Engage");
}
