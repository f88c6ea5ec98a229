/*
 * Builds raw driver event records, hands them to the test driver and provides a window that logs
 * the mouse calls it receives. A test composes records, fires them as one packed block, waits for
 * the driver's thread and then pumps the message loop, which is what brings the touches to a
 * window. Set-up resets the driver for each test, and tear-down takes the pieces apart in a fixed
 * order.
 */
#include "TouchFixture.h"

DriverEvent DriverEvent::touch (juce::uint8 device, juce::uint8 contact, int x, int y, bool touching, bool complete)
{
    namespace offset = qmUpdd::offset;
    DriverEvent e;
    // The type of each value decides how many bytes set() copies, so the casts matter: a plain int
    // for the touching flag would write four bytes and spill into what follows.
    e.set (offset::device, device)
        .set (offset::eventType, qmUpdd::digitiserEvents)
        .set (offset::contactKey1, contact)
        .set (offset::touching, juce::uint8 (touching ? 1 : 0))
        .set (offset::x, juce::int32 (x))
        .set (offset::y, juce::int32 (y))
        .set (offset::digitiserType, qmUpdd::touchDigitiser)
        .set (offset::reportComplete, juce::uint16 (complete ? 1 : 0));
    return e;
}

DriverEvent DriverEvent::configuration (juce::uint16 type)
{
    DriverEvent e;
    e.set (qmUpdd::offset::eventType, qmUpdd::configurationEvents).set (qmUpdd::offset::configurationType, type);
    return e;
}

DriverEvent& DriverEvent::withPressure (juce::uint32 raw)
{
    // The flag goes with the value: a touch without it is expected to read as pressure 0.
    return set (qmUpdd::offset::hasPressure, juce::uint16 (1)).set (qmUpdd::offset::pressure, raw);
}

void fire (const std::vector<DriverEvent>& events, int mode)
{
    std::vector<unsigned char> packed;
    // Records lie back to back, so three events make 480 bytes, split again by the record size
    // passed below.
    for (const auto& e : events)
        packed.insert (packed.end(), e.bytes.begin(), e.bytes.end());
    fakeUpddFire (packed.data(), (int) events.size(), (int) sizeof (DriverEvent::bytes), mode);
}

void pump()
{
    // With true the call returns false once the queue is empty instead of waiting for a message.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

TouchWindow::TouchWindow (juce::Rectangle<int> screenBounds)
{
    setOpaque (true);
    setBounds (screenBounds);
    addToDesktop (0);
    setVisible (true);
}

TouchWindow::~TouchWindow() = default;

void TouchWindow::mouseDown (const juce::MouseEvent& e) { note ("down", e); }
void TouchWindow::mouseDrag (const juce::MouseEvent& e) { note ("drag", e); }
void TouchWindow::mouseUp (const juce::MouseEvent& e) { note ("up", e); }

void TouchWindow::note (const char* what, const juce::MouseEvent& e)
{
    log.push_back ((juce::String (what) + " " + juce::String (e.x) + "," + juce::String (e.y) + " "
                    + juce::String (e.pressure, 2)).toStdString());
}

void TouchFixture::SetUp()
{
    TempHome::SetUp();
    fakeUpddReset();
}

void TouchFixture::TearDown()
{
    // The firing thread stops before the bridge goes, and the pump comes last so that steps
    // already posted run now and not in the next test.
    fakeUpddStop();
    juce::UPDDManager::deleteInstance();
    pump();
    TempHome::TearDown();
}

juce::File TouchFixture::driverFolder() const
{
    return systemRoot.getChildFile ("Library/Application Support/UPDD");
}

void TouchFixture::installDriver (const juce::String& library)
{
    const auto link = driverFolder().getChildFile (juce::UPDDManager::libraryName);
    // An earlier link is removed first, so a second call can put another library in its place.
    link.deleteFile();
    writeLink (link, library);
}
