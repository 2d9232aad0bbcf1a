// talvo-snapshot OUTDIR [--default-only]
//
// Renders the editor headless into PNG files, so the panel can be looked at
// without a host: the default state at two sizes, both themes, and the states
// that change the picture (M/S, mono input, LINK off, a hovered knob, a tooltip).

#include "Facade.h"
#include "Parameters.h"
#include "TalvoEditor.h"
#include "TalvoProcessor.h"
#include "Theme.h"

#include <iostream>

namespace
{
    // plainValue is in the parameter's own units; setValueNotifyingHost takes 0 to 1, so it is
    // converted through the parameter's range first. The ID must be one the processor registers,
    // because the looked-up pointer is used unchecked.
    void setParameter (TalvoProcessor& processor, const char* id, float plainValue)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    // Looks at direct children only, not deeper, and returns the first whose title matches
    // exactly. The result may be nullptr, so callers test it before use.
    juce::Component* findByTitle (juce::Component& parent, const juce::String& title)
    {
        for (auto* child : parent.getChildren())
            if (child->getTitle() == title)
                return child;
        return nullptr;
    }

    // Builds a mouse event by hand, as no real pointer moves in a headless run: no buttons or
    // modifiers, one click, not dragged. The position is relative to target, which stands as both
    // the event's component and its originator.
    juce::MouseEvent mouseAt (juce::Component& target, juce::Point<float> position)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys(),
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                 &target, &target, now, position, now, 1, false };
    }

    // One picture to render. The list in allShots fills these fields by position, so reordering
    // them changes what each entry means.
    struct Shot
    {
        juce::String name;
        bool dark = true;
        int width = TalvoEditor::designWidth;
        // Runs before the editor exists, so the editor is constructed with these values already in
        // place. Either hook may be left empty.
        std::function<void (TalvoProcessor&)> setUp;
        // Runs on the finished, sized editor just before the picture is taken, for states that
        // live in components rather than in parameters.
        std::function<void (TalvoEditor&)> beforeRender;
        juce::Rectangle<int> crop {}; // a detail of the picture, in its own pixels; empty for all of it
    };

    // Builds a new processor and editor for each shot, so nothing set for one picture carries into
    // the next. Returns false if the PNG could not be opened or written.
    bool render (const Shot& shot, const juce::File& directory)
    {
        // Installed before the editor is built. The flag is captured by value because the reader
        // stays installed after this function returns, until the next shot or the end of main
        // replaces it.
        quelmor::theme::setDarkModeReader ([dark = shot.dark] { return dark; });

        TalvoProcessor processor;
        if (shot.setUp)
            shot.setUp (processor);

        auto editor = std::make_unique<TalvoEditor> (processor);
        // Multiplying before the integer division keeps the design's proportions; dividing first
        // would truncate the ratio to 0 for a panel wider than it is high.
        editor->setSize (shot.width, shot.width * TalvoEditor::designHeight / TalvoEditor::designWidth);
        // No message loop runs in this program, so the timer would not fire by itself; one tick is
        // made by hand.
        editor->timerCallback();

        if (shot.beforeRender)
            shot.beforeRender (*editor);

        // Scale 1.0 makes one image pixel equal one component unit, so the crop rectangle can be
        // given in the editor's coordinates.
        auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        if (! shot.crop.isEmpty())
            image = image.getClippedImage (shot.crop);
        const auto file = directory.getChildFile (shot.name + ".png");
        // A juce::FileOutputStream appends to an existing file; without the delete, a second run
        // would put the new PNG behind the old one.
        file.deleteFile();

        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        const auto written = out.openedOk() && png.writeImageToStream (image, out);
        std::cout << (written ? "wrote " : "FAILED ") << file.getFullPathName() << " ("
                  << image.getWidth() << " x " << image.getHeight() << ")\n";
        return written;
    }

    // The four default pictures come first, and are the whole list when defaultOnly is set. The
    // names become file names, so two equal names would overwrite each other.
    std::vector<Shot> allShots (bool defaultOnly)
    {
        std::vector<Shot> shots {
            { "default-dark-1420x286", true, 1420, {}, {} },
            { "default-dark-2840x572", true, 2840, {}, {} },
            { "default-light-1420x286", false, 1420, {}, {} },
            { "default-light-2840x572", false, 2840, {}, {} },
        };

        if (defaultOnly)
            return shots;

        shots.push_back ({ "ms-on", true, 1420, [] (TalvoProcessor& p) { setParameter (p, ParamIds::ms, 1.0f); }, {} });
        shots.push_back ({ "mono-input", true, 1420, [] (TalvoProcessor& p) { p.monoInput = true; }, {} });
        shots.push_back ({ "link-off-right-levels", true, 1420,
                           [] (TalvoProcessor& p)
                           {
                               setParameter (p, ParamIds::link, 0.0f);
                               setParameter (p, ParamIds::lowL, 2.0f);
                               setParameter (p, ParamIds::lowR, -3.5f);
                               setParameter (p, ParamIds::highL, -1.0f);
                               setParameter (p, ParamIds::highR, 4.5f);
                           }, {} });
        shots.push_back ({ "settings-bypassed", true, 1420,
                           [] (TalvoProcessor& p)
                           {
                               setParameter (p, ParamIds::lowCut, 3.0f);
                               setParameter (p, ParamIds::highCut, 5.0f);
                               setParameter (p, ParamIds::output, -6.0f);
                               setParameter (p, ParamIds::bypass, 1.0f);
                               setParameter (p, ParamIds::ms, 1.0f);
                           }, {} });
        shots.push_back ({ "knob-hovered", true, 1420,
                           [] (TalvoProcessor& p) { setParameter (p, ParamIds::lowL, -2.5f); },
                           [] (TalvoEditor& e)
                           {
                               // If no child has this title the picture is still written, just
                               // without the hover, and the run does not count as failed.
                               if (auto* knob = findByTitle (e.getFacade(), "Low Level L/M"))
                                   knob->mouseEnter (mouseAt (*knob, { 75.0f, 75.0f }));
                           } });
        // Details at twice the design size: the name block, the lamps, a hovered knob.
        shots.push_back ({ "detail-name-block-2x", true, 2840, {}, {}, { 0, 0, 560, 500 } });
        // Crops are in pixels of the 2840-wide picture: x 2340 plus width 500 ends exactly at its
        // right edge, 2840.
        shots.push_back ({ "detail-lamps-2x", true, 2840, {}, {}, { 2340, 100, 500, 400 } });
        shots.push_back ({ "detail-hovered-knob-2x", true, 2840,
                           [] (TalvoProcessor& p) { setParameter (p, ParamIds::lowL, -2.5f); },
                           [] (TalvoEditor& e)
                           {
                               if (auto* knob = findByTitle (e.getFacade(), "Low Level L/M"))
                                   knob->mouseEnter (mouseAt (*knob, { 75.0f, 75.0f }));
                           },
                           { 880, 80, 520, 380 } });
        shots.push_back ({ "tooltip-light", false, 1420, {},
                           [] (TalvoEditor& e)
                           {
                               // The cast is needed to reach getTooltip and gives nullptr both for
                               // a missing child and for one of another type. The tip is shown
                               // directly, without waiting for a hover delay.
                               if (auto* knob = dynamic_cast<Bouton*> (findByTitle (e.getFacade(), "Low Shelf")))
                                   e.getTooltipWindow().displayTip ({ 420, 150 }, knob->getTooltip());
                           } });
        shots.push_back ({ "tooltip-dark", true, 1420, {},
                           [] (TalvoEditor& e)
                           {
                               if (auto* knob = dynamic_cast<Bouton*> (findByTitle (e.getFacade(), "Low Level R/S")))
                                   e.getTooltipWindow().displayTip ({ 640, 150 }, knob->getTooltip());
                           } });
        return shots;
    }
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: talvo-snapshot OUTDIR [--default-only]\n";
        return 2;
    }

    // Must outlive every JUCE component made below, so it is declared ahead of them in main.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // A relative OUTDIR is resolved against the working directory; an absolute one is taken as it
    // is.
    const auto directory = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1]));
    const auto defaultOnly = argc > 2 && juce::String (argv[2]) == "--default-only";

    // Also succeeds when the directory is already there, so repeated runs can share one OUTDIR.
    if (! directory.createDirectory())
    {
        std::cerr << "cannot create " << directory.getFullPathName() << "\n";
        return 1;
    }

    auto ok = true;
    // render stands on the left of && so that it still runs after an earlier failure; one bad shot
    // makes the exit code 1 but does not stop the others.
    for (const auto& shot : allShots (defaultOnly))
        ok = render (shot, directory) && ok;

    quelmor::theme::setDarkModeReader ({});
    return ok ? 0 : 1;
}
