#include "InstalledBundles.h"

#include <engine/storage/BundleFiles.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/StorageRules.h>

#include <platform/FileSystem.h>
#include <platform/PropertyList.h>

#include <algorithm>

namespace qmDelivery
{
namespace
{
    bool isBundleExtension (const juce::String& extension)
    {
        return extension == ".component" || extension == ".vst3" || extension == ".aaxplugin" || extension == ".app";
    }

    // The extension from the last ".", dot included, as juce::File::getFileExtension gives it.
    juce::String extensionOf (const juce::String& name)
    {
        const auto dot = name.lastIndexOfChar ('.');
        return dot >= 0 ? name.substring (dot) : juce::String();
    }

    // A child by plain joining: juce::File::getChildFile reads a name that begins with "~" as a
    // path in the home folder, and these names come from the disk.
    juce::File child (const juce::File& folder, const juce::String& name)
    {
        return juce::File (folder.getFullPathName() + "/" + name);
    }

    // The bundle of another vendor costs one open and read of its Info.plist, and the property
    // list is parsed further only when it names an identifier. A bundle path that is not a folder
    // (links to folders are followed) has no readable "Contents/Info.plist", so it needs no stat.
    void addBundle (const juce::File& bundle, const juce::String& name, std::vector<LocalBundle>& found)
    {
        juce::MemoryBlock plist;
        juce::String identifier;
        if (! readInfoPlist (bundle, plist) || ! qmPlatform::propertyListString (plist, "CFBundleIdentifier", identifier)
            || identifier.isEmpty())
            return;
        juce::String version, executable;
        if (! qmPlatform::propertyListString (plist, "CFBundleShortVersionString", version))
            version.clear();
        if (! qmPlatform::propertyListString (plist, "CFBundleExecutable", executable))
            executable.clear();
        found.push_back ({ name, identifier, version, executable, bundle });
    }

    void walk (const juce::File& folder, int depth, bool descendAll, bool brandFolder, const std::function<bool()>& stopped,
               std::vector<LocalBundle>& found)
    {
        if (depth > 2)
            return;

        // Hidden names included; sorted so that results do not depend on the file system's order.
        juce::StringArray names;
        if (! qmPlatform::childNames (folder, names))
            return;
        std::sort (names.begin(), names.end(), [] (const juce::String& a, const juce::String& b) { return a.compare (b) < 0; });

        for (const auto& name : names)
        {
            // Tens of thousands of other vendors' bundles may lie here: quitting does not wait for them.
            if (stopped && stopped())
                return;
            if (inventoryBackupName (name))
                continue;

            const auto path = child (folder, name);
            if (isBundleExtension (extensionOf (name)))
            {
                addBundle (path, name, found);
            }
            else if ((descendAll || (brandFolder && name == aaxBrandFolder)) && path.isDirectory()
                     && ! qmStorage::isSymbolicLink (path))
            {
                walk (path, depth + 1, descendAll, false, stopped, found);
            }
        }
    }
} // namespace

bool makerIdentifier (const juce::String& identifier)
{
    return identifier.startsWithIgnoreCase ("music.quillmark.") || identifier.startsWithIgnoreCase ("com.quillmark.");
}

bool inventoryBackupName (const juce::String& name)
{
    const auto lower = name.toLowerCase();
    return lower.contains ("rollback") || lower.contains ("backup") || lower.endsWith (".disabled");
}

juce::String notationAppVersion (const juce::String& version)
{
    if (version.isNotEmpty() && version.length() <= 6 && version.containsOnly ("0123456789"))
        return "0.1." + version;
    return version;
}

std::vector<LocalBundle> scan (const std::function<bool()>& stopped)
{
    std::vector<LocalBundle> found;
    walk (formatFolder ("AU", Domain::user), 0, false, false, stopped, found);
    walk (formatFolder ("VST3", Domain::user), 0, false, false, stopped, found);
    walk (formatFolder ("AU", Domain::system), 0, false, false, stopped, found);
    walk (formatFolder ("VST3", Domain::system), 0, false, false, stopped, found);
    walk (formatFolder ("AAX", Domain::system), 0, false, true, stopped, found);
    walk (formatFolder ("Standalone", Domain::user), 0, true, false, stopped, found);
    walk (formatFolder ("Standalone", Domain::system), 0, true, false, stopped, found);
    return found;
}
} // namespace qmDelivery
