/*
 * Feeds single event records straight into a bridge's touch callback on the test's own thread and
 * checks the tables the bridge keeps for each device. The cases cover which events count as a
 * finger, how states and indices advance, and how raw pressure is scaled. As nothing is fired from
 * the driver's thread, each check sees the table just as the last event left it. The test driver
 * supplies only the library, the device list and the settings.
 */
#include "TouchFixture.h"

#include <memory>

namespace
{
using Bridge = juce::UPDDManager;
namespace offset = qmUpdd::offset;

class UPDDEvents : public TouchFixture
{
protected:
    void SetUp() override
    {
        TouchFixture::SetUp();
        installDriver();
        // The bundled folder is left empty, so the library can come only from the driver's folder,
        // where the link must already be in place.
        bridge = std::make_unique<Bridge> (Bridge::Locations { juce::File(), driverFolder() });
    }

    void TearDown() override
    {
        // The bridge goes first, while the driver and the folders it was built on are still there.
        bridge.reset();
        TouchFixture::TearDown();
    }

    // A bridge of its own: the driver's callbacks and the posted steps never reach it, so the
    // tables show exactly what the events did.
    std::unique_ptr<Bridge> bridge;
};

// Joins the five key fields into one text that is easy to compare: "3/2/5/9/0" is device 3, stylus
// 2, contact keys 5 and 9, pen 0.
std::string describe (const Bridge::TouchIdentifier& key)
{
    return juce::String::formatted ("%d/%d/%d/%d/%d", key.device, key.stylus, key.contactKey1, key.contactKey2, key.pen).toStdString();
}
} // namespace

TEST_F (UPDDEvents, TakesOnlyFingerEventsAndReadsTheirFields)
{
    // Each call makes a new record, so the changes of one case stay its own. The ignored cases
    // alter a single field of an event that would otherwise be taken, so that field alone accounts
    // for the result.
    const auto finger = [] { return DriverEvent::touch (3, 0, 10, 20, true); };
    const struct
    {
        const char* name;
        DriverEvent event;
        const char* key; // empty: the event is ignored
        juce::Point<int> position;
    } cases[] = {
        { "finger", finger(), "3/0/0/0/0", { 10, 20 } },
        { "key bytes", finger().set (offset::stylus, juce::uint8 (2)).set (offset::contactKey1, juce::uint8 (5)).set (offset::contactKey2, juce::uint8 (9)),
          "3/2/5/9/0", { 10, 20 } },
        { "far and negative position", finger().set (offset::x, juce::int32 (-40)).set (offset::y, juce::int32 (70000)), "3/0/0/0/0", { -40, 70000 } },
        { "configuration event", finger().set (offset::eventType, qmUpdd::configurationEvents), "", {} },
        { "other event type", finger().set (offset::eventType, juce::uint64 (0x4000001)), "", {} },
        { "pen", finger().set (offset::digitiserType, qmUpdd::penDigitiser), "", {} },
        { "mouse digitiser", finger().set (offset::digitiserType, juce::uint8 (1)), "", {} },
        { "byte 23 set", finger().set (offset::skip, juce::uint8 (1)), "", {} },
    };

    // A copy, not a const reference, because record() needs an event it may hand out for writing.
    for (auto c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every case uses device 3, and most the same contact. On a shared bridge a repeated
        // finger would read as stationary or moved instead of began.
        Bridge fresh ({ juce::File(), driverFolder() });
        fresh.upddTouchEvent (c.event.record());

        const auto touches = fresh.deviceData (3).touches;
        if (std::string (c.key).empty())
        {
            EXPECT_TRUE (touches.empty());
            continue;
        }
        ASSERT_EQ (touches.size(), 1u);
        EXPECT_EQ (describe (touches.begin()->first), c.key);
        EXPECT_EQ (touches.begin()->second.position, c.position);
        EXPECT_EQ (touches.begin()->second.state, Bridge::began);
    }
}

