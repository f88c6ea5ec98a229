#include <platform/ui/DisplayEvents.h>
#include <platform/ui/TrayIcon.h>

#include <support/page/PageTest.h>
#include <support/page/ToolkitDisplay.h>

namespace
{
class EnterCounter : public juce::Component
{
public:
    void mouseEnter (const juce::MouseEvent&) override { ++entered; }
    int entered = 0;
};

using DisplayEvents = PageTest;
} // namespace

TEST_F (DisplayEvents, AnEventReadByAnotherCallIsHandledWithoutWaitingForTheNext)
{
    EnterCounter page;
    show (page, 400, 300);
    ASSERT_TRUE (movePointer (display, { 900, 700 }));
    pumpFor (300);
    page.entered = 0;

    // The pointer enters while the loop does not run: the event waits on the connection. A call
    // outside the toolkit's display callback then reads it into the X library's own queue, and
    // nothing else happens on the display.
    ASSERT_TRUE (movePointer (display, { 200, 150 }));
    ASSERT_TRUE (waitForDataOnTheToolkitsDisplay (30000));
    EXPECT_EQ (qmPlatform::trayIconName (page.getPeer()->getNativeHandle()), "");
    EXPECT_TRUE (pumpUntil ([&] { return page.entered == 1; }));
    pumpFor (300);
    EXPECT_EQ (page.entered, 1);
}

TEST_F (DisplayEvents, AnEventReadByTheToolkitsOwnCallIsHandledWithoutWaitingForTheNext)
{
    EnterCounter page;
    show (page, 400, 300);
    qmPlatform::handleEventsReadByAnyCall();
    ASSERT_TRUE (movePointer (display, { 900, 700 }));
    pumpFor (300);
    page.entered = 0;

    // As above, but the call is the toolkit's own: it asks where the pointer is, as it does many
    // times a second while the pointer is over one of its windows.
    ASSERT_TRUE (movePointer (display, { 200, 150 }));
    ASSERT_TRUE (waitForDataOnTheToolkitsDisplay (30000));
    EXPECT_EQ (juce::Desktop::getMousePosition(), juce::Point<int> (200, 150));
    EXPECT_TRUE (pumpUntil ([&] { return page.entered == 1; }));
    pumpFor (300);
    EXPECT_EQ (page.entered, 1);
}
