#include "VantryLibraryScan.h"

#include "VantryCatalog.h"

#include <engine/release/ReleaseManifest.h>
#include <engine/status/InstalledBundles.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/InstallPlaces.h>

#include <platform/FileSystem.h>
#include <platform/FileTree.h>
#include <platform/PropertyList.h>

#include <algorithm>
#include <set>
#include <utility>

namespace qmVantry
{
namespace
{
    struct PluginFolder
    {
        juce::File folder;
        const char* format;
        const char* pattern;
    };

    // A child by plain joining: juce::File::getChildFile reads a name that begins with "~" as a
    // path in the home folder, and these names come from the disk.
    juce::File child (const juce::File& folder, const juce::String& name)
    {
        return juce::File (folder.getFullPathName() + "/" + name);
    }

    bool sameTag (const juce::XmlElement& element, const char* tag)
    {
        return element.getTagName().equalsIgnoreCase (tag);
    }

    // The next sibling that is an element; text between elements is not one.
    const juce::XmlElement* nextElement (const juce::XmlElement& element)
    {
        auto* next = element.getNextElement();
        while (next != nullptr && next->isTextElement())
            next = next->getNextElement();
        return next;
    }

    const juce::XmlElement* firstDict (const juce::XmlElement& root)
    {
        for (auto* element : root.getChildIterator())
            if (sameTag (*element, "dict"))
                return element;
        return nullptr;
    }

    const juce::XmlElement* keyElement (const juce::XmlElement& dict, const juce::String& key)
    {
        for (auto* element : dict.getChildIterator())
            if (sameTag (*element, "key") && element->getAllSubText() == key)
                return element;
        return nullptr;
    }

    juce::String valueIn (const juce::XmlElement& dict, const juce::String& key)
    {
        if (const auto* found = keyElement (dict, key))
            if (const auto* value = nextElement (*found))
                return value->getAllSubText();
        return {};
    }

    // A four-character code as 8 lower-case hexadecimal digits; empty when a character is not
    // printable ASCII.
    juce::String codeHex (const juce::String& code)
    {
        juce::uint32 number = 0;
        for (auto c : code)
        {
            if (c < 32 || c > 126)
                return {};
            number = (number << 8) | (juce::uint32) c;
        }
        return juce::String::toHexString ((int) number).paddedLeft ('0', 8);
    }

    // The XML property list of a bundle, through the platform's one reader (bounded in size and
    // nesting, nothing it names ever opened); any other vendor's damaged list reads as none.
    std::unique_ptr<juce::XmlElement> readPropertyList (const juce::File& bundle)
    {
        juce::MemoryBlock data;
        if (! qmDelivery::readInfoPlist (bundle, data))
            return nullptr;
        return qmPlatform::propertyListTree (data, qmPlatform::PropertyListForms::xmlOnly);
    }

    juce::StringArray presetExtensions (const juce::String& format)
    {
        if (format == "AAX") return { "tfx" };
        if (format == "AU") return { "aupreset" };
        if (format == "VST3") return { "vstpreset", "fxp" };
        return {};
    }

    // The bundles of one folder: direct children that are folders (links followed) and match the
    // pattern ignoring case, sorted by full path ignoring case.
    juce::Array<juce::File> bundlesIn (const PluginFolder& place)
    {
        juce::StringArray names;
        juce::Array<juce::File> bundles;
        if (! qmPlatform::childNames (place.folder, names))
            return bundles;
        for (const auto& name : names)
        {
            const auto bundle = child (place.folder, name);
            if (name.matchesWildcard (place.pattern, true) && bundle.isDirectory())
                bundles.add (bundle);
        }
        std::sort (bundles.begin(), bundles.end(), [] (const juce::File& a, const juce::File& b)
        {
            const auto order = a.getFullPathName().compareIgnoreCase (b.getFullPathName());
            return order != 0 ? order < 0 : a.getFullPathName() < b.getFullPathName();
        });
        return bundles;
    }

    bool verify (const juce::File& bundle, const juce::XmlElement& plist, const juce::var& entry, const juce::String& format,
                 const std::function<bool()>& cancelled)
    {
        if (! hasCatalogHash (entry, format))
            return false;
        // The executable's name comes from the bundle: one file name inside "Contents/MacOS", never
        // a path that leads elsewhere.
        const auto executableName = propertyValue (plist, "CFBundleExecutable");
        if (! qmDelivery::safeLeaf (executableName))
            return false;
        // Empty for anything but a regular file, so FIFOs and devices are never read. An executable
        // unchanged since the page or the catalog last hashed it is not read again.
        const auto digest = qmDelivery::statusDigests().sha256 (child (bundle.getChildFile ("Contents/MacOS"), executableName), cancelled);
        return digest.isNotEmpty() && matchesCatalogHash (entry, format, digest);
    }

    void addBuiltInPresets (Entry& entry, const juce::var& catalogEntry)
    {
        auto list = catalogEntry["presets"];
        if (entry.format == "AU" && catalogEntry["au_presets"].isArray())
            list = catalogEntry["au_presets"];
        if (const auto* names = list.getArray())
            for (const auto& name : *names)
                entry.presets.add (name.toString() + builtInSuffix());
    }