// The steps share one bridge and build on each other, so their order matters. Indices run across
// devices: the finger on device 1 gets 0 and the one on device 2 gets 1. A lifted touch keeps its
// entry and index until a report completes, so the third finger gets 2, and only after that can a
// new finger take 0 again.
TEST_F (UPDDEvents, FollowsEachTouchThroughItsStatesAndIndices)
{
    // Marks a touch that must have no entry; the lastState and index of such a row are not
    // compared.
    enum : int { gone = -1 };
    const struct
    {
        const char* step;
        DriverEvent event;
        juce::uint8 device, contact;
        int state, lastState, index; // of that touch after the event; state `gone` when it has no entry
        bool changedAfter;           // the device's table still waits to be handed over
    } steps[] = {
        { "first finger", DriverEvent::touch (1, 10, 5, 5, true), 1, 10, Bridge::began, Bridge::none, 0, false },
        { "finger on another device", DriverEvent::touch (2, 10, 9, 9, true), 2, 10, Bridge::began, Bridge::none, 1, false },
        { "still", DriverEvent::touch (1, 10, 5, 5, true), 1, 10, Bridge::stationary, Bridge::began, 0, false },
        { "still again", DriverEvent::touch (1, 10, 5, 5, true), 1, 10, Bridge::stationary, Bridge::stationary, 0, false },
        { "moves", DriverEvent::touch (1, 10, 6, 5, true), 1, 10, Bridge::moved, Bridge::stationary, 0, false },
        { "lifts, report incomplete", DriverEvent::touch (1, 10, 6, 5, false, false), 1, 10, Bridge::ended, Bridge::moved, 0, true },
        { "third finger while the ended one waits", DriverEvent::touch (1, 11, 1, 1, true, false), 1, 11, Bridge::began, Bridge::none, 2, true },
        { "report completes: the ended touch leaves", DriverEvent::touch (1, 11, 1, 1, true), 1, 10, gone, 0, 0, false },
        { "new finger reuses index 0", DriverEvent::touch (1, 12, 3, 3, true), 1, 12, Bridge::began, Bridge::none, 0, false },
        { "release of an unknown contact", DriverEvent::touch (1, 13, 3, 3, false), 1, 13, gone, 0, 0, false },
        { "other finger lifts, report incomplete", DriverEvent::touch (2, 10, 9, 9, false, false), 2, 10, Bridge::ended, Bridge::began, 1, true },
        { "it touches again before the hand-over: a move", DriverEvent::touch (2, 10, 9, 9, true), 2, 10, Bridge::moved, Bridge::ended, 1, false },
    };

    for (auto s : steps)
    {
        SCOPED_TRACE (s.step);
        bridge->upddTouchEvent (s.event.record());

        const auto device = bridge->deviceData (s.device);
        // The row names the touch to look up, which need not be the one in the event: when the
        // report completes, the event is for contact 11 but contact 10 is looked up. The other key
        // fields are 0 because touch() leaves them unset.
        const auto found = device.touches.find ({ s.device, 0, s.contact, 0, 0 });
        if (s.state == gone)
        {
            EXPECT_EQ (found, device.touches.end());
        }
        else
        {
            ASSERT_NE (found, device.touches.end());
            EXPECT_EQ (found->second.state, s.state);
            // The state before this event. In the last step the finger returns at an unchanged
            // 9,9, yet counts as moved, because its previous state was ended.
            EXPECT_EQ (found->second.lastState, s.lastState);
            EXPECT_EQ (found->second.touchIndex, s.index);
        }
        // True after each step sent with an incomplete report, false after the others.
        EXPECT_EQ (device.changed, s.changedAfter);
    }
}

// The minimum is subtracted, the result is divided by the full maximum and then limited to 0 to 1.
// With 50 and 200, raw 240 gives 190 / 200 = 0.95, not 190 / 150, and raw 20 gives 0. If the
// maximum is ignored or the settings can't be read, the minimum drops out too, so raw 100 gives
// 100 / 127.
TEST_F (UPDDEvents, ScalesPressureByTheDeviceRangeWithinZeroToOne)
{
    const struct
    {
        const char* name;
        int minimum, maximum, ignoreMaximum; // 0 leaves a setting unset
        bool readable;
        juce::uint32 raw;
        float pressure;
    } cases[] = {
        { "default range", 0, 0, 0, true, 127, 1.0f },
        { "default range, 63", 0, 0, 0, true, 63, 63.0f / 127.0f },
        { "maximum 200", 0, 200, 0, true, 100, 0.5f },
        { "above the maximum", 0, 200, 0, true, 300, 1.0f },
        { "zero", 0, 200, 0, true, 0, 0.0f },
        { "minimum subtracted, scale kept", 50, 200, 0, true, 150, 0.5f },
        { "below the minimum", 50, 200, 0, true, 20, 0.0f },
        { "near the top with a minimum", 50, 200, 0, true, 240, 0.95f },
        { "maximum ignored", 50, 200, 1, true, 100, 100.0f / 127.0f },
        { "other ignore value", 0, 200, 2, true, 100, 0.5f },
        { "settings unreadable", 50, 200, 0, false, 100, 100.0f / 127.0f },
        { "negative settings", -5, -1, 0, true, 100, 100.0f / 127.0f },
    };

    const juce::uint8 devices[] = { 4 };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A 0 in the table sets nothing, so without this reset such a case would pick up the value
        // of an earlier one.
        fakeUpddReset();
        fakeUpddSetDevices (devices, 1);
        fakeUpddSetSettingsReadable (c.readable ? 1 : 0);
        if (c.minimum != 0)
            fakeUpddSetSetting (4, "minpressure", c.minimum);
        if (c.maximum != 0)
            fakeUpddSetSetting (4, "maxpressure", c.maximum);
        if (c.ignoreMaximum != 0)
            fakeUpddSetSetting (4, "ignore_maxz", c.ignoreMaximum);

        Bridge fresh ({ juce::File(), driverFolder() });
        ASSERT_TRUE (fresh.isUsable());
        // Reads the device's range, which has to be known before the touches below are scaled.
        fresh.updateDevices();
        fresh.upddTouchEvent (DriverEvent::touch (4, 1, 0, 0, true).withPressure (c.raw).record());
        fresh.upddTouchEvent (DriverEvent::touch (4, 2, 0, 0, true).record()); // no pressure value

        const auto touches = fresh.deviceData (4).touches;
        ASSERT_EQ (touches.size(), 2u);
        EXPECT_NEAR (touches.at ({ 4, 0, 1, 0, 0 }).pressure, c.pressure, 1.0e-6f);
        EXPECT_EQ (touches.at ({ 4, 0, 2, 0, 0 }).pressure, 0.0f);
    }
}

// A device that drops out of the list keeps the range read while it was there.
TEST_F (UPDDEvents, KeepsTheRangeOfADeviceThatDisappears)
{
    const juce::uint8 both[] = { 4, 5 };
    fakeUpddSetDevices (both, 2);
    fakeUpddSetSetting (5, "maxpressure", 200);
    bridge->updateDevices();

    // The same array with a count of 1 leaves only device 4 in the list.
    fakeUpddSetDevices (both, 1);
    bridge->updateDevices();
    EXPECT_EQ (bridge->deviceData (5).maxPressure, 200);
    // Device 4 has no setting of its own, so it shows the default of 127.
    EXPECT_EQ (bridge->deviceData (4).maxPressure, 127);
}
