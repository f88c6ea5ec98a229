#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The scrolling frame of one page of the home window. The page keeps at least its minimum size
    and scrolls when the frame is smaller; a tall page narrower than 850 pixels gets at least 1060
    pixels of height, because its narrow layout stacks its panels. Message thread. */
class TonebayPage : public juce::Viewport
{
public:
    TonebayPage (std::unique_ptr<juce::Component> page, int minimumWidth, int minimumHeight, bool tall);
    ~TonebayPage() override;

    void resized() override;

    /** The size the page gets in a frame of this size. */
    static juce::Rectangle<int> pageSize (int frameWidth, int frameHeight, int minimumWidth, int minimumHeight, bool tall);

private:
    int minimumWidth;
    int minimumHeight;
    bool tall;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonebayPage)
};
