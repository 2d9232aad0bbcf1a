#pragma once

#include "TalvoProcessor.h"
#include "Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace editortest
{
    // Sets a parameter as the host would, in plain units (dB, choice index, 0/1).
    void setPlain (TalvoProcessor&, const char* id, float plainValue);
    float plain (TalvoProcessor&, const char* id);

    // What the host hears from the parameters: "begin lowL", "lowL = 1", "end lowL".
    class HostLog : private juce::AudioProcessorListener
    {
    public:
        explicit HostLog (TalvoProcessor&);
        ~HostLog() override;

        std::vector<std::string> events;
        void note (std::string event) { events.push_back (std::move (event)); }

    private:
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
        std::string idOf (int index) const;

        TalvoProcessor& processor;
    };

    // Synthesized mouse events, positions in the target's own coordinates.
    juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position,
                                 juce::Point<float> pressPosition, juce::ModifierKeys mods = {},
                                 int clicks = 1);
    void press (juce::Component&, juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier);
    // Press, drag in small steps to at + offset, release.
    void dragBy (juce::Component&, juce::Point<float> from, juce::Point<float> offset, int substeps = 10,
                 std::function<void()> afterEachStep = {});
    void wheel (juce::Component&, float deltaY);

    juce::Image render (juce::Component&);

    bool interceptsClicks (const juce::Component&);

    juce::Component* childWithTitle (juce::Component& parent, const juce::String& title);

    // Largest red-minus-blue in a rectangle: how orange the brightest pixel is.
    int maxOrangeness (const juce::Image&, juce::Rectangle<int> area);
    int maxAlpha (const juce::Image&, juce::Rectangle<int> area);
    bool differs (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area);
    // Every differing pixel lies inside one of the areas.
    bool differencesConfinedTo (const juce::Image& a, const juce::Image& b,
                                const std::vector<juce::Rectangle<int>>& areas);

    // Fixes the dark-mode answer for the lifetime of the guard.
    struct DarkModeGuard
    {
        explicit DarkModeGuard (bool dark);
        ~DarkModeGuard();
        void set (bool dark) { *state = dark; }
        std::shared_ptr<bool> state;
    };
}
