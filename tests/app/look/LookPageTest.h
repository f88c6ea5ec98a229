#pragma once

#include <look/TonebayLook.h>

#include <support/page/PageTest.h>

/** A page test whose windows draw with the application's look, as the home window's do: the look
    is the default while the test runs, and the window goes before the look does. */
class LookPageTest : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
    }

    void TearDown() override
    {
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        PageTest::TearDown();
    }

    TonebayLook look;
};
