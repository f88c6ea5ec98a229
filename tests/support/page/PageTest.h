#pragma once

#include "ComponentSearch.h"
#include "MessagePump.h"
#include "PrivateDisplay.h"
#include "Screen.h"

#include <support/DevServices.h>
#include <support/PrivateKeyring.h>
#include <support/RecordingOpener.h>
#include <support/TempHome.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qmPlatform
{
class WebView;
}

/** A page built in this process, on an X display of the test's own: a scratch HOME and system
    root, the stand-in services (with their fault switches) as every host, a recording opener in
    place of the system's, and the toolkit's message loop to pump. A test shows its page with
    show() and drives it as a click would, or with real clicks (Screen.h). */
class PageTest : public TempHome
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Shows `page` (not owned) at the top-left corner of the screen in a window of its own, at
        the given size, and waits until it is on screen. */
    void show (juce::Component& page, int width, int height);

    /** A session bus and unlocked keyring of this test's own, for pages that keep a token. */
    bool startKeyring();

    /** Runs a script in a web view's page and waits for its value; fails the test on an error. */
    juce::var evaluate (qmPlatform::WebView& view, const juce::String& script);

    /** A file in the test's folder for screenshots; kept when TONEBAY_KEEP_SCREENSHOTS names a folder. */
    juce::File screenshotFile (const juce::String& name) const;

    PrivateDisplay display;
    DevServices services;
    RecordingOpener opener;
    std::unique_ptr<PrivateKeyring> keyring;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    std::unique_ptr<juce::DocumentWindow> window;
};
