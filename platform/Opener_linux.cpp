#include "Opener.h"

#include "ProcessRunner.h"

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
} // namespace qmPlatform
