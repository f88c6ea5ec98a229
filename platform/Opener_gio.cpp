/*
 * Opens web and mail addresses through GIO and starts app bundles by running their executable
 * directly. The free functions ask opener() at each call, which returns the replacement in place
 * or else the one static system opener.
 */
#include "Opener.h"

#include "FileSystem.h"
#include "ProcessRunner.h"
#include "PropertyList.h"

#include <gio/gio.h>


namespace qmPlatform
{
namespace
{
class SystemOpener final : public Opener
{
public:
    bool openAddress (const juce::String& address) override
    {
        if (! (address.startsWith ("https://") || address.startsWith ("mailto:")))
            return false;

        // GIO starts the handler its desktop entry names with the address as one argument.
        GError* error = nullptr;
        const bool opened = g_app_info_launch_default_for_uri (address.toRawUTF8(), nullptr, &error) != FALSE;
        if (error != nullptr)
            g_error_free (error);
        return opened;
    }

    bool openApplication (const juce::File& bundle) override
    {
        juce::MemoryBlock info;
        juce::String name;
        // The name must be a single path component; "../x" would lead out of Contents/MacOS.
        if (! bundle.getChildFile ("Contents/Info.plist").loadFileAsData (info)
            || ! propertyListString (info, "CFBundleExecutable", name)
            || name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("/\\"))
            return false;

        const auto executable = childOf (bundle.getChildFile ("Contents/MacOS"), name);
        if (! executable.existsAsFile())
            return false;

        // This object goes away on return; its destructor leaves the app running and has a thread
        // collect the exit status.
        LaunchedProcess process;
        return process.start ({ executable.getFullPathName() });
    }
};

} // namespace

Opener& systemOpener()
{
    static SystemOpener system;
    return system;
}

Opener& opener()
{
    auto* current = ScopedReplacement<Opener>::current();
    return current != nullptr ? *current : systemOpener();
}

bool openAddress (const juce::String& address)
{
    return opener().openAddress (address);
}

bool openApplication (const juce::File& bundle)
{
    return opener().openApplication (bundle);
}
} // namespace qmPlatform
