/*
 * Checks the lamp component Voyant by its pixels and by what its clicks send to the host. Two
 * lamps share one processor: one follows its parameter directly, the other shows the inverse of
 * bypass. The drawing tests render a lamp and sample chosen points. The click tests press it and
 * compare the host log, where the owner's callback also writes, so that one list proves both the
 * events and their order.
 */
#include "EditorTestSupport.h"
#include "Parameters.h"
#include "Voyant.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
    struct LampFixture : ::testing::Test
    {
        LampFixture()
        {
            link.setSize (34, 26);
            engage.setSize (48, 44);
            // The argument is the state the click is about to set, not the present one: pressing a
            // lit lamp logs "dark".
            link.onClick = [this] (bool lit) { host.note (std::string ("link lamp asks ") + (lit ? "lit" : "dark")); };
        }

        TalvoProcessor processor;
        Voyant link { *processor.apvts.getParameter (ParamIds::link), false, "link help" };
        // The second argument inverts the lamp, which is lit while the parameter is 0.
        Voyant engage { *processor.apvts.getParameter (ParamIds::bypass), true, "engage help" };
        HostLog host { processor };
    };

    // Compared for exact equality, so samples must lie wholly inside the lens, away from its
    // blended edges.
    const juce::Colour amberUnlit { 0xFF462713 };
}

TEST_F (LampFixture, BezelAndLensBoxesOfASmallLamp)
{
    // The link parameter is on by default, and a lit lamp would have neither this lens colour nor
    // empty surroundings.
    setPlain (processor, ParamIds::link, 0.0f);
    const auto image = render (link);

    // Bezel (3, 3, 28, 20), amber lens (6.5, 6.5, 21, 13), nothing around an unlit lamp.
    auto isLens = [&] (int x, int y) { return image.getPixelAt (x, y) == amberUnlit; };
    auto isBezel = [&] (int x, int y) { const auto c = image.getPixelAt (x, y); return c.isOpaque() && c != amberUnlit; };
    auto isEmpty = [&] (int x, int y) { return image.getPixelAt (x, y).getAlpha() == 0; };

    // The lens spans x 6.5 to 27.5, so 7 and 26 are the outermost columns it covers completely; 6
    // and 27 are half covered.
    for (int x : { 7, 17, 26 })
        EXPECT_TRUE (isLens (x, 15)) << x;
    for (int y : { 12, 18 })
        EXPECT_TRUE (isLens (17, y)) << y;

    // These points lie in the ring between the bezel's edge and the lens: x = 4 falls between 3
    // and 6.5, x = 29 between 27.5 and 31.
    EXPECT_TRUE (isBezel (4, 15));
    EXPECT_TRUE (isBezel (29, 15));
    EXPECT_TRUE (isBezel (17, 4));
    EXPECT_TRUE (isBezel (17, 21));

    for (auto [x, y] : { std::pair { 1, 15 }, { 32, 15 }, { 17, 1 }, { 17, 24 } })
        EXPECT_TRUE (isEmpty (x, y)) << x << ", " << y;
}

TEST_F (LampFixture, LitLampGlowsUnlessDisabledAndDisabledIsDrawnAtAThird)
{
    EXPECT_TRUE (link.isOn()); // link defaults to on
    const auto lit = render (link);
    EXPECT_GT (maxAlpha (lit, { 0, 0, 2, 26 }), 0);             // halo beyond the bezel
    EXPECT_GT (lit.getPixelAt (17, 15).getGreen(), 0x80);       // glowing lens, unlit would be 0x27

    // The parameter stays on, so the missing halo and the dark lens below come from the disabled
    // state alone.
    link.setDisabled (true);
    const auto disabled = render (link);
    EXPECT_EQ (maxAlpha (disabled, { 0, 0, 2, 26 }), 0);
    // Dark lens and bezel, each at 35 %: the lens over the bezel adds up to 1 - 0.65².
    EXPECT_LT (disabled.getPixelAt (17, 15).getGreen(), 0x40);
    EXPECT_NEAR (disabled.getPixelAt (17, 15).getAlpha() / 255.0, 1.0 - 0.65 * 0.65, 0.02);
    // Only the bezel lies under this pixel, a single layer at 35 %, so an alpha of about 89 out of
    // 255; the two layers at the lens give about 147.
    EXPECT_NEAR (disabled.getPixelAt (4, 15).getAlpha() / 255.0, 0.35, 0.02);
}

TEST_F (LampFixture, ClickTogglesInOneGestureAfterAskingTheOwner)
{
    press (link, { 17, 13 });
    // The owner is asked before the gesture opens, and the value changes once between its begin
    // and end.
    EXPECT_EQ (host.events, (std::vector<std::string> { "link lamp asks dark", "begin link", "link = 0", "end link" }));
    EXPECT_FALSE (link.isOn());

    host.events.clear();
    press (link, { 17, 13 });
    EXPECT_EQ (host.events, (std::vector<std::string> { "link lamp asks lit", "begin link", "link = 1", "end link" }));
}

TEST_F (LampFixture, EngageIsLitWhileBypassIsOffAndWritesBypass)
{
    EXPECT_TRUE (engage.isOn());
    EXPECT_GT (render (engage).getPixelAt (24, 24).getGreen(), 0x60); // lit red lens, unlit would be 0x10

    press (engage, { 24, 22 });
    // Putting the lamp out writes 1 because it is inverted. No owner line appears, as this lamp
    // has no onClick set, and the click works without one.
    EXPECT_EQ (host.events, (std::vector<std::string> { "begin bypass", "bypass = 1", "end bypass" }));
    EXPECT_FALSE (engage.isOn());
}

TEST_F (LampFixture, RightClickAndDisabledLampDoNothing)
{
    press (link, { 17, 13 }, juce::ModifierKeys::rightButtonModifier);

    link.setDisabled (true);
    EXPECT_TRUE (interceptsClicks (link)); // for its tooltip
    EXPECT_FALSE (link.isEnabled());
    press (link, { 17, 13 });

    // One check covers both presses: neither the right click nor the click on the disabled lamp
    // may log anything, not even the question to the owner.
    EXPECT_TRUE (host.events.empty());
    EXPECT_TRUE (link.isOn());
}
