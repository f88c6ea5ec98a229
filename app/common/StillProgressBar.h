#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A progress bar drawn as the look draws the toolkit's, that changes only when told. The
    toolkit's runs a timer every 30 ms for as long as it is visible, and repaints at each tick
    while its value is complete or unknown: a page that shows a finished bar all day would wake the
    program 33 times a second for it. Message thread. */
class StillProgressBar : public juce::Component
{
public:
    /** Shows `value` (0 to 1; watched, not owned), with no text. */
    explicit StillProgressBar (double& value);

    /** Draws the value anew; call after changing it. */
    void refresh();

    /** The value as drawn now. */
    double shownValue() const noexcept { return shown; }

    void paint (juce::Graphics&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    double& value;
    double shown = 0.0;
    // Never shown, so its timer never runs: what the look draws a progress bar with (its colours
    // and its size).
    juce::ProgressBar shape { shown };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StillProgressBar)
};
