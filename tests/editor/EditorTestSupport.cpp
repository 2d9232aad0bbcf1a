/*
 * Stands in for the host and the mouse, and reads the results back. Parameters are set through the
 * host-notifying path, so a HostLog on the same processor records them along with the changes a
 * control makes. Mouse helpers call the component's handlers directly, and the picture helpers
 * scan snapshots pixel by pixel through one shared, clipped loop.
 */
#include "EditorTestSupport.h"

namespace editortest
{
void setPlain (TalvoProcessor& processor, const char* id, float plainValue)
{
    // The id must name an existing parameter. The host side works in 0 to 1, so the plain value is
    // converted by the parameter's own range first.
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

float plain (TalvoProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

// Registered for exactly the log's lifetime, so the processor must outlive the log.
HostLog::HostLog (TalvoProcessor& p) : processor (p) { processor.addListener (this); }
HostLog::~HostLog() { processor.removeListener (this); }

std::string HostLog::idOf (int index) const
{
    auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]);
    return parameter != nullptr ? parameter->paramID.toStdString() : "?";
}

void HostLog::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    auto* parameter = processor.getParameters()[index];
    // The callback delivers the normalized value; converting it back lets events read in plain
    // units, such as "lowL = 0.5".
    const auto plainValue = dynamic_cast<juce::RangedAudioParameter*> (parameter)->convertFrom0to1 (newValue);
    note (idOf (index) + " = " + juce::String (plainValue).toStdString());
}

void HostLog::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) { note ("begin " + idOf (index)); }
void HostLog::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) { note ("end " + idOf (index)); }

juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position,
                             juce::Point<float> pressPosition, juce::ModifierKeys mods, int clicks)
{
    const auto now = juce::Time::getCurrentTime();
    // The final argument marks the event as dragged as soon as it is away from the press point.
    return { juce::Desktop::getInstance().getMainMouseSource(), position, mods,
             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
             &target, &target, now, pressPosition, now, clicks, position != pressPosition };
}

void press (juce::Component& target, juce::Point<float> at, juce::ModifierKeys mods)
{
    target.mouseDown (mouseEvent (target, at, at, mods));
    target.mouseUp (mouseEvent (target, at, at, mods.withoutMouseButtons()));
}

void dragBy (juce::Component& target, juce::Point<float> from, juce::Point<float> offset, int substeps,
             std::function<void()> afterEachStep)
{
    const auto left = juce::ModifierKeys::leftButtonModifier;
    target.mouseDown (mouseEvent (target, from, from, left));

    for (int i = 1; i <= substeps; ++i)
    {
        // Each position is computed from the start, not from the previous one, so no rounding adds
        // up and the last substep lands on from + offset.
        target.mouseDrag (mouseEvent (target, from + offset * ((float) i / (float) substeps), from, left));
        if (afterEachStep)
            afterEachStep();
    }

    // The release carries no button but still names the original press point.
    target.mouseUp (mouseEvent (target, from + offset, from, {}));
}

void wheel (juce::Component& target, float deltaY)
{
    // Value initialization leaves the horizontal delta at zero and the flags false.
    juce::MouseWheelDetails details {};
    details.deltaY = deltaY;
    const juce::Point<float> centre = target.getLocalBounds().toFloat().getCentre();
    target.mouseWheelMove (mouseEvent (target, centre, centre), details);
}

juce::Image render (juce::Component& component)
{
    // Scale 1 makes image pixels match component coordinates, which the area arguments of the
    // pixel checks rely on.
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

bool interceptsClicks (const juce::Component& component)
{
    bool self = false, children = false;
    component.getInterceptsMouseClicks (self, children);
    return self;
}

juce::Component* childWithTitle (juce::Component& parent, const juce::String& title)
{
    // Searches direct children only and returns the first match.
    for (auto* child : parent.getChildren())
        if (child->getTitle() == title)
            return child;
    return nullptr;
}

namespace
{
    template <typename Fn>
    void forEachPixel (const juce::Image& image, juce::Rectangle<int> area, Fn&& fn)
    {
        // Parts outside the image are skipped. If nothing is left, fn is never called and the
        // callers return their starting values.
        area = area.getIntersection (image.getBounds());
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                fn (x, y);
    }
}

int maxOrangeness (const juce::Image& image, juce::Rectangle<int> area)
{
    // The lowest possible difference, a pixel without red and with full blue; greys and white give
    // 0.
    int best = -255;
    forEachPixel (image, area, [&] (int x, int y)
    {
        const auto c = image.getPixelAt (x, y);
        best = juce::jmax (best, (int) c.getRed() - (int) c.getBlue());
    });
    return best;
}

int maxAlpha (const juce::Image& image, juce::Rectangle<int> area)
{
    int best = 0;
    forEachPixel (image, area, [&] (int x, int y) { best = juce::jmax (best, (int) image.getPixelAt (x, y).getAlpha()); });
    return best;
}

// The area is clipped to the bounds of a alone, so both images should have the same size.
bool differs (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    bool found = false;
    forEachPixel (a, area, [&] (int x, int y) { found = found || a.getPixelAt (x, y) != b.getPixelAt (x, y); });
    return found;
}

bool differencesConfinedTo (const juce::Image& a, const juce::Image& b, const std::vector<juce::Rectangle<int>>& areas)
{
    bool confined = true;
    forEachPixel (a, a.getBounds(), [&] (int x, int y)
    {
        if (a.getPixelAt (x, y) == b.getPixelAt (x, y))
            return;
        // One differing pixel outside all areas settles the result as false; with an empty list
        // any difference does.
        const auto inside = std::any_of (areas.begin(), areas.end(), [x, y] (auto r) { return r.contains (x, y); });
        confined = confined && inside;
    });
    return confined;
}

DarkModeGuard::DarkModeGuard (bool dark) : state (std::make_shared<bool> (dark))
{
    // The reader shares ownership of the flag, so set() changes its next answer and the flag lives
    // as long as the reader does.
    quelmor::theme::setDarkModeReader ([s = state] { return *s; });
}

DarkModeGuard::~DarkModeGuard()
{
    // The reader and palette are shared beyond the guard, so both are put back to keep one test's
    // theme out of the next.
    quelmor::theme::setDarkModeReader ({});
    quelmor::theme::setCurrentPalette (quelmor::theme::darkPalette);
}
}
