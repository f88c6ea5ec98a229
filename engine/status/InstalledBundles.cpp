#include "InstalledBundles.h"

#include <engine/storage/BundleFiles.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/StorageRules.h>

#include <platform/FileSystem.h>
#include <platform/PropertyList.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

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

    // The string values of the three keys, from one parse of the list. The version and the
    // executable are taken only when there is an identifier: without one, the bundle is nobody's.
    struct BundleKeys
    {
        juce::String identifier, version, executable;
    };

    BundleKeys keysOf (const juce::MemoryBlock& plist)
    {
        std::vector<qmPlatform::PropertyListKey> keys { "CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleExecutable" };
        BundleKeys found;
        if (qmPlatform::propertyListStrings (plist, keys) && keys[0].value.isNotEmpty())
            found = { std::move (keys[0].value), std::move (keys[1].value), std::move (keys[2].value) };
        return found;
    }

    // A folder with a bundle's extension, in scan order; its Info.plist is read later.
    struct Candidate
    {
        juce::File bundle;
        juce::String name;
    };

    // One open and read of the Info.plist per bundle. A bundle path that is not a folder (links to
    // folders are followed) has no readable "Contents/Info.plist", so it needs no stat of its own.
    std::optional<LocalBundle> readBundle (const Candidate& candidate)
    {
        juce::MemoryBlock plist;
        if (! readInfoPlist (candidate.bundle, plist))
            return std::nullopt;
        auto keys = keysOf (plist);
        if (keys.identifier.isEmpty())
            return std::nullopt;
        return LocalBundle { candidate.name, std::move (keys.identifier), std::move (keys.version), std::move (keys.executable),
                             candidate.bundle };
    }

    // The walk of one root: what lies where, without reading any Info.plist.
    void walk (const juce::File& folder, int depth, bool descendAll, bool brandFolder, const std::function<bool()>& stopped,
               std::vector<Candidate>& found)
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
                found.push_back ({ path, name });
            }
            else if ((descendAll || (brandFolder && name == aaxBrandFolder)) && path.isDirectory()
                     && ! qmStorage::isSymbolicLink (path))
            {
                walk (path, depth + 1, descendAll, false, stopped, found);
            }
        }
    }

    // Reads the candidates' Info.plists on up to four threads (the calling one included) when
    // there are many: a folder may hold thousands of other vendors' bundles, each an open, a
    // read and a parse. The result keeps the candidates' order.
    std::vector<LocalBundle> readAll (const std::vector<Candidate>& candidates, const std::function<bool()>& stopped)
    {
        std::vector<std::optional<LocalBundle>> read (candidates.size());
        std::atomic<size_t> next { 0 };
        const auto work = [&]
        {
            for (size_t i; (i = next++) < candidates.size();)
            {
                if (stopped && stopped())
                    return;
                read[i] = readBundle (candidates[i]);
            }
        };

        constexpr size_t perThread = 128;
        const auto helpers = std::min<size_t> ({ 3, (size_t) std::max (1u, std::thread::hardware_concurrency()) - 1,
                                                 candidates.size() / perThread });
        std::vector<std::thread> threads;
        for (size_t t = 0; t < helpers; ++t)
        {
            try
            {
                threads.emplace_back (work);
            }
            catch (const std::system_error&)
            {
                break;  // the threads started, and this one, read the rest
            }
        }
        work();
        for (auto& thread : threads)
            thread.join();

        std::vector<LocalBundle> found;
        for (auto& bundle : read)
            if (bundle.has_value())
                found.push_back (std::move (*bundle));
        return found;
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
    std::vector<Candidate> candidates;
    walk (formatFolder ("AU", Domain::user), 0, false, false, stopped, candidates);
    walk (formatFolder ("VST3", Domain::user), 0, false, false, stopped, candidates);
    walk (formatFolder ("AU", Domain::system), 0, false, false, stopped, candidates);
    walk (formatFolder ("VST3", Domain::system), 0, false, false, stopped, candidates);
    walk (formatFolder ("AAX", Domain::system), 0, false, true, stopped, candidates);
    walk (formatFolder ("Standalone", Domain::user), 0, true, false, stopped, candidates);
    walk (formatFolder ("Standalone", Domain::system), 0, true, false, stopped, candidates);
    if (stopped && stopped())
        return {};
    return readAll (candidates, stopped);
}
} // namespace qmDelivery
