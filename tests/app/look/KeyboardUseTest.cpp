#include <look/KeyboardUse.h>

#include <gtest/gtest.h>

#include <ostream>

namespace
{
struct ScrollCase
{
    const char* what;
    juce::Rectangle<int> focused; // in the scrolled content, 600 x 1000
    int from, to;                 // the view's top before and after, in a view 380 high
};

void PrintTo (const ScrollCase& c, std::ostream* out)
{
    *out << c.what;
}

class KeyboardUseScrolling : public ::testing::TestWithParam<ScrollCase>
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};
} // namespace

TEST_P (KeyboardUseScrolling, ShowsTheFocusedComponentWithTheLeastScrolling)
{
    const auto& c = GetParam();
    juce::Viewport viewport;
    juce::Component content, focused;
    content.setSize (600, 1000);
    content.addAndMakeVisible (focused);
    focused.setBounds (c.focused);
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (false, false);
    viewport.setSize (600, 380);
    viewport.setViewPosition (0, c.from);

    KeyboardUse::scrollIntoView (focused);
    EXPECT_EQ (viewport.getViewPositionY(), c.to);
}

INSTANTIATE_TEST_SUITE_P (Cases, KeyboardUseScrolling, ::testing::Values (
    ScrollCase { "below the view: its bottom at the view's bottom", { 0, 500, 600, 40 }, 0, 160 },
    ScrollCase { "above the view: its top at the view's top", { 0, 10, 600, 40 }, 200, 10 },
    ScrollCase { "in the view already", { 0, 100, 600, 40 }, 0, 0 },
    // Taller than the view (a page's web view below its tabs): it shows in part, and scrolling
    // to its top would only hide what lies above it.
    ScrollCase { "taller than the view and showing in part", { 0, 25, 600, 600 }, 0, 0 },
    ScrollCase { "taller than the view and all below it", { 0, 500, 600, 450 }, 0, 500 },
    ScrollCase { "taller than the view and all above it", { 0, 0, 600, 450 }, 600, 70 }));
