/*
 * Measures ink in rendered pictures, where a predicate passed by the caller decides which pixels
 * count as ink. One pair of functions visits the pixels directly, for a bounding box and for the
 * distance to a line. The gap measurements first reduce an area to one flag per pixel column and
 * then work on runs of clear columns.
 */
#include "InkMeasure.h"

namespace ink
{
// Red minus blue is zero for any grey, however bright, so white lettering does not count as
// orange.
bool orange (juce::Colour c)   { return (int) c.getRed() - (int) c.getBlue() > 50; }
bool offWhite (juce::Colour c) { return c.getBrightness() > 0.5f && c.getSaturation() < 0.3f; }

juce::Rectangle<int> bounds (const juce::Image& image, juce::Rectangle<int> area, const Predicate& inked)
{
    area = area.getIntersection (image.getBounds());
    // The edges start crossed over, so the first inked pixel sets all four. For x from 10 to 19
    // they start at left 20 and right 9, and without ink right stays below left, which gives the
    // empty result.
    int left = area.getRight(), right = area.getX() - 1, top = area.getBottom(), bottom = area.getY() - 1;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (inked (image.getPixelAt (x, y)))
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }

    if (right < left)
        return {};
    // Right and bottom are themselves inked, hence the + 1: ink from x = 3 to 5 is 3 wide.
    return { left, top, right - left + 1, bottom - top + 1 };
}

std::vector<bool> columns (const juce::Image& image, juce::Rectangle<int> area, const Predicate& inked)
{
    area = area.getIntersection (image.getBounds());
    std::vector<bool> result ((size_t) area.getWidth(), false);

    // Leaves a column at its first inked pixel; one is enough to mark it.
    for (int x = area.getX(); x < area.getRight(); ++x)
        for (int y = area.getY(); y < area.getBottom() && ! result[(size_t) (x - area.getX())]; ++y)
            result[(size_t) (x - area.getX())] = inked (image.getPixelAt (x, y));

    return result;
}

namespace
{
    // The clear run around index i of the columns: [first, last), empty when i is inked.
    std::pair<int, int> runAround (const std::vector<bool>& inked, int i)
    {
        if (i < 0 || i >= (int) inked.size() || inked[(size_t) i])
            return { i, i };

        // With only columns 0 and 4 of five inked, i = 2 grows to [1, 4), a run of 3. A run
        // without ink on one side ends at the edge of the columns.
        auto first = i, last = i;
        while (first > 0 && ! inked[(size_t) (first - 1)])
            --first;
        while (last < (int) inked.size() && ! inked[(size_t) last])
            ++last;
        return { first, last };
    }

    // Counts a gap only with ink on both sides: 0 1 0 0 1 0 gives 2, and the clear columns at
    // either end are ignored.
    int widestGapBetweenInk (const std::vector<bool>& inked, int from, int to)
    {
        int widest = 0, run = 0;
        bool seenInk = false;

        for (int i = from; i < to; ++i)
        {
            if (inked[(size_t) i])
            {
                if (seenInk)
                    widest = juce::jmax (widest, run);
                seenInk = true;
                run = 0;
            }
            else
            {
                ++run;
            }
        }
        return widest;
    }
}

int clearRunAround (const juce::Image& image, juce::Rectangle<int> area, int x, const Predicate& inked)
{
    const auto cols = columns (image, area, inked);
    const auto [first, last] = runAround (cols, x - area.getX());
    return last - first;
}

WordGap wordGap (const juce::Image& image, juce::Rectangle<int> band, int x, const Predicate& inked)
{
    const auto cols = columns (image, band, inked);
    const auto [first, last] = runAround (cols, x - band.getX());

    WordGap gap;
    gap.between = last - first;
    // Searches left and right of the gap at x separately, so that gap is never compared with
    // itself.
    gap.widestWithinWords = juce::jmax (widestGapBetweenInk (cols, 0, first),
                                        widestGapBetweenInk (cols, last, (int) cols.size()));
    return gap;
}

// Measures from pixel centres, hence the 0.5. Without any ink the result is the largest float.
float distanceToSegment (const juce::Image& image, juce::Rectangle<int> area, const Predicate& inked,
                         juce::Line<float> segment)
{
    area = area.getIntersection (image.getBounds());
    auto nearest = std::numeric_limits<float>::max();

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (inked (image.getPixelAt (x, y)))
            {
                juce::Point<float> onSegment;
                nearest = juce::jmin (nearest, segment.getDistanceFromPoint ({ (float) x + 0.5f, (float) y + 0.5f }, onSegment));
            }

    return nearest;
}
}
