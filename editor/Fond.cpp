#include "Fond.h"

#include "Bouton.h"

#include <optional>

namespace
{
    // The software renderer keeps its transform to the target image's pixels in its
    // state stack, a protected member. A pointer to that member, formed in a
    // subclass, reads it from any renderer without changing anything.
    struct RendererState : juce::LowLevelGraphicsSoftwareRenderer
    {
        static auto stateStack() { return &RendererState::stack; }
    };

    // From the context's user space to the pixels it paints into; nothing for any
    // context other than the software renderer (which is the one the framework
    // paints windows and snapshots with on Linux and Windows).
    std::optional<juce::AffineTransform> transformToPixels (juce::Graphics& g)
    {
        auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());
        if (renderer == nullptr)
            return std::nullopt;

        const auto& stack = renderer->*RendererState::stateStack();
        return stack->transform.getTransform();
    }
}

bool Fond::Key::operator== (const Key& other) const
{
    // Where the picture lands moves with every repainted area; what it looks like
    // does not.
    return transform == other.transform && deviceBounds.getWidth() == other.deviceBounds.getWidth()
        && deviceBounds.getHeight() == other.deviceBounds.getHeight()
        && knobBounds == other.knobBounds && knobsDisabled == other.knobsDisabled;
}

Fond::Fond (juce::Component& faceplate, std::vector<Bouton*> k)
    : owner (faceplate), knobs (std::move (k))
{
}

Fond::~Fond() = default;

// The faceplate's own picture, kept and drawn exactly as the framework's
// buffered image does it (juce::Component::setBufferedToImage), so that it
// looks the same with or without the backdrop.
void Fond::drawFaceplate (juce::Graphics& g)
{
    scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto compBounds = owner.getLocalBounds();
    const auto imageBounds = compBounds * scale;

    if (image.isNull() || image.getBounds() != imageBounds)
    {
        image = juce::Image (owner.isOpaque() ? juce::Image::RGB : juce::Image::ARGB,
                             juce::jmax (1, imageBounds.getWidth()), juce::jmax (1, imageBounds.getHeight()),
                             ! owner.isOpaque());
        validArea.clear();
    }

    if (! validArea.containsRectangle (compBounds))
    {
        juce::Graphics imageGraphics (image);
        auto& context = imageGraphics.getInternalContext();
        context.addTransform (juce::AffineTransform::scale (scale));

        for (auto& r : validArea)
            context.excludeClipRectangle (r);

        if (! owner.isOpaque())
        {
            context.setFill (juce::Colours::transparentBlack);
            context.fillRect (compBounds, true);
            context.setFill (juce::Colours::black);
        }

        owner.paintEntireComponent (imageGraphics, true);
    }

    validArea = compBounds;

    g.setColour (juce::Colours::black.withAlpha (owner.getAlpha()));
    g.drawImageTransformed (image, juce::AffineTransform::scale ((float) compBounds.getWidth() / (float) imageBounds.getWidth(),
                                                                 (float) compBounds.getHeight() / (float) imageBounds.getHeight()),
                            false);
}

Fond::Key Fond::keyFor (const juce::AffineTransform& toDevice) const
{
    Key key;
    key.deviceBounds = owner.getLocalBounds().toFloat().transformedBy (toDevice).getSmallestIntegerContainer();
    // Whole pixels only: the picture keeps the window's sub-pixel placement.
    key.transform = toDevice.translated ((float) -key.deviceBounds.getX(), (float) -key.deviceBounds.getY());

    for (auto* knob : knobs)
    {
        key.knobBounds.push_back (knob->isVisible() ? knob->getBounds() : juce::Rectangle<int>());
        key.knobsDisabled.push_back (knob->isDisabled());
    }

    return key;
}

void Fond::composeBackdrop (const Key& key)
{
    ++compositions;
    backdrop = juce::Image (juce::Image::ARGB, juce::jmax (1, key.deviceBounds.getWidth()),
                            juce::jmax (1, key.deviceBounds.getHeight()), true);
    juce::Graphics g (backdrop);
    g.addTransform (key.transform);

    drawFaceplate (g);

    // The knobs are the faceplate's siblings: painted in their parent's space, in
    // their order, each clipped to its box, as the framework paints children.
    const auto offset = owner.getPosition();

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        if (key.knobBounds[i].isEmpty())
            continue;

        const juce::Graphics::ScopedSaveState state (g);

        if (! offset.isOrigin())
            g.setOrigin (-offset);

        if (g.reduceClipRegion (key.knobBounds[i]))
        {
            g.setOrigin (key.knobBounds[i].getPosition());
            knobs[i]->paintStaticLayers (g);
        }
    }
}

void Fond::paint (juce::Graphics& g)
{
    const auto toDevice = enabled ? transformToPixels (g) : std::nullopt;

    if (! toDevice.has_value())
    {
        drawFaceplate (g);
        return;
    }

    const auto key = keyFor (*toDevice);

    if (! backdropValid || ! (key == backdropKey))
    {
        composeBackdrop (key);
        backdropKey = key;
        backdropValid = true;
    }

    {
        // A copy at whole pixels: the low quality makes the renderer round a
        // translation that float arithmetic left a hair off the pixel grid.
        const juce::Graphics::ScopedSaveState state (g);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.setColour (juce::Colours::black);
        g.drawImageTransformed (backdrop,
                                juce::AffineTransform::translation ((float) key.deviceBounds.getX(), (float) key.deviceBounds.getY())
                                    .followedBy (toDevice->inverted()),
                                false);
    }

    for (auto* knob : knobs)
        knob->setStaticLayersDrawnByOwner (true);
}

void Fond::endOfPaint()
{
    for (auto* knob : knobs)
        knob->setStaticLayersDrawnByOwner (false);
}

bool Fond::invalidateAll()
{
    validArea.clear();
    backdropValid = false;
    return true;
}

bool Fond::invalidate (const juce::Rectangle<int>& area)
{
    validArea.subtract (area);
    backdropValid = false;
    return true;
}

void Fond::releaseResources()
{
    image = {};
    backdrop = {};
    backdropValid = false;
}

void Fond::setEnabled (bool shouldBeEnabled)
{
    enabled = shouldBeEnabled;
}
