/*
 * Draws a progress bar from a value owned elsewhere, working on a copy taken at refresh().
 * Painting and the accessibility value both read that copy, so they agree even if the owner's
 * value has moved on. The hidden shape only lends its colours and size to the look.
 */
#include "StillProgressBar.h"

StillProgressBar::StillProgressBar (double& v) : value (v), shown (juce::jlimit (0.0, 1.0, v))
{
    addChildComponent (shape);
}

void StillProgressBar::refresh()
{
    // An unchanged value costs neither a repaint nor an accessibility event.
    if (shown == value)
        return;
    shown = value;
    repaint();
    // There may be no handler, in which case nobody is told.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

void StillProgressBar::paint (juce::Graphics& g)
{
    getLookAndFeel().drawProgressBar (g, shape, getWidth(), getHeight(), shown, {});
}

void StillProgressBar::resized()
{
    shape.setBounds (getLocalBounds());
}

std::unique_ptr<juce::AccessibilityHandler> StillProgressBar::createAccessibilityHandler()
{
    // As the toolkit's progress bar tells it: a read-only value from 0 to 1.
    struct Value : juce::AccessibilityRangedNumericValueInterface
    {
        explicit Value (StillProgressBar& b) : bar (b) {}
        bool isReadOnly() const override { return true; }
        void setValue (double) override {}
        double getCurrentValue() const override { return bar.shownValue(); }
        AccessibleValueRange getRange() const override { return { { 0.0, 1.0 }, 0.001 }; }
        StillProgressBar& bar;
    };
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::progressBar,
                                                         juce::AccessibilityActions{},
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<Value> (*this) });
}
