#include "WindowState.h"

#include <engine/storage/StorageRules.h>

#include <platform/FileSystem.h>

namespace qmWindowState
{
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
    const auto text = data.toString();
    if (text.isNotEmpty())
        window.restoreWindowStateFromString (text);
}
} // namespace qmWindowState
