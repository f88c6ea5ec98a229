#include "TouchFixture.h"

#include <memory>

namespace
{
using Bridge = juce::UPDDManager;

class UPDDDelivery : public TouchFixture
{
protected:
    void SetUp() override
    {
        TouchFixture::SetUp();
        installDriver();
        const juce::uint8 devices[] = { 1, 2 };
        fakeUpddSetDevices (devices, 2);
        qmTouch::connectWindow (left);
        pump();
        ASSERT_EQ (fakeUpddRegistrations (qmUpdd::digitiserEvents), 1);
    }

    void deliver (std::initializer_list<DriverEvent> events)
    {
        fire (events);
        fakeUpddWait();
        pump();
    }

    using Log = std::vector<std::string>;

    TouchWindow left { { 100, 100, 200, 150 } };
    TouchWindow right { { 400, 100, 200, 150 } };
};
} // namespace

TEST_F (UPDDDelivery, FindsTheFrontMostWindowUnderAPoint)
{
    TouchWindow front ({ 250, 150, 100, 100 }); // overlaps the right part of `left`, and is newer
    TouchWindow hidden ({ 700, 100, 100, 100 });
    hidden.setVisible (false);
    TouchWindow deaf ({ 700, 300, 100, 100 });
    deaf.setInterceptsMouseClicks (false, false);
    juce::Component child;
    left.addAndMakeVisible (child);
    child.setBounds (10, 10, 30, 30);

    const struct { const char* where; juce::Point<int> point; juce::Component* expected; } cases[] = {
        { "inside left", { 150, 200 }, &left },
        { "on the child", { 115, 115 }, &left },
        { "where front overlaps left", { 275, 200 }, &front },
        { "inside right", { 590, 240 }, &right },
        { "right edge is outside", { 600, 240 }, nullptr },
        { "hidden window", { 750, 150 }, nullptr },
        { "window that takes no clicks", { 750, 350 }, nullptr },
        { "empty screen", { 10, 10 }, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        EXPECT_EQ (Bridge::findTopLevelComponentContainingPoint (c.point), c.expected);
    }

    left.toFront (false);
    EXPECT_EQ (Bridge::findTopLevelComponentContainingPoint ({ 275, 200 }), &left);
}

TEST_F (UPDDDelivery, TheFirstFingerDrivesTheWindowWhereItBegan)
{
    deliver ({ DriverEvent::touch (1, 1, 150, 150, true).withPressure (64),
               DriverEvent::touch (1, 1, 150, 150, true).withPressure (64),  // stationary: not delivered
               DriverEvent::touch (1, 1, 170, 160, true).withPressure (127),
               DriverEvent::touch (1, 1, 450, 120, true, false),             // onto `right`, report incomplete
               DriverEvent::touch (1, 1, 450, 130, false) });

    EXPECT_EQ (left.log, (Log { "down 50,50 0.50", "drag 70,60 1.00", "up 350,30 0.00" }));
    EXPECT_TRUE (right.log.empty());
}

TEST_F (UPDDDelivery, DropsFurtherFingersAndTouchesThatBeganOffAnyWindow)
{
    deliver ({ DriverEvent::touch (1, 1, 150, 150, true),       // index 0, on `left`
               DriverEvent::touch (2, 1, 450, 150, true),       // index 1, on `right`
               DriverEvent::touch (2, 1, 460, 150, true),
               DriverEvent::touch (2, 1, 460, 150, false),
               DriverEvent::touch (1, 1, 150, 150, false) });
    EXPECT_EQ (left.log, (Log { "down 50,50 0.00", "up 50,50 0.00" }));
    EXPECT_TRUE (right.log.empty());

    // Index 0 again, but it begins where no window is, and then moves over `left`.
    left.log.clear();
    deliver ({ DriverEvent::touch (1, 1, 50, 50, true),
               DriverEvent::touch (1, 1, 150, 150, true),
               DriverEvent::touch (1, 1, 150, 150, false) });
    EXPECT_TRUE (left.log.empty());
}

TEST_F (UPDDDelivery, ATouchWhoseWindowWentAwayIsNotDelivered)
{
    auto doomed = std::make_unique<TouchWindow> (juce::Rectangle<int> { 100, 400, 100, 100 });
    deliver ({ DriverEvent::touch (1, 1, 150, 450, true) });
    ASSERT_EQ (doomed->log.size(), 1u);

    doomed.reset();
    deliver ({ DriverEvent::touch (1, 1, 150, 150, true), DriverEvent::touch (1, 1, 150, 150, false) });
    EXPECT_TRUE (left.log.empty());
}

// Runs under the thread sanitizer too (the tsan preset): the driver keeps firing while the bridge
// is destroyed, with calls already inside the bridge and calls still arriving afterwards.
TEST_F (UPDDDelivery, SurvivesDestructionWhileTheDriverFires)
{
    // The driver fires without pause, so that calls are inside the bridge whenever it goes.
    // Mostly still fingers: they keep the driver thread in the bridge without posting, as the
    // message thread delivers a thousand times fewer events than the driver thread makes.
    std::vector<DriverEvent> events { DriverEvent::touch (1, 1, 150, 150, true).withPressure (100),
                                      DriverEvent::touch (2, 1, 450, 150, true) };
    for (int i = 0; i < 4000; ++i)
        events.push_back (DriverEvent::touch (juce::uint8 (1 + i % 2), 1, i % 2 == 0 ? 150 : 450, 150, true));
    events.push_back (DriverEvent::configuration (qmUpdd::devicesChanged));
    events.push_back (DriverEvent::touch (1, 1, 160, 150, true));
    events.push_back (DriverEvent::touch (2, 1, 450, 150, false));

    long fired = 0;
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        qmTouch::connectWindow (left);
        pump();
        ASSERT_EQ (fakeUpddRegistrations (qmUpdd::digitiserEvents), 1);

        fire (events, fakeUpddRepeat);

        // Let the driver get going, with the message thread handling what it posts.
        while (fakeUpddCallbacksMade() < 2000 + round * 500)
            juce::dispatchNextMessageOnSystemQueue (true);

        // Both ways a bridge goes: through the singleton, which forgets it first, and as the
        // toolkit deletes it at shutdown, while it is still the instance the callbacks find.
        if (round % 2 == 0)
            Bridge::deleteInstance();
        else
            std::unique_ptr<Bridge> (Bridge::getInstanceWithoutCreating()).reset();
        ASSERT_EQ (Bridge::getInstanceWithoutCreating(), nullptr);
        EXPECT_EQ (fakeUpddRegistrations (qmUpdd::digitiserEvents), 0);
        EXPECT_EQ (fakeUpddRegistrations (qmUpdd::configurationEvents), 0);
        fired += fakeUpddStop();
        pump();
    }

    EXPECT_GT (fired, 20 * 2000);
    EXPECT_FALSE (left.log.empty());
}
