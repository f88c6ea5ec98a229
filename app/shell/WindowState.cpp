#include "WindowState.h"

#include <engine/storage/StorageRules.h>

#include <platform/FileSystem.h>

#include <cstdint>

namespace qmWindowState
{
namespace
{
// A whole number as the state file holds it, as a 64-bit value: digits beyond any screen's size
// saturate instead of overflowing. False for anything else.
bool readNumber (const juce::String& token, int64_t& value)
{
    auto text = token.getCharPointer();
    const bool negative = *text == '-';
    if (negative)
        ++text;
    if (text.isEmpty())
        return false;
    int64_t magnitude = 0;
    for (; ! text.isEmpty(); ++text)
    {
        if (! juce::CharacterFunctions::isDigit (*text))
            return false;
        magnitude = juce::jmin ((int64_t) 1 << 40, magnitude * 10 + (*text - '0'));
    }
    value = negative ? -magnitude : magnitude;
    return true;
}
} // namespace

juce::String clampedToWorkArea (const juce::String& state)
{
    juce::StringArray tokens;
    tokens.addTokens (state, false);
    tokens.removeEmptyStrings();
    const bool fullScreen = tokens[0].startsWithIgnoreCase ("fs");
    const int first = fullScreen ? 1 : 0;

    int64_t x = 0, y = 0, width = 0, height = 0;
    if (tokens.size() < first + 4 || ! readNumber (tokens[first], x) || ! readNumber (tokens[first + 1], y)
        || ! readNumber (tokens[first + 2], width) || ! readNumber (tokens[first + 3], height)
        || width <= 0 || height <= 0)
        return {};

    // The work area of the display nearest to the saved corner, the corner first brought within
    // reach of all displays, all in 64 bits: no sum of saved numbers can overflow.
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto all = displays.getRectangleList (true).getBounds();
    if (all.isEmpty())
        return {};
    const auto near = juce::Point<int> ((int) juce::jlimit<int64_t> (all.getX(), all.getRight() - 1, x),
                                        (int) juce::jlimit<int64_t> (all.getY(), all.getBottom() - 1, y));
    const auto* display = displays.getDisplayForPoint (near, false);
    if (display == nullptr)
        return {};
    const auto area = display->userArea;

    width = juce::jmin<int64_t> (width, area.getWidth());
    height = juce::jmin<int64_t> (height, area.getHeight());
    x = juce::jlimit<int64_t> (area.getX(), area.getRight() - width, x);
    y = juce::jlimit<int64_t> (area.getY(), area.getBottom() - height, y);
    return juce::String (fullScreen ? "fs " : "") + juce::String (x) + " " + juce::String (y) + " "
           + juce::String (width) + " " + juce::String (height);
}

juce::File file()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile ("Library/quillmarkMusic/Tonebay/window-state.txt");
}

juce::String stateOf (juce::ResizableWindow& window)
{
    return window.getWindowStateAsString().upToFirstOccurrenceOf (" frame", false, false);
}

void save (juce::ResizableWindow& window)
{
    const auto target = file();
    if (! target.getParentDirectory().createDirectory().wasOk())
        return;
    // The state string holds no line break, so the file ends without one.
    const auto text = stateOf (window);
    qmStorage::replaceFile (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void restore (juce::ResizableWindow& window)
{
    // A state string is some thirty characters; anything far larger is not one.
    juce::MemoryBlock data;
    if (! qmPlatform::readSmallFile (file(), 4096, data))
        return;
    const auto text = clampedToWorkArea (data.toString());
    if (text.isNotEmpty())
        window.restoreWindowStateFromString (text);
}
} // namespace qmWindowState
