#pragma once

#include "Bouton.h"
#include "Fond.h"
#include "Panneau.h"
#include "TalvoEditor.h"
#include "Voyant.h"

#include <memory>

// The front panel, 1420 x 286 in its own coordinates: the faceplate with nine
// knobs and three lamps over it, and a strip under it. Besides binding each
// control to its parameter it keeps the controls in step with the state no
// single control owns: LINK, M/S and a mono input.
class TalvoEditor::Facade : public juce::Component
{
public:
    explicit Facade (TalvoProcessor& processor);
    ~Facade() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    // Mirrors the link, M/S and mono state into the controls and the faceplate.
    void refresh();

    // On (the default), the faceplate's picture carries the knobs' static layers
    // and the knobs paint only what moves (Fond.h). Off, every part paints itself
    // in full: the reference the cached picture is compared with.
    void setBackdropEnabled (bool shouldBeEnabled);

private:
    void copyLeftLevelsToRight();
    void nameControlsForAssistants (bool msMode);

    TalvoProcessor& processor;
    Panneau panneau;
    std::unique_ptr<Bouton> lowCutKnob, lowFreqKnob, lowLeftKnob, lowRightKnob,
                            highLeftKnob, highRightKnob, highFreqKnob, highCutKnob, outputKnob;
    std::unique_ptr<Voyant> linkLamp, msLamp, engageLamp;
    Fond* fond = nullptr; // the faceplate's buffered picture, owned by the faceplate

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Facade)
};
