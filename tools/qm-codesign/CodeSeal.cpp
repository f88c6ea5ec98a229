/*
 * Walks a bundle folder into a sorted map of digests, link texts and folder marks, then either
 * signs that map as JSON or compares it with one signed earlier. Sealing and verifying share
 * collect(), so both see the bundle by the same rules. Sealing passes the map through
 * qmDevSign::envelope() into the seal file; verifying and describing come back through openSeal(),
 * which checks the signature before the payload's fields are used. Sealing has to be the last step
 * of a build, because a later change to a recorded item makes verification fail.
 */
#include "CodeSeal.h"

#include "DevSigner.h"

#include <engine/release/SignedEnvelope.h>
#include <engine/settings/Settings.h>
#include <engine/storage/BundleFiles.h>
#include <platform/FileDigest.h>
#include <platform/FileSystem.h>
#include <platform/Json.h>
#include <qmBuildSettings.h>

#include <climits>
#include <cstdlib>
#include <map>

namespace qmCodeSeal
{
namespace
{
    // Returns false in every case, so a caller can store the reason and leave in one statement.
    bool failWith (juce::String& error, const juce::String& text)
    {
        error = text;
        return false;
    }

    const char* const formatName = "quillmark-bundle-seal-v1";
    const char* const sealFolder = "Contents/_CodeSignature";
    const char* const sealFile = "CodeResources";
    constexpr size_t largestSeal = 64 * 1024 * 1024;

    // One item of a bundle as sealed: exactly one of the three is set.
    struct Item
    {
        // Empty for links and folders, which is why collect() has to refuse a file whose digest
        // comes back empty.
        juce::String sha256;
        juce::String link;
        bool folder = false;

        bool operator== (const Item& other) const
        {
            return sha256 == other.sha256 && link == other.link && folder == other.folder;
        }
    };

    using Items = std::map<std::string, Item>;  // by path, in byte order

    // The seal folder holds the seal file and nothing else, neither of them a link: whatever else
    // lay there would be covered by no seal.
    bool onlyTheSeal (const juce::File& sealFolderFile, juce::String& error)
    {
        if (qmPlatform::pathKind (sealFolderFile) != qmPlatform::PathKind::folder)
            return failWith (error, juce::String ("file modified: ") + sealFolder);
        juce::StringArray names;
        if (! qmPlatform::childNames (sealFolderFile, names))
            return failWith (error, juce::String ("cannot read ") + sealFolder);
        // Sorted so that the same stray item is named on each run when there are several.
        names.sort (false);
        for (const auto& name : names)
            if (name != sealFile)
                return failWith (error, juce::String ("file added: ") + sealFolder + "/" + name);
        const auto seal = sealFolderFile.getChildFile (sealFile);
        // An absent seal file passes here, so a bundle with an empty seal folder can still be
        // sealed; openSeal() is what demands the file.
        if (names.contains (sealFile) && qmPlatform::pathKind (seal) != qmPlatform::PathKind::file)
            return failWith (error, juce::String ("file modified: ") + sealPath);
        return true;
    }

    // Adds what lies below `folder` to `items`, calling itself for subfolders; `relative` is the
    // path so far and empty at the bundle's root. Listing order does not matter, since the map
    // sorts. Links are recorded by their text and not entered, so one that points to a parent
    // folder cannot cause endless recursion. After a failure `items` may be partly filled.
    bool collect (const juce::File& folder, const juce::String& relative, Items& items, juce::String& error)
    {
        juce::StringArray names;
        if (! qmPlatform::childNames (folder, names))
            return failWith (error, "cannot read " + (relative.isEmpty() ? juce::String (".") : relative));

        for (const auto& name : names)
        {
            const auto path = relative.isEmpty() ? name : relative + "/" + name;
            const auto child = folder.getChildFile (name);
            // Leaves out just the outer bundle's seal, which cannot contain its own digest. The
            // seal of a nested bundle has a longer path and is hashed like other files, so nested
            // bundles must be sealed before the outer one.
            if (path == sealFolder)
            {
                if (! onlyTheSeal (child, error))
                    return false;
                continue;
            }
            Item item;
            switch (qmPlatform::pathKind (child))
            {
                case qmPlatform::PathKind::file:
                    item.sha256 = qmPlatform::sha256OfFile (child);
                    if (item.sha256.isEmpty())
                        return failWith (error, "cannot read " + path);
                    break;
                case qmPlatform::PathKind::link:
                    item.link = qmPlatform::linkTarget (child);
                    break;
                case qmPlatform::PathKind::folder:
                    item.folder = true;
                    if (! collect (child, path, items, error))
                        return false;
                    break;
                // An item can vanish between the listing and this look; failing keeps an
                // incomplete map from being signed or compared.
                case qmPlatform::PathKind::missing:
                case qmPlatform::PathKind::other:
                    return failWith (error, "unsupported file type: " + path);
            }
            items[path.toStdString()] = item;
        }
        return true;
    }

