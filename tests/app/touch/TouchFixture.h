#pragma once

#include <touch/UPDDManager.h>

#include <support/page/TestDesktop.h>
#include <support/TempHome.h>
#include <support/TestPaths.h>
#include <support/upddapi/FakeUpddApi.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace juce
{
// The toolkit's own step of its message loop (juce_events): dispatches what is pending.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

/** One record of the driver's events, zero-filled, with the fields the bridge reads. */
struct DriverEvent
{
    std::array<unsigned char, 160> bytes {};

    /** A finger event of a touch screen (digitiser type 4). */
    static DriverEvent touch (juce::uint8 device, juce::uint8 contact, int x, int y, bool touching, bool complete = true);

    /** A configuration event of the given type. */
    static DriverEvent configuration (juce::uint16 type);

    DriverEvent& withPressure (juce::uint32 raw);

    template <typename Value>
    DriverEvent& set (std::size_t offset, Value value)
    {
        std::memcpy (bytes.data() + offset, &value, sizeof (value));
        return *this;
    }

    _PointerEvent* record() { return reinterpret_cast<_PointerEvent*> (bytes.data()); }
};

/** Hands the events to the test driver, which fires them from its own thread. */
void fire (const std::vector<DriverEvent>& events, int mode = fakeUpddOnce);

/** Runs the message loop until nothing is pending. */
void pump();

/** A borderless desktop window that logs the mouse presses, drags and releases it gets, with
    positions in its own coordinates and the pressure. */
class TouchWindow : public juce::Component
{
public:
    explicit TouchWindow (juce::Rectangle<int> screenBounds);
    ~TouchWindow() override;

    std::vector<std::string> log;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    void note (const char* what, const juce::MouseEvent& e);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TouchWindow)
};

/** A test with its own system root, the toolkit's GUI and a freshly reset test driver. The
    process-wide bridge is deleted and the driver's firing thread stopped after each test. */
class TouchFixture : public TempHome
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** "/Library/Application Support/UPDD" under the test's system root. */
    juce::File driverFolder() const;

    /** Places a link to a built library where the bridge looks for the driver's library. */
    void installDriver (const juce::String& library = qmTestPaths::fakeUpddLibrary);

    TestDesktop desktop;
};
