#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Theme.h"

#include <memory>

class TalvoProcessor;

// The plug-in's window. It draws nothing itself: it owns the front panel,
// designed at 1420 x 286 and scaled as a whole to the window, and provides the
// resizing rules, the tooltips and the light/dark theme around it.
class TalvoEditor : public juce::AudioProcessorEditor,
                    public juce::Timer
{
public:
    class Facade;

    static constexpr int designWidth = 1420;
    static constexpr int designHeight = 286;

    explicit TalvoEditor (TalvoProcessor&);
    ~TalvoEditor() override;

    void resized() override;

    // Every 50 ms: refreshes the panel; once a second: re-checks the theme.
    void timerCallback() override;

    void applyTheme (bool dark);

    Facade& getFacade() noexcept { return *facade; }
    juce::TooltipWindow& getTooltipWindow() noexcept { return tooltipWindow; }

private:
    // Declaration order matters: destroyed in reverse, the panel goes last.
    std::unique_ptr<Facade> facade;
    juce::LookAndFeel_V4 lookAndFeel; // used by the tooltip window only
    juce::TooltipWindow tooltipWindow;
    quelmor::theme::Suivi follower;
    int themeTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TalvoEditor)
};
