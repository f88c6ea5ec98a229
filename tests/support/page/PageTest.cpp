#include "PageTest.h"
#include "ScreenProbe.h"

#include <platform/ui/WebView.h>

#include <X11/Xlib.h>

#include <cstdlib>

namespace
{
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
} // namespace

void PageTest::SetUp()
{
    TempHome::SetUp();
    ASSERT_TRUE (display.start());
    ASSERT_TRUE (services.start());
    services.useForThisProcess();
    // No accessibility bus, whose services the toolkit of the web views would otherwise start.
    ::setenv ("NO_AT_BRIDGE", "1", 1);
    // The toolkit installs its forgiving X error handler only in an application object; without
    // it the library's own handler ends the process on the first harmless error (a window
    // property that no window manager has named yet).
    XSetErrorHandler (ignoreXErrors);
    gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
}

void PageTest::TearDown()
{
    window.reset();
    gui.reset();
    keyring.reset();
    services.stop();
    TempHome::TearDown();
}

void PageTest::show (juce::Component& page, int width, int height)
{
    window = std::make_unique<juce::DocumentWindow> ("Page under test", juce::Colours::black, 0);
    window->setUsingNativeTitleBar (true);
    window->setContentNonOwned (&page, false);
    window->setBounds (0, 0, width, height);
    window->setVisible (true);
    ASSERT_TRUE (pumpUntil ([&page] { return page.isShowing() && page.getPeer() != nullptr; }));
    // The toolkit counts the window as showing once it has asked for it; the X server maps it
    // in its own time, and only then do clicks, keys and pictures reach it.
    const ScreenProbe probe (display);
    ASSERT_TRUE (pumpUntil ([&]
    {
        auto* peer = page.getPeer();
        return peer != nullptr && probe.viewable ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
    }));
}

bool PageTest::startKeyring()
{
    keyring = std::make_unique<PrivateKeyring>();
    return keyring->start (home);
}

juce::var PageTest::evaluate (qmPlatform::WebView& view, const juce::String& script)
{
    // Shared, because a late answer may arrive after this function has given up.
    struct Answer
    {
        bool arrived = false;
        juce::var value;
        juce::String error;
    };
    auto answer = std::make_shared<Answer>();
    view.evaluateJavascript (script, [answer] (const juce::var& v, const juce::String& e)
    {
        *answer = { true, v, e };
    });
    EXPECT_TRUE (pumpUntil ([answer] { return answer->arrived; })) << script;
    EXPECT_EQ (answer->error, "") << script;
    return answer->value;
}

juce::File PageTest::screenshotFile (const juce::String& name) const
{
    if (const char* keep = std::getenv ("TONEBAY_KEEP_SCREENSHOTS"); keep != nullptr && *keep != 0)
        return juce::File (keep).getChildFile (name);
    return home.getSiblingFile (name);
}