    void addPresetFiles (Entry& entry, const std::function<bool()>& cancelled)
    {
        const auto extensions = presetExtensions (entry.format);
        const auto resources = entry.bundle.getChildFile ("Contents/Resources");
        const auto settings = qmDelivery::home().getChildFile ("Documents/Pro Tools/Plug-In Settings");
        // Inside the bundle, links are followed only where they stay in it: another vendor's bundle
        // may hold a link to anywhere, up to the root of the file system.
        const struct
        {
            juce::File place;
            bool recursive;
            juce::File within;
        } places[] = {
            { qmDelivery::safeLeaf (entry.name) ? child (settings, entry.name) : juce::File(), true, {} },
            { resources, false, entry.bundle },
            { resources.getChildFile ("Presets"), true, entry.bundle },
            { resources.getChildFile ("presets"), true, entry.bundle },
        };
        for (const auto& [place, recursive, within] : places)
        {
            qmPlatform::forEachFile (place, recursive, [&] (const juce::File& file)
            {
                const auto extension = file.getFileExtension().fromFirstOccurrenceOf (".", false, false);
                bool counts = false;
                for (const auto& wanted : extensions)
                    counts = counts || extension.equalsIgnoreCase (wanted);
                if (counts)
                    entry.presets.addIfNotAlreadyThere (file.getFileNameWithoutExtension() + presetFileSuffix());
            }, cancelled, within);
        }
    }
} // namespace

juce::String builtInSuffix() { return juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  Built-in")); }
juce::String presetFileSuffix() { return juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  Preset file")); }

juce::String propertyValue (const juce::XmlElement& propertyList, const juce::String& key)
{
    if (const auto* dict = firstDict (propertyList))
        return valueIn (*dict, key);
    return {};
}

juce::String auIdentifier (const juce::XmlElement& propertyList)
{
    const auto* dict = firstDict (propertyList);
    const auto* key = dict != nullptr ? keyElement (*dict, "AudioComponents") : nullptr;
    const auto* components = key != nullptr ? nextElement (*key) : nullptr;
    if (components == nullptr || ! sameTag (*components, "array"))
        return {};

    for (auto* component : components->getChildIterator())
    {
        if (! sameTag (*component, "dict"))
            continue;
        const auto type = valueIn (*component, "type");
        const auto subtype = valueIn (*component, "subtype");
        const auto manufacturer = valueIn (*component, "manufacturer");
        if (type != "aumu" || subtype.length() != 4 || manufacturer.length() != 4)
            continue;
        const auto codes = juce::StringArray { codeHex (type), codeHex (subtype), codeHex (manufacturer) };
        if (! codes.contains ({}))
            return "au:" + codes.joinIntoString (":");
    }
    return {};
}

juce::Array<Entry> scanLibrary (bool withPresetFiles)
{
    return scanLibrary (withPresetFiles, presetCatalog());
}

juce::Array<Entry> scanLibrary (bool withPresetFiles, const juce::var& catalog, const std::function<bool()>& cancelled)
{
    // The installer puts AAX plug-ins into the "quillmark" folder of the system AAX folder; plug-ins
    // found there come first, and one also reachable directly in the AAX folder (through a link)
    // is listed once.
    const PluginFolder places[] = {
        { qmDelivery::rootFor ("AAX"), "AAX", "*.aaxplugin" },
        { qmDelivery::formatFolder ("AAX", qmDelivery::Domain::system), "AAX", "*.aaxplugin" },
        { qmDelivery::formatFolder ("AU", qmDelivery::Domain::system), "AU", "*.component" },
        { qmDelivery::formatFolder ("VST3", qmDelivery::Domain::system), "VST3", "*.vst3" },
        { qmDelivery::formatFolder ("AU", qmDelivery::Domain::user), "AU", "*.component" },
        { qmDelivery::formatFolder ("VST3", qmDelivery::Domain::user), "VST3", "*.vst3" },
    };

    juce::Array<Entry> result;
    std::set<std::pair<juce::int64, juce::uint64>> aaxSeen;
    for (const auto& place : places)
    {
        const juce::String format (place.format);
        for (const auto& bundle : bundlesIn (place))
        {
            if (cancelled && cancelled())
                return result;
            if (format == "AAX")
            {
                juce::int64 device = 0;
                juce::uint64 inode = 0;
                if (qmPlatform::followedIdentity (bundle, device, inode) && ! aaxSeen.insert ({ device, inode }).second)
                    continue;
            }

            const auto plist = readPropertyList (bundle);
            if (plist == nullptr || ! qmDelivery::makerIdentifier (propertyValue (*plist, "CFBundleIdentifier")))
                continue;

            Entry entry;
            entry.name = bundle.getFileNameWithoutExtension();
            entry.version = propertyValue (*plist, "CFBundleShortVersionString");
            entry.format = format;
            entry.auIdentifier = format == "AU" ? auIdentifier (*plist) : juce::String();
            entry.bundle = bundle;

            const auto catalogEntry = catalog.isObject() && entry.name.isNotEmpty()
                                          ? catalog.getProperty (juce::Identifier (entry.name), {})
                                          : juce::var();
            entry.verified = verify (bundle, *plist, catalogEntry, format, cancelled);
            if (entry.verified)
                addBuiltInPresets (entry, catalogEntry);
            if (withPresetFiles)
                addPresetFiles (entry, cancelled);
            result.add (std::move (entry));
        }
    }
    return result;
}
} // namespace qmVantry
