#include "InstalledBundles.h"

#include <engine/storage/BundleFiles.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/StorageRules.h>

#include <algorithm>

namespace qmDelivery
{
namespace
{
    bool isBundleExtension (const juce::String& extension)
    {
        return extension == ".component" || extension == ".vst3" || extension == ".aaxplugin" || extension == ".app";
    }

    // The direct sub-folders, hidden ones and links to folders included, sorted by name so that
    // results do not depend on the file system's order.
    juce::Array<juce::File> subFolders (const juce::File& folder)
    {
        auto children = folder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::yes);
        std::sort (children.begin(), children.end(),
                   [] (const juce::File& a, const juce::File& b) { return a.getFileName().compare (b.getFileName()) < 0; });
        return children;
    }

    void walk (const juce::File& folder, int depth, bool descendAll, bool brandFolder, std::vector<LocalBundle>& found)
    {
        if (depth > 2)
            return;

        for (const auto& child : subFolders (folder))
        {
            const auto name = child.getFileName();
            if (inventoryBackupName (name))
                continue;

            if (isBundleExtension (child.getFileExtension()))
            {
                const auto identifier = property (child, "CFBundleIdentifier");
                if (identifier.isNotEmpty())
                    found.push_back ({ name, identifier, property (child, "CFBundleShortVersionString"),
                                       property (child, "CFBundleExecutable"), child });
            }
            else if (descendAll && ! qmStorage::isSymbolicLink (child))
            {
                walk (child, depth + 1, true, false, found);
            }
            else if (brandFolder && ! qmStorage::isSymbolicLink (child) && name == aaxBrandFolder)
            {
                walk (child, depth + 1, false, false, found);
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

std::vector<LocalBundle> scan()
{
    std::vector<LocalBundle> found;
    walk (formatFolder ("AU", Domain::user), 0, false, false, found);
    walk (formatFolder ("VST3", Domain::user), 0, false, false, found);
    walk (formatFolder ("AU", Domain::system), 0, false, false, found);
    walk (formatFolder ("VST3", Domain::system), 0, false, false, found);
    walk (formatFolder ("AAX", Domain::system), 0, false, true, found);
    walk (formatFolder ("Standalone", Domain::user), 0, true, false, found);
    walk (formatFolder ("Standalone", Domain::system), 0, true, false, found);
    return found;
}
} // namespace qmDelivery
