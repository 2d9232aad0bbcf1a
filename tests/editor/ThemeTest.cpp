/*
 * Checks the theme's helpers without building an editor: the follower of the dark mode setting,
 * the choice of lettering fonts, the reader of font metrics and the shadowed text. Drawing is
 * judged by rendering into transparent off-screen images and examining their pixels. The font
 * checks tie two paths together, since the metrics read from an embedded file must predict the
 * height of a capital drawn through the theme's font. Which branch they take depends on the font
 * families installed on the machine.
 */
#include "EditorTestSupport.h"
#include "EmbeddedFaces.h"

#include <gtest/gtest.h>

using namespace editortest;
namespace theme = quelmor::theme;
namespace embedded = quelmor::theme::embedded;

TEST (Suivi, ReportsOnlyRealChangesOfTheSetting)
{
    DarkModeGuard system (true);
    std::vector<bool> reported;
    theme::Suivi follower ([&] (bool dark) { reported.push_back (dark); });

    // The follower takes up the current setting when it is built and reports nothing for it, as
    // the empty list below confirms.
    EXPECT_TRUE (follower.isDark());
    follower.darkModeSettingChanged(); // same state: nothing to report
    EXPECT_TRUE (reported.empty());

    system.set (false);
    follower.darkModeSettingChanged();
    // The repeated call comes with the setting unchanged, so it must add nothing to the list.
    follower.darkModeSettingChanged();
    system.set (true);
    follower.darkModeSettingChanged();

    // Four calls give two reports: true to true is silent, true to false reports, the repeat is
    // silent, false to true reports.
    EXPECT_EQ (reported, (std::vector<bool> { false, true }));
}

namespace
{
    // Height of the ink of a capital H drawn at the given font height.
    int capitalInkHeight (const juce::Font& font)
    {
        // The image starts fully transparent, so any alpha in it comes from the letter.
        juce::Image image (juce::Image::ARGB, 200, 200, true);
        {
            // The inner scope ends the Graphics before the pixels are read.
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            g.setFont (font);
            // The 150 is the baseline, which leaves room above it for a letter of a font 100 high.
            g.drawSingleLineText ("H", 20, 150);
        }
        int top = -1, bottom = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 127)
                {
                    // Rows are scanned downwards, so the first inked row stays in top while bottom
                    // moves on to the last one.
                    top = top < 0 ? y : top;
                    bottom = y;
                }
        // Both rows are counted: ink from row 92 to row 149 is 58 high. No ink at all gives 0.
        return top < 0 ? 0 : bottom - top + 1;
    }
}

TEST (Typefaces, MissingFamiliesDrawTheEmbeddedFacesBoldAtTheRequestedHeight)
{
    struct Case { const char* family; juce::Font font; const char* face; float kerning; embedded::Role role; };
    const Case cases[] { { "Futura", theme::futura (17.0f), "League Spartan", 0.32f, embedded::Role::geometric },
                         { "DIN Alternate", theme::dinAlternate (17.0f), "Roboto", 0.0f, embedded::Role::din },
                         { "DIN Condensed", theme::dinCondensed (17.0f), "OSP-DIN", 0.06f, embedded::Role::dinCondensed } };

    // The installed families decide, case by case, whether the system's font or the embedded face
    // is expected.
    const auto installed = juce::Font::findAllTypefaceNames();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.family);
        if (installed.contains (c.family, true))
        {
            EXPECT_EQ (c.font.getTypefaceName(), c.family); // the system's own family wins
            continue;
        }

        EXPECT_EQ (c.font.getTypefacePtr()->getName(), c.face);
        EXPECT_TRUE (c.font.isBold());
        EXPECT_FLOAT_EQ (c.font.getHeight(), 17.0f);
        EXPECT_FLOAT_EQ (c.font.getExtraKerningFactor(), c.kerning);

        // Drawn at the size the face's own vertical metrics give, which is what
        // keeps the lettering the same size on every platform.
        const auto data = embedded::fontData (c.role);
        const auto metrics = embedded::readMetrics (data.getData(), data.getSize());
        ASSERT_TRUE (metrics.isValid());
        ASSERT_GT (metrics.capHeight, 0);
        // The font height covers ascender to descender, and the descender is normally negative, so
        // subtracting it adds its depth. With a cap height of 700, an ascender of 900 and a
        // descender of -300, a font 100 high gives capitals of about 58.3 pixels.
        const auto expected = 100.0f * (float) metrics.capHeight / (float) (metrics.ascender - metrics.descender);
        // The ink height is a whole number of rows while the expected height is a fraction, hence
        // the tolerance.
        EXPECT_NEAR ((float) capitalInkHeight (c.font.withHeight (100.0f)), expected, 1.5f);
    }
}

TEST (Typefaces, CondensedLetteringIsNarrowerThanTheRest)
{
    // The extra kerning is removed so that the glyphs' own widths are compared, not the letter
    // spacing.
    const auto condensed = theme::dinCondensed (16.0f).withExtraKerningFactor (0.0f).getStringWidthFloat ("OUTPUT");
    EXPECT_LT (condensed, theme::dinAlternate (16.0f).getStringWidthFloat ("OUTPUT") * 0.85f);
}

TEST (Typefaces, FontFilesAreReadDefensively)
{
    const auto data = embedded::fontData (embedded::Role::din);
    // Makes sure that the 40 bytes passed further down really are a cut: they hold the 12-byte
    // header and less than two of the 16-byte table records.
    ASSERT_GT (data.getSize(), 1000u);
    EXPECT_TRUE (embedded::readMetrics (data.getData(), data.getSize()).isValid());

    // Cut short inside the table directory, or nothing at all: no metrics, no reads past the end.
    EXPECT_FALSE (embedded::readMetrics (data.getData(), 40).isValid());
    EXPECT_FALSE (embedded::readMetrics (nullptr, 0).isValid());
    juce::MemoryBlock garbage (4096, true);
    // The table count is big-endian in bytes 4 and 5, so this makes it 0x00FF. The directory would
    // need 12 + 255 * 16 = 4092 bytes and fits in the block, so it is the zeroed records that must
    // be refused, not the length.
    garbage[5] = (char) 0xFF; // 255 tables claimed, none there
    EXPECT_FALSE (embedded::readMetrics (garbage.getData(), garbage.getSize()).isValid());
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

    // The alpha test leaves out the empty background, which would otherwise count as black. Soft
    // edges of the white text keep their bright colour at a lower alpha, so they don't count
    // either.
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
    EXPECT_GT (darkPixels (draw (0.55f)), 10);
}
