#include "TalvoEditor.h"

#include "Facade.h"
#include "TalvoProcessor.h"

namespace
{
    constexpr int minimumWidth = 946, minimumHeight = 190;
    constexpr int maximumWidth = 2840, maximumHeight = 572;
    constexpr int refreshPeriodMs = 50;
    constexpr int ticksPerThemeCheck = 20; // once a second
    constexpr int tooltipDelayMs = 600;
}

TalvoEditor::TalvoEditor (TalvoProcessor& p)
    : juce::AudioProcessorEditor (p),
      tooltipWindow (this, tooltipDelayMs),
      follower ([this] (bool dark) { applyTheme (dark); })
{
    facade = std::make_unique<Facade> (p);
    addAndMakeVisible (*facade);

    setResizable (true, true);
    getConstrainer()->setFixedAspectRatio ((double) designWidth / (double) designHeight);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    setSize (designWidth, designHeight);

    tooltipWindow.setLookAndFeel (&lookAndFeel);
    applyTheme (follower.isDark());
    startTimer (refreshPeriodMs);
}

TalvoEditor::~TalvoEditor()
{
    // No tick may reach a half-destroyed panel, and the tooltip window must
    // never refer to a destroyed look-and-feel.
    stopTimer();

    if (&tooltipWindow.getLookAndFeel() == &lookAndFeel)
        tooltipWindow.setLookAndFeel (nullptr);
}

void TalvoEditor::resized()
{
    // The panel keeps its design size and is scaled as a whole: one factor,
    // from the width, since the constrainer keeps the aspect ratio.
    if (facade != nullptr)
        facade->setTransform (juce::AffineTransform::scale ((float) getWidth() / (float) designWidth));
}

void TalvoEditor::timerCallback()
{
    if (++themeTicks >= ticksPerThemeCheck)
    {
        themeTicks = 0;
        follower.darkModeSettingChanged();
    }

    facade->refresh();
}

void TalvoEditor::applyTheme (bool dark)
{
    quelmor::theme::setCurrentPalette (dark ? quelmor::theme::darkPalette : quelmor::theme::lightPalette);

    if (dark)
    {
        lookAndFeel.setColourScheme (juce::LookAndFeel_V4::getDarkColourScheme());
    }
    else
    {
        const auto& palette = quelmor::theme::lightPalette;
        lookAndFeel.setColour (juce::TooltipWindow::backgroundColourId, palette.tooltipBackground);
        lookAndFeel.setColour (juce::TooltipWindow::textColourId, palette.tooltipText);
        lookAndFeel.setColour (juce::TooltipWindow::outlineColourId, palette.tooltipOutline);
    }

    tooltipWindow.sendLookAndFeelChange();

    if (facade != nullptr)
        facade->repaint();

    repaint();
}
