#include "WindowState.h"

#include <engine/storage/StorageRules.h>

#include <platform/FileSystem.h>

namespace qmWindowState
{
juce::String clampedToWorkArea (const Saved& state)
{
    auto x = state.x, y = state.y, width = state.width, height = state.height;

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
    return juce::String (state.fullScreen ? "fs " : "") + juce::String (x) + " " + juce::String (y) + " "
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
    // A folder in the file's place would refuse every save (anything else is replaced): it is
    // set aside, as the engine's damaged files are, and a new file is started.
    if (qmPlatform::pathKind (target) == qmPlatform::PathKind::folder && ! qmStorage::setAside (target))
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
    Saved state;
    if (! read (static_cast<const char*> (data.getData()), data.getSize(), state))
        return;
    const auto text = clampedToWorkArea (state);
    if (text.isNotEmpty())
        window.restoreWindowStateFromString (text);
}
} // namespace qmWindowState
