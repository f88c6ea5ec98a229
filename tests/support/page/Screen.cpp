/*
 * Drives and observes an X display from outside the program under test, by running one external
 * tool per call. Each input function builds an xdotool command line whose subcommands run in order
 * within a single process, while screenshot() runs import and loads the file it wrote. Every tool
 * gets its display from on(), and a false return means the tool did not succeed. darkShare() and
 * sameShare() start nothing and only count pixels of images already in memory.
 */
#include "Screen.h"

#include "PrivateDisplay.h"

#include <platform/ProcessRunner.h>

namespace
{
qmPlatform::ProcessOptions on (const PrivateDisplay& display)
{
    qmPlatform::ProcessOptions options;
    options.environment = { { "DISPLAY", display.name().toStdString() } };
    options.timeoutMs = 30000;
    return options;
}
} // namespace

juce::Image screenshot (const PrivateDisplay& display, const juce::File& file)
{
    // An earlier picture under the same name must not outlast a failed capture.
    file.deleteFile();
    // The png: prefix fixes the format whatever the file's extension is.
    const auto result = qmPlatform::runProcess ({ "/usr/bin/import", "-window", "root", "png:" + file.getFullPathName() },
                                                on (display));
    if (! result.succeeded())
        return {};
    return juce::ImageFileFormat::loadFrom (file);
}

double darkShare (const juce::Image& image, juce::Rectangle<int> area, float maxBrightness)
{
    // Clipping makes the share refer to the part inside the image: a 100 x 10 area starting at x =
    // -50 counts only 500 pixels.
    area = area.getIntersection (image.getBounds());
    if (area.isEmpty())
        return 0.0;
    int dark = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            dark += image.getPixelAt (x, y).getBrightness() <= maxBrightness ? 1 : 0;
    return (double) dark / (double) (area.getWidth() * area.getHeight());
}

double sameShare (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    // Images of different sizes are compared only where both have pixels; without any overlap the
    // result is 0.0, the same as for no match.
    area = area.getIntersection (a.getBounds()).getIntersection (b.getBounds());
    if (area.isEmpty())
        return 0.0;
    int same = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            same += a.getPixelAt (x, y) == b.getPixelAt (x, y) ? 1 : 0;
    return (double) same / (double) (area.getWidth() * area.getHeight());
}

bool click (const PrivateDisplay& display, juce::Point<int> screenPoint)
{
    // With --sync the click is sent only once the pointer has moved, so it lands on the new point.
    return qmPlatform::runProcess ({ "/usr/bin/xdotool", "mousemove", "--sync", juce::String (screenPoint.x),
                                     juce::String (screenPoint.y), "click", "1" },
                                   on (display))
        .succeeded();
}

bool doubleClick (const PrivateDisplay& display, juce::Point<int> screenPoint)
{
    // The server stamps both clicks as xdotool sends them, 100 ms apart, however busy the program is.
    return qmPlatform::runProcess ({ "/usr/bin/xdotool", "mousemove", "--sync", juce::String (screenPoint.x),
                                     juce::String (screenPoint.y), "click", "--repeat", "2", "--delay", "100", "1" },
                                   on (display))
        .succeeded();
}

bool rightClick (const PrivateDisplay& display, juce::Point<int> screenPoint)
{
    // Button 3 is the right one in X's numbering.
    return qmPlatform::runProcess ({ "/usr/bin/xdotool", "mousemove", "--sync", juce::String (screenPoint.x),
                                     juce::String (screenPoint.y), "click", "3" },
                                   on (display))
        .succeeded();
}

bool typeText (const PrivateDisplay& display, const juce::String& text)
{
    return qmPlatform::runProcess ({ "/usr/bin/xdotool", "type", "--delay", "30", text }, on (display)).succeeded();
}

bool drag (const PrivateDisplay& display, juce::Point<int> from, juce::Point<int> to)
{
    // The whole gesture is one chain in one process, so the button stays down between the steps.
    juce::StringArray arguments { "/usr/bin/xdotool", "mousemove", "--sync", juce::String (from.x), juce::String (from.y),
                                  "mousedown", "1" };
    for (int step = 1; step <= 4; ++step)
    {
        // Multiplying before the integer division keeps the end exact: from 0 to 10 the stops are
        // 2, 5, 7 and 10, whereas dividing first would end at 8.
        const auto at = from + (to - from) * step / 4;
        arguments.addArray ({ "sleep", "0.05", "mousemove", juce::String (at.x), juce::String (at.y) });
    }
    arguments.addArray ({ "sleep", "0.05", "mouseup", "1" });
    return qmPlatform::runProcess (arguments, on (display)).succeeded();
}

bool movePointer (const PrivateDisplay& display, juce::Point<int> screenPoint)
{
    return qmPlatform::runProcess ({ "/usr/bin/xdotool", "mousemove", "--sync", juce::String (screenPoint.x),
                                     juce::String (screenPoint.y) },
                                   on (display))
        .succeeded();
}

bool pressKeys (const PrivateDisplay& display, const juce::StringArray& keys)
{
    juce::StringArray command { "/usr/bin/xdotool", "key", "--delay", "50" };
    // Each element is a key of its own, pressed and released before the next.
    command.addArray (keys);
    return qmPlatform::runProcess (command, on (display)).succeeded();
}
