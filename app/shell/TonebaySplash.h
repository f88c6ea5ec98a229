#pragma once

#include <common/Opening.h>

#include <juce_gui_basics/juce_gui_basics.h>

/** The brand page: the start-up splash (with "Opening your collection…") and the About page.
    Painted from the current size every time; cards stand in a row from 720 pixels wide and in a
    column below that. */
class TonebaySplash : public juce::Component
{
public:
    explicit TonebaySplash (bool startup);
    ~TonebaySplash() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The web-site link button, for tests and layout checks. */
    juce::TextButton& linkButton() noexcept { return link; }

    /** The line under the link that says when the web site could not be opened ("status"). */
    juce::Label& statusLine() noexcept { return status; }

    struct Card
    {
        juce::Rectangle<int> box;
        juce::Rectangle<int> description;
    };

    /** Where the feature cards stand at a component size of width x height. */
    static juce::Array<Card> cardLayout (int width, int height);

private:
    juce::TextButton link;
    bool startup;
    juce::Label status;
    qmOpening::CopyableLine statusCopy { status };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonebaySplash)
};
