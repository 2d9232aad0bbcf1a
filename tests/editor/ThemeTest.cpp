#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace editortest;
namespace theme = quelmor::theme;

TEST (Suivi, ReportsOnlyRealChangesOfTheSetting)
{
    DarkModeGuard system (true);
    std::vector<bool> reported;
    theme::Suivi follower ([&] (bool dark) { reported.push_back (dark); });

    EXPECT_TRUE (follower.isDark());
    follower.darkModeSettingChanged(); // same state: nothing to report
    EXPECT_TRUE (reported.empty());

    system.set (false);
    follower.darkModeSettingChanged();
    follower.darkModeSettingChanged();
    system.set (true);
    follower.darkModeSettingChanged();

    EXPECT_EQ (reported, (std::vector<bool> { false, true }));
}

TEST (Typefaces, MissingFamiliesStillDrawBoldAtTheRequestedHeight)
{
    struct Case { juce::Font font; float kerning; };
    const Case cases[] { { theme::futura (17.0f), 0.32f },
                         { theme::dinAlternate (17.0f), 0.0f },
                         { theme::dinCondensed (17.0f), 0.06f } };

    for (const auto& c : cases)
    {
        EXPECT_TRUE (c.font.isBold());
        // Really drawn bold, not just flagged: wider than the plain face of the same family and width.
        auto plainStyle = c.font.getTypefaceStyle().replace ("Bold", "").trim();
        const auto plain = c.font.withTypefaceStyle (plainStyle.isEmpty() ? juce::String ("Regular") : plainStyle);
        EXPECT_GT (c.font.getStringWidthFloat ("TALVO 12,6"), plain.getStringWidthFloat ("TALVO 12,6") + 2.0f)
            << c.font.getTypefaceStyle();
        EXPECT_FLOAT_EQ (c.font.getHeight(), 17.0f);
        EXPECT_FLOAT_EQ (c.font.getExtraKerningFactor(), c.kerning);

        juce::Image image (juce::Image::ARGB, 120, 30, true);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (c.font);
        g.drawText ("TALVO", image.getBounds(), juce::Justification::centred, false);
        EXPECT_GT (maxAlpha (image, image.getBounds()), 200) << c.font.getTypefaceName();
    }
}

TEST (Typefaces, CondensedLetteringUsesACondensedFaceWhereOneExists)
{
    const auto sans = juce::Font (juce::Font::getDefaultSansSerifFontName(), 16.0f, juce::Font::plain).getTypefacePtr()->getName();
    if (! juce::Font::findAllTypefaceStyles (sans).contains ("Condensed Bold"))
        GTEST_SKIP() << sans << " has no condensed bold face here";

    EXPECT_EQ (theme::dinCondensed (16.0f).getTypefaceStyle(), "Condensed Bold");
    EXPECT_LT (theme::dinCondensed (16.0f).withExtraKerningFactor (0.0f).getStringWidthFloat ("OUTPUT"),
               theme::dinAlternate (16.0f).getStringWidthFloat ("OUTPUT") * 0.95f);
}

TEST (DrawShadowedText, ShadowSitsUnderTheTextOnlyWhenAsked)
{
    auto draw = [] (float shadowAlpha)
    {
        juce::Image image (juce::Image::ARGB, 80, 40, true);
        juce::Graphics g (image);
        theme::drawShadowedText (g, "MID", { 0.0f, 0.0f, 80.0f, 40.0f }, juce::Colours::white,
                                 theme::dinCondensed (24.0f), juce::Justification::centred, shadowAlpha);
        return image;
    };

    auto darkPixels = [] (const juce::Image& image)
    {
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto c = image.getPixelAt (x, y); c.getAlpha() > 60 && c.getBrightness() < 0.3f)
                    ++count;
        return count;
    };

    EXPECT_EQ (darkPixels (draw (0.0f)), 0);
    EXPECT_GT (darkPixels (draw (0.55f)), 20);
}
