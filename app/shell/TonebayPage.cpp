/*
 * Refits the viewed page to the frame on each resize, so scroll bars appear only where a minimum
 * outgrows the frame.
 */
#include "TonebayPage.h"

TonebayPage::TonebayPage (std::unique_ptr<juce::Component> page, int minWidth, int minHeight, bool isTall)
    : minimumWidth (minWidth), minimumHeight (minHeight), tall (isTall)
{
    setViewedComponent (page.release(), true);
    setScrollBarsShown (true, true, false, false);
    setScrollBarThickness (12);
}

TonebayPage::~TonebayPage() = default;

juce::Rectangle<int> TonebayPage::pageSize (int frameWidth, int frameHeight, int minWidth, int minHeight, bool isTall)
{
    // The 14 pixels leave room for a 12-pixel bar: a tall page in an 800 x 600 frame becomes 786 x
    // 1060 and scrolls only vertically.
    const int w = juce::jmax (frameWidth - 14, minWidth);
    int h = juce::jmax (frameHeight - 14, minHeight);
    if (isTall && w < 850)
        h = juce::jmax (h, 1060);
    return { w, h };
}

void TonebayPage::resized()
{
    juce::Viewport::resized();
    if (auto* page = getViewedComponent())
    {
        const auto size = pageSize (getWidth(), getHeight(), minimumWidth, minimumHeight, tall);
        page->setSize (size.getWidth(), size.getHeight());
    }
}
