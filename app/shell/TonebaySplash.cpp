/*
 * Draws the brand page and places its two child components, the link button and the status line.
 * resized() pins the children to the bottom edge, and paint() draws the rest, taking the card
 * boxes from cardLayout(). Both use a 44-pixel margin and fixed offsets from the bottom, so moving
 * a line in one needs a check of the other.
 */
#include "TonebaySplash.h"

#include <common/Opening.h>
#include <look/TonebayLook.h>
#include <common/TonebayVersion.h>

#include <engine/settings/Settings.h>


namespace
{
struct Feature
{
    const char* title;
    const char* description;
};

const Feature features[] = {
    { "Install & update", "Apps and plug-ins, with installation status and available updates." },
    { "Books & courses", "Open your books, companion courses and learning materials." },
};
// Sets how many cards cardLayout() returns, which keeps features[i] in range in paint().
constexpr int featureCount = (int) std::size (features);

const juce::Colour accent { 0xffe34f60 };
const juce::Colour softText { 0xffb4c0d0 };

void line (juce::Graphics& g, const juce::String& text, juce::Colour colour, float height, bool bold,
           juce::Rectangle<int> box)
{
    g.setColour (colour);
    g.setFont (juce::Font (height, bold ? juce::Font::bold : juce::Font::plain));
    g.drawText (text, box, juce::Justification::centredLeft, true);
}

void fitted (juce::Graphics& g, const juce::String& text, juce::Colour colour, float height,
             juce::Rectangle<int> box, int lines)
{
    g.setColour (colour);
    g.setFont (juce::Font (height, juce::Font::plain));
    // A minimum scale of 0 selects the toolkit's default limit for squeezing text.
    g.drawFittedText (text, box, juce::Justification::topLeft, lines, 0.0f);
}
} // namespace

TonebaySplash::TonebaySplash (bool isStartup)
    : link (qmSettings::siteHost()), startup (isStartup)
{
    addAndMakeVisible (link);
    status.setComponentID ("status");
    status.setColour (juce::Label::textColourId, softText);
    status.setFont (juce::Font (13.0f));
    // Without the label's border the message starts at x 44, flush with the painted text.
    status.setBorderSize ({});
    addAndMakeVisible (status);
    // Each click replaces the previous message and reads the host again, while the button keeps
    // the text it was built with.
    link.onClick = [this]
    {
        status.setText (qmOpening::openOrSayWhyNot ("https://" + qmSettings::siteHost() + "/"), juce::dontSendNotification);
    };
    setTitle ("About quillmarkMusic Tonebay");
}

TonebaySplash::~TonebaySplash() = default;

void TonebaySplash::resized()
{
    link.setBounds (getWidth() - 216, getHeight() - 91, 172, 36);
    // Below the link and the start-up line, across the whole inner width: it holds an address.
    status.setBounds (44, getHeight() - 36, juce::jmax (0, getWidth() - 88), 22);
}

// The height plays no part: the row ends at y 479 and the column at 593, while the bottom lines
// start at h - 91, so they stay clear of the cards from heights of 570 and 684.
juce::Array<TonebaySplash::Card> TonebaySplash::cardLayout (int w, int)
{
    const int iw = juce::jmax (0, w - 88);
    const bool wide = w >= 720;
    // The row shares the inner width less the gaps: at w = 1000, iw is 912 and cw is 449, so the
    // cards start at 44 and 507, and the second ends at 956, on the right margin.
    const int cw = wide ? (iw - 14 * (featureCount - 1)) / featureCount : iw;
    const int cardHeight = wide ? 180 : 140;
    const int descriptionHeight = wide ? 87 : 45;

    juce::Array<Card> cards;
    for (int i = 0; i < featureCount; ++i)
    {
        const int x = wide ? 44 + i * (cw + 14) : 44;
        // The column's step of 154 is the narrow card's 140 plus a 14-pixel gap.
        const int y = wide ? 299 : 299 + i * 154;
        cards.add ({ { x, y, cw, cardHeight }, { x + 20, y + 81, cw - 40, descriptionHeight } });
    }
    return cards;
}

void TonebaySplash::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const int iw = juce::jmax (0, w - 88);

    g.fillAll (juce::Colour (0xff10141b));
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2b2330), (float) w, 0.0f,
                                             juce::Colour (0xff10141b), 0.0f, (float) h, false));
    g.fillAll();

    g.setColour (accent);
    g.fillRoundedRectangle (44.0f, 44.0f, 64.0f, 64.0f, 15.0f);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (32.0f, juce::Font::bold));
    g.drawText ("qm", juce::Rectangle<int> (44, 44, 64, 62), juce::Justification::centred, true);

    drawQuillmarkBrand (g, 128.0f, 49.0f, 28.0f);
    line (g, "TONEBAY", softText, 14.0f, false, { 130, 87, 300, 22 });
    line (g, "Your collection, together.", juce::Colours::white, 38.0f, true, { 44, 149, iw, 52 });
    fitted (g, "Your apps, plug-ins and courses, in one place.", softText, 17.0f, { 44, 214, iw, 52 }, 2);

    const auto cards = cardLayout (w, h);
    for (int i = 0; i < cards.size(); ++i)
    {
        const auto box = cards[i].box;
        g.setColour (juce::Colour (0xff1c2531));
        g.fillRoundedRectangle (box.toFloat(), 10.0f);
        g.setColour (accent);
        g.fillRect (box.getX() + 20, box.getY() + 21, 24, 3);
        line (g, features[i].title, juce::Colours::white, 17.0f, true,
              { box.getX() + 20, box.getY() + 42, box.getWidth() - 40, 28 });
        fitted (g, features[i].description, softText, 14.0f, cards[i].description, 5);
    }

    // A width of iw - 190 ends the text at w - 234, 18 pixels before the link button.
    line (g, "Version " + juce::String (qmApplicationVersion),
          juce::Colour (0xff8997a9), 13.0f, false, { 44, h - 91, iw - 190, 24 });

    // The ellipsis is three UTF-8 bytes, hence CharPointer_UTF8: a String built from a plain char
    // pointer expects ASCII.
    if (startup)
        line (g, juce::String (juce::CharPointer_UTF8 ("Opening your collection\xe2\x80\xa6")),
              juce::Colour (0xffc8d0dc), 13.0f, false, { 44, h - 60, iw - 190, 22 });
}
