/*
 * Draws the splash into images and checks them by single pixels or by counting light ones, while
 * the link button and the status line are asked directly for their bounds and text. The fixture
 * makes the application's look the JUCE default before a splash is created. The layout is checked
 * on both sides of the width where it changes, and the opening line on a splash of each kind.
 * Links go to an opener that records addresses and can be told to fail, so no browser is needed.
 */
#include <shell/TonebaySplash.h>
#include <look/TonebayLook.h>

#include <engine/settings/Settings.h>

#include <support/page/PageTest.h>

namespace
{
class TonebaySplashTest : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
    }

    void TearDown() override
    {
        // JUCE does not own the default look, and this one goes with the fixture, so the default
        // must be reset before then; nullptr brings back JUCE's own.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        PageTest::TearDown();
    }

    static juce::Image paint (TonebaySplash& splash, int width, int height)
    {
        // The size comes first because the snapshot covers the local bounds. At scale 1 an image
        // pixel is a layout pixel, so the probes can use layout coordinates.
        splash.setSize (width, height);
        return splash.createComponentSnapshot (splash.getLocalBounds(), true, 1.0f);
    }

    // Pixels in the box that are nearly as light as the start-up line's #c8d0dc: drawn text.
    static int lightPixels (const juce::Image& image, juce::Rectangle<int> box)
    {
        int count = 0;
        // Brightness follows the largest channel: #c8d0dc gives 220/255, about 0.86, and the card
        // colour 49/255, about 0.19. The accent would count as light too (227/255), so a box must
        // keep clear of it.
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > 0.6f)
                    ++count;
        return count;
    }

    TonebayLook look;
};

const juce::uint32 accent = 0xffe34f60, card = 0xff1c2531;
} // namespace

TEST_F (TonebaySplashTest, CardsStandInARowFrom720PixelsAndInAColumnBelow)
{
    struct Probe { int x, y; juce::uint32 colour; bool equal; const char* what; };
    // At 1160 the first card spans x 44 to 573 and the second starts at 587, so 44 + 529 + 7 = 580
    // is the middle of the gap. Probes outside a card only demand some colour other than the
    // card's.
    const struct { int width; std::vector<Probe> probes; } cases[] = {
        // 1160 wide: two cards of (1072 - 14) / 2 = 529 pixels, side by side at y 299, 180 high.
        { 1160, { { 60, 76, accent, true, "badge" },
                  { 70, 321, accent, true, "first card's accent bar" },
                  { 44 + 529 - 8, 299 + 172, card, true, "first card, bottom right" },
                  { 44 + 529 + 7, 400, card, false, "gap between the cards" },
                  { 587 + 26, 321, accent, true, "second card's accent bar" },
                  { 587 + 529 - 8, 299 + 172, card, true, "second card, bottom right" },
                  { 300, 299 + 185, card, false, "below the row" } } },
        // 720 wide, the narrowest row: two cards of (632 - 14) / 2 = 309 pixels.
        { 720, { { 70, 321, accent, true, "first card's accent bar" },
                 { 44 + 309 - 8, 299 + 172, card, true, "first card, bottom right" },
                 { 44 + 309 + 7, 400, card, false, "gap between the cards" },
                 { 367 + 26, 321, accent, true, "second card's accent bar" },
                 { 300, 299 + 185, card, false, "below the row" } } },
        // 719 wide: one column of 631-pixel cards, 140 high, 154 apart.
        { 719, { { 70, 321, accent, true, "first card's accent bar" },
                 { 44 + 631 - 8, 299 + 132, card, true, "first card, bottom right" },
                 { 300, 299 + 147, card, false, "gap between the cards" },
                 { 70, 453 + 22, accent, true, "second card's accent bar" },
                 { 44 + 631 - 8, 453 + 132, card, true, "second card, bottom right" },
                 { 44 + 631 + 6, 400, card, false, "right of the column" } } },
    };

    // One splash takes all the widths in turn, so each resize must lay it out afresh.
    TonebaySplash splash (true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        const auto image = paint (splash, c.width, 760);
        for (const auto& p : c.probes)
        {
            const auto argb = image.getPixelAt (p.x, p.y).getARGB();
            if (p.equal)
                EXPECT_EQ (argb, p.colour) << p.what;
            else
                EXPECT_NE (argb, p.colour) << p.what;
        }
        EXPECT_EQ (splash.linkButton().getBounds(), juce::Rectangle<int> (c.width - 216, 760 - 91, 172, 36));
    }
}

TEST_F (TonebaySplashTest, OnlyTheStartUpSplashSaysItIsOpening)
{
    // The box ends at 44 + 882 = 926, short of the link button's left edge at 944, so the button's
    // text is not counted.
    const juce::Rectangle<int> startLine (44, 760 - 60, 1160 - 88 - 190, 22);
    for (const bool startup : { true, false })
    {
        SCOPED_TRACE (startup);
        TonebaySplash splash (startup);
        const auto image = paint (splash, 1160, 760);
        EXPECT_EQ (lightPixels (image, startLine) > 20, startup);
        EXPECT_GT (lightPixels (image, { 44, 760 - 91, 1160 - 88 - 190, 24 }), 20);   // the version line, in both
        EXPECT_EQ (splash.getTitle(), "About quillmarkMusic Tonebay");
        EXPECT_EQ (splash.linkButton().getButtonText(), qmSettings::siteHost());
    }
}

TEST_F (TonebaySplashTest, LinkOpensTheSiteInTheBrowserOrSaysWhereItIs)
{
    const auto site = "https://" + qmSettings::siteHost() + "/";
    TonebaySplash splash (false);
    splash.setSize (1160, 760);
    splash.linkButton().onClick();
    EXPECT_EQ (opener.addresses, juce::StringArray { site });
    EXPECT_EQ (splash.statusLine().getText(), "");

    // Without a browser the line under the link gives the address, in full, under the link.
    opener.fails = true;
    splash.linkButton().onClick();
    EXPECT_EQ (splash.statusLine().getText(), "Could not open your browser. Open this address yourself: " + site);
    EXPECT_TRUE (splash.statusLine().isVisible());
    EXPECT_EQ (splash.statusLine().getBounds(), juce::Rectangle<int> (44, 760 - 36, 1160 - 88, 22));
    EXPECT_FALSE (splash.statusLine().getBounds().intersects (splash.linkButton().getBounds()));
    const auto font = splash.statusLine().getFont();
    EXPECT_LT (font.getStringWidthFloat (splash.statusLine().getText()), 1160 - 88);

    // A link that opens again must also clear the earlier message.
    opener.fails = false;
    splash.linkButton().onClick();
    EXPECT_EQ (splash.statusLine().getText(), "");
}
