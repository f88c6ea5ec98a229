#include "Opener.h"

#include "FileSystem.h"
#include "ProcessRunner.h"
#include "PropertyList.h"

#include <thread>

namespace qmPlatform
{
bool openInDefaultApp (const juce::URL& address)
{
    const auto text = address.toString (true);
    if (! (text.startsWith ("https://") || text.startsWith ("mailto:")))
        return false;

    const juce::File opener ("/usr/bin/xdg-open");
    if (! opener.existsAsFile())
        return false;

    // The desktop's opener may wait for the browser; nobody waits for it here.
    std::thread ([command = juce::StringArray { opener.getFullPathName(), text }]
    {
        ProcessOptions options;
        options.timeoutMs = 60000;
        runProcess (command, options);
    }).detach();
    return true;
}

bool openApplication (const juce::File& bundle)
{
    // An Info.plist is a few kilobytes; the cap keeps a hostile one from exhausting memory.
    constexpr size_t infoPlistLimit = 1024 * 1024;
    juce::MemoryBlock data;
    juce::String name;
    if (! readSmallFile (bundle.getChildFile ("Contents/Info.plist"), infoPlistLimit, data)
        || ! propertyListString (data, "CFBundleExecutable", name)
        || name.isEmpty() || name == "." || name == ".." || name.containsChar ('/'))
        return false;

    const auto executable = bundle.getChildFile ("Contents/MacOS").getChildFile (name);
    int bits = 0;
    if (pathKind (executable) != PathKind::file || ! permissionBits (executable, bits) || (bits & 0111) == 0)
        return false;

    LaunchedProcess process;
    return process.start ({ executable.getFullPathName() });
}
} // namespace qmPlatform
