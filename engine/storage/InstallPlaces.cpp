/*
 * Composes the engine's paths from the home folder or the system root. The functions build on one
 * another: formatFolder() gives the shared folder, rootFor() picks the domain and adds the maker's
 * folder, and the app lookups start from rootFor(). Only installedApp() looks for anything on
 * disk, and no folder is created here.
 */
#include "InstallPlaces.h"

#include <engine/settings/Settings.h>

namespace qmDelivery
{
juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File formatFolder (const juce::String& format, Domain domain)
{
    // One relative text serves both domains: "Applications" becomes a child of the home folder, or
    // "/Applications" handed to systemPath().
    const auto under = [domain] (const char* relative)
    {
        return domain == Domain::user ? home().getChildFile (relative) : qmSettings::systemPath (juce::String ("/") + relative);
    };
    if (format == "AU") return under ("Library/Audio/Plug-Ins/Components");
    if (format == "VST3") return under ("Library/Audio/Plug-Ins/VST3");
    if (format == "Standalone") return under ("Applications");
    // AAX in the user domain falls through to the empty file object.
    if (format == "AAX" && domain == Domain::system) return under ("Library/Application Support/Avid/Audio/Plug-Ins");
    return {};
}

juce::File rootFor (const juce::String& format)
{
    if (format == "AU" || format == "VST3") return formatFolder (format, Domain::user);
    if (format == "AAX") return formatFolder (format, Domain::system).getChildFile (aaxBrandFolder);
    if (format == "Standalone") return formatFolder (format, Domain::user).getChildFile (applicationsBrandFolder);
    return {};
}

juce::File support()
{
    return home().getChildFile ("Library/Application Support");
}

juce::File installedApp (const juce::String& name)
{
    const auto bundle = name + ".app";
    // The order decides which copy wins when several folders hold an app of the same name. An app
    // bundle is a folder, hence isDirectory().
    for (const auto& folder : { rootFor ("Standalone"), formatFolder ("Standalone", Domain::user),
                                formatFolder ("Standalone", Domain::system) })
        if (folder.getChildFile (bundle).isDirectory())
            return folder.getChildFile (bundle);
    return {};
}

juce::File dawLibrary()
{
    return home().getChildFile ("Music/quillmark/Tessaloom/Zuvavuve");
}

juce::File dawApp()
{
    return rootFor ("Standalone").getChildFile ("qmStudio.app");
}

juce::File installerCache()
{
    return support().getChildFile ("quillmark/InstallerCache");
}

// Nothing is checked here: getChildFile() resolves ".." and takes an absolute path as it stands,
// so both texts must be valid before the call.
juce::File releaseCache (const juce::String& sku, const juce::String& version)
{
    return installerCache().getChildFile (sku).getChildFile (version);
}

juce::File backupsRoot (const juce::String& sku)
{
    return support().getChildFile ("quillmark/InstallBackups").getChildFile (sku);
}

juce::File lockFolder()
{
    // Per user, so that another user's installation neither blocks nor is blocked by this one.
    return home().getChildFile ("Library/Caches/quillmark");
}
} // namespace qmDelivery