    // The seal's payload, after its signature was checked against the build's certificate.
    bool openSeal (const juce::File& bundle, juce::var& payload, juce::String& error)
    {
        if (qmPlatform::pathKind (bundle) != qmPlatform::PathKind::folder)
            return failWith (error, "bundle format unrecognized, invalid, or unsuitable");

        juce::MemoryBlock data;
        if (! qmPlatform::readSmallFile (bundle.getChildFile (sealPath), largestSeal, data))
            return failWith (error, "code object is not signed at all");

        const auto envelope = qmPlatform::parseJson (data.getData(), data.getSize());
        // The order matters: the chain stops when open() fails, so the fields are read from a
        // payload whose signature held. The array test also lets verify() and describe() use
        // getArray() without a null check.
        if (! qmEnvelope::open (envelope, qmSettings::codesignCertificate(), qmEnvelope::Text::utf8, payload)
            || payload["format"].toString() != formatName || ! payload["identifier"].isString()
            || ! payload["team"].isString() || payload["files"].getArray() == nullptr)
            return failWith (error, "invalid signature (code or signature have been modified)");
        return true;
    }

    // Whether the link's real target (all links followed) lies inside the bundle.
    bool staysInside (const juce::File& bundle, const juce::File& link)
    {
        char bundleReal[PATH_MAX], linkReal[PATH_MAX];
        // Both paths are resolved because the bundle may itself be reached through a link. A link
        // whose target does not exist fails here and counts as leaving the bundle.
        if (::realpath (bundle.getFullPathName().toRawUTF8(), bundleReal) == nullptr
            || ::realpath (link.getFullPathName().toRawUTF8(), linkReal) == nullptr)
            return false;
        // The added slash keeps a sibling with a longer name out: for /a/X.app, the target
        // /a/X.app2/f does not match, while /a/X.app/f does. A link to the bundle's root itself
        // does not match either.
        return juce::String (juce::CharPointer_UTF8 (linkReal)).startsWith (juce::String (juce::CharPointer_UTF8 (bundleReal)) + "/");
    }
} // namespace

bool seal (const juce::File& bundle, const juce::File& privateKey, const juce::String& team, juce::String& error)
{
    if (qmPlatform::pathKind (bundle) != qmPlatform::PathKind::folder)
        return failWith (error, "not a bundle folder: " + bundle.getFullPathName());

    const auto identifier = qmDelivery::property (bundle, "CFBundleIdentifier");
    if (identifier.isEmpty())
        return failWith (error, "the bundle's Info.plist has no CFBundleIdentifier");

    // An older seal is not part of the map, so sealing an unchanged bundle again lists the same
    // items.
    Items items;
    if (! collect (bundle, {}, items, error))
        return false;

    juce::Array<juce::var> files;
    for (const auto& [path, item] : items)
    {
        // The var made from this pointer below takes over its ownership by reference count.
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("path", juce::String (juce::CharPointer_UTF8 (path.c_str())));
        if (item.folder)
            entry->setProperty ("folder", true);
        else if (item.sha256.isNotEmpty())
            entry->setProperty ("sha256", item.sha256);
        else
            entry->setProperty ("link", item.link);
        files.add (juce::var (entry));
    }

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("format", formatName);
    payload->setProperty ("identifier", identifier);
    payload->setProperty ("team", team);
    payload->setProperty ("files", files);
    const auto text = juce::JSON::toString (juce::var (payload), true);

    // Exactly these bytes are signed and carried in the envelope, so a verifier does not have to
    // reproduce the JSON formatting.
    const auto envelope = qmDevSign::envelope (privateKey, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    if (envelope.isEmpty())
        return failWith (error, "cannot sign with the key " + privateKey.getFullPathName());

    const auto target = bundle.getChildFile (sealPath);
    // Reading the file back catches a write that reported success but left different content.
    if (! target.getParentDirectory().createDirectory().wasOk() || ! target.replaceWithText (envelope + "\n", false, false, "\n")
        || target.loadFileAsString() != envelope + "\n")
        return failWith (error, "cannot write " + target.getFullPathName());
    return true;
}

bool verify (const juce::File& bundle, bool strict, juce::String& error)
{
    juce::var payload;
    if (! openSeal (bundle, payload, error))
        return false;

    // Checked before the files, so a changed identifier gets this message and not "file modified".
    if (payload["identifier"].toString() != qmDelivery::property (bundle, "CFBundleIdentifier"))
        return failWith (error, "the sealed identifier does not match the bundle's Info.plist");

    Items sealed;
    for (const auto& entry : *payload["files"].getArray())
    {
        // Properties an entry lacks read as an empty string or false, which gives the same Item
        // that collect() builds for that kind.
        Item item;
        item.sha256 = entry["sha256"].toString();
        item.link = entry["link"].toString();
        item.folder = (bool) entry["folder"];
        sealed[entry["path"].toString().toStdString()] = item;
    }

    Items present;
    if (! collect (bundle, {}, present, error))
        return false;

    // Stops at the first difference, and losses come before additions: if Contents/a was renamed
    // to Contents/b, the report is that Contents/a is missing.
    for (const auto& [path, item] : sealed)
    {
        const auto found = present.find (path);
        if (found == present.end())
            return failWith (error, "file missing: " + juce::String (juce::CharPointer_UTF8 (path.c_str())));
        if (! (found->second == item))
            return failWith (error, "file modified: " + juce::String (juce::CharPointer_UTF8 (path.c_str())));
    }
    for (const auto& [path, item] : present)
    {
        const auto name = juce::String (juce::CharPointer_UTF8 (path.c_str()));
        if (sealed.count (path) == 0)
            return failWith (error, "file added: " + name);
        // The link's text already matches the seal at this point, but a matching text can still
        // lead outside.
        if (strict && item.link.isNotEmpty() && ! staysInside (bundle, bundle.getChildFile (name)))
            return failWith (error, "invalid destination for symbolic link in bundle: " + name);
    }
    return true;
}

bool describe (const juce::File& bundle, juce::String& details, juce::String& error)
{
    juce::var payload;
    if (! openSeal (bundle, payload, error))
        return false;

    juce::StringArray lines;
    // Taken from the bundle as it is now, whereas the identifier and team below come from the
    // signed payload.
    lines.add ("Executable=" + bundle.getChildFile ("Contents/MacOS")
                                    .getChildFile (qmDelivery::property (bundle, "CFBundleExecutable"))
                                    .getFullPathName());
    lines.add ("Identifier=" + payload["identifier"].toString());
    lines.add ("Format=bundle");
    // Counts folders and links too: a folder holding one file and one link makes 3.
    lines.add ("Sealed Resources files=" + juce::String (payload["files"].getArray()->size()));
    lines.add ("TeamIdentifier=" + payload["team"].toString());
    details = lines.joinIntoString ("\n") + "\n";
    return true;
}

// Builds the path without looking for the file; a missing key shows up when seal() tries to sign.
juce::File devKey()
{
    return juce::File (qmBuild::devKeyFolder).getChildFile ("codesign-key.pem");
}
} // namespace qmCodeSeal
