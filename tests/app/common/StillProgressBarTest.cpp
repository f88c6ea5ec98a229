#include <common/StillProgressBar.h>

#include <gtest/gtest.h>

// The bar draws the value it was told of last: filled from the left by that share of its width.
TEST (StillProgressBar, DrawsTheValueOnceToldOfIt)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    double value = 0.0;
    StillProgressBar bar (value);
    bar.setSize (200, 10);
    const auto empty = bar.createComponentSnapshot (bar.getLocalBounds());
    // The share of the columns, along the middle row, drawn otherwise than the empty bar.
    const auto filled = [&]
    {
        const auto picture = bar.createComponentSnapshot (bar.getLocalBounds());
        int changed = 0;
        for (int x = 0; x < 200; ++x)
            changed += picture.getPixelAt (x, 5) != empty.getPixelAt (x, 5) ? 1 : 0;
        return changed / 200.0;
    };

    const struct
    {
        double value;
        double low, high;
    } cases[] = { { 0.5, 0.4, 0.6 }, { 1.0, 0.9, 1.0 }, { 0.25, 0.15, 0.35 }, { 0.0, 0.0, 0.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        value = c.value;
        bar.refresh();
        EXPECT_EQ (bar.shownValue(), c.value);
        EXPECT_GE (filled(), c.low);
        EXPECT_LE (filled(), c.high);
    }
}
