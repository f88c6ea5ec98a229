#include "PackageVerification.h"

#include <engine/common/Failure.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/InstallPlaces.h>

#include <platform/BundleSeal.h>
#include <platform/FileSystem.h>
#include <platform/ProcessRunner.h>
#include <platform/ZipListing.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace qmDelivery
{
namespace
{
    constexpr juce::int64 largestTotalSize = 12884901888;  // 12 GiB unpacked: beyond any release
    constexpr juce::int64 longestLinkText = 4096;          // the system's own path limit
    constexpr int mostLinksFollowed = 40;                  // as many as the system follows in one path

    const char* const invalidArchive = "Invalid installer archive.";
    const char* const unsafeArchive = "Unsafe installer archive. Nothing was installed.";
    const char* const invalidLink = "Invalid installer link.";
    const char* const externalLink = "External installer link rejected.";
    const char* const leavingLink = "Installer link leaves its product folder.";
    const char* const throughLink = "Installer archive writes through a symbolic link.";
    const char* const cancelled = "Cancelled.";
    const char* const contentsDiffer = "Installer contents differ from the signed release.";

    using qmEngine::fail;

    // The non-empty pieces of a "/" separated path: "a//b/" gives {"a", "b"}.
    juce::StringArray piecesOf (const juce::String& path)
    {
        juce::StringArray pieces;
        pieces.addTokens (path, "/", "");
        pieces.removeEmptyStrings (false);
        return pieces;
    }

    // The path an entry name stands for on disk: "a//b/" and "a/b" are the same place.
    juce::String normalised (const juce::String& name) { return piecesOf (name).joinIntoString ("/"); }

    bool usableLinkText (const juce::String& text)
    {
        return text.isNotEmpty() && ! text.startsWithChar ('/') && ! text.containsAnyOf ("\\:");
    }

    // Reports whether a path (normalised, relative to the unpack folder) is a link, and its text.
    using LinkLookup = std::function<bool (const juce::String& path, juce::String& target)>;

    // Follows a link's target one piece at a time from the link's own folder, as the file system
    // would: a piece that is itself a link is replaced by that link's target before going on, so
    // ".." after a link climbs from where the link really leads. False when the way climbs above
    // the unpack folder, meets an unusable target or follows too many links; otherwise `where`
    // holds the pieces of the place reached.
    bool resolveLink (const juce::String& linkName, const juce::String& target, const LinkLookup& linkAt,
                      juce::StringArray& where)
    {
        where = piecesOf (linkName);
        where.remove (where.size() - 1);

        std::vector<juce::String> pending;
        for (const auto& piece : piecesOf (target))
            pending.push_back (piece);
        std::reverse (pending.begin(), pending.end());  // the next piece is at the back

        int followed = 0;
        while (! pending.empty())
        {
            const auto piece = pending.back();
            pending.pop_back();
            if (piece == ".")
                continue;
            if (piece == "..")
            {
                if (where.isEmpty())
                    return false;
                where.remove (where.size() - 1);
                continue;
            }

            where.add (piece);
            juce::String next;
            if (linkAt != nullptr && linkAt (where.joinIntoString ("/"), next))
            {
                if (++followed > mostLinksFollowed || ! usableLinkText (next))
                    return false;
                where.remove (where.size() - 1);
                auto more = piecesOf (next);
                for (int i = more.size(); --i >= 0;)
                    pending.push_back (more[i]);
            }
        }
        return true;
    }

    // Whether the place lies inside the folder (at any depth), not at the folder itself.
    bool strictlyWithin (const juce::StringArray& where, const juce::String& folder)
    {
        const auto folderPieces = piecesOf (folder);
        if (folderPieces.isEmpty() || where.size() <= folderPieces.size())
            return false;
        for (int i = 0; i < folderPieces.size(); ++i)
            if (where[i] != folderPieces[i])
                return false;
        return true;
    }

    // A link must stay inside a bundle or content folder of the release that holds it.
    bool staysInItsFolder (const Release& release, const juce::String& linkName, const juce::String& target,
                           const LinkLookup& linkAt)
    {
        juce::StringArray where;
        if (! resolveLink (linkName, target, linkAt, where))
            return false;

        auto holds = [&] (const juce::String& folder)
        {
            return linkName.startsWith (normalised (folder) + "/") && strictlyWithin (where, folder);
        };
        for (const auto& bundle : release.bundles)
            if (holds (bundle.path))
                return true;
        for (const auto& content : release.content)
            if (holds (content.path))
                return true;
        return false;
    }

    // The archive's entries, checked by every rule that needs no unpacking, and their total size.
    bool listSafeEntries (const juce::File& package, const Release& release,
                          std::vector<qmPlatform::ZipEntry>& entries, juce::int64& total, juce::String& message)
    {
        if (qmPlatform::listZip (package, largestArchiveEntries, entries) != qmPlatform::ZipListResult::listed
            || entries.empty())
            return fail (message, invalidArchive);

        std::set<juce::String> seen;                  // normalised, lower-cased names
        std::map<juce::String, juce::String> links;   // the same for accepted links, with their targets
        total = 0;

        for (const auto& entry : entries)
        {
            const auto name = normalised (entry.name);
            const auto key = name.toLowerCase();
            if (! safeRelative (entry.name) || seen.count (key) != 0 || (entry.mode & 06000) != 0 || entry.special
                || entry.size < 0 || entry.size > largestTotalSize - total)
                return fail (message, unsafeArchive);
            seen.insert (key);

            if (! entry.link)
            {
                total += entry.size;
                continue;
            }

            // A text that holds a zero byte reads shorter than the entry: no path can hold one.
            if (entry.size < 1 || entry.size > longestLinkText
                || (juce::int64) entry.linkTarget.getNumBytesAsUTF8() != entry.size)
                return fail (message, invalidLink);
            if (! usableLinkText (entry.linkTarget))
                return fail (message, externalLink);
            // The target as written, before any other link is known.
            if (! staysInItsFolder (release, name, entry.linkTarget, nullptr))
                return fail (message, leavingLink);

            links[key] = entry.linkTarget;
            total += entry.size;
        }

        for (const auto& name : seen)
        {
            auto pieces = piecesOf (name);
            for (pieces.remove (pieces.size() - 1); ! pieces.isEmpty(); pieces.remove (pieces.size() - 1))
                if (links.count (pieces.joinIntoString ("/")) != 0)
                    return fail (message, throughLink);
        }

        // Now that every link is known: where each one really leads, through the others.
        const LinkLookup archiveLinks = [&links] (const juce::String& path, juce::String& target)
        {
            const auto found = links.find (path.toLowerCase());
            if (found == links.end())
                return false;
            target = found->second;
            return true;
        };
        for (const auto& entry : entries)
            if (entry.link && ! staysInItsFolder (release, normalised (entry.name), entry.linkTarget, archiveLinks))
                return fail (message, leavingLink);

        return true;
    }

    // True when everything under the folder is an entry of the archive or a folder above one, and
    // links are found only where the archive has link entries. Links are never followed.
    bool holdsOnlyListed (const juce::File& folder, const juce::String& relative,
                          const std::set<juce::String>& listed, const std::set<juce::String>& links)
    {
        juce::StringArray names;
        if (! qmPlatform::childNames (folder, names))
            return false;
        for (const auto& name : names)
        {
            const auto path = relative.isEmpty() ? name : relative + "/" + name;
            const auto child = qmPlatform::childOf (folder, name);
            const auto kind = qmPlatform::pathKind (child);
            if (listed.count (path) == 0 || (kind == qmPlatform::PathKind::link && links.count (path) == 0))
                return false;
            if (kind == qmPlatform::PathKind::folder && ! holdsOnlyListed (child, path, listed, links))
                return false;
        }
        return true;
    }
} // namespace

//==============================================================================
bool command (juce::StringArray commandLine, juce::String& output, int limitMs)
{
    return qmPlatform::runTool (commandLine, output, limitMs);
}

bool checkArchive (const juce::File& package, const Release& release, CheckedArchive& checked, juce::String& message)
{
    checked = {};
    std::vector<qmPlatform::ZipEntry> entries;
    juce::int64 total = 0;
    if (! listSafeEntries (package, release, entries, total, message))
        return false;
    checked.file = package;
    checked.list = std::move (entries);
    checked.total = total;
    return true;
}

bool validateArchive (const juce::File& package, const Release& release, juce::String& message)
{
    CheckedArchive checked;
    return checkArchive (package, release, checked, message);
}

bool extractVerified (const juce::File& package, const Release& release, const juce::File& destination,
                      juce::String& message, const std::function<bool()>& cancel)
{
    CheckedArchive checked;
    return checkArchive (package, release, checked, message)
        && extractChecked (checked, release, destination, message, cancel);
}

bool extractChecked (const CheckedArchive& archive, const Release& release, const juce::File& destination,
                     juce::String& message, const std::function<bool()>& cancel)
{
    const auto& package = archive.package();
    const auto& entries = archive.entries();
    if (entries.empty())
        return fail (message, invalidArchive);
    if (cancel && cancel())
        return fail (message, cancelled);
    if (! destination.createDirectory().wasOk() || qmPlatform::pathKind (destination) != qmPlatform::PathKind::folder)
        return fail (message, "Could not prepare extraction.");

    juce::String output;
    if (! qmPlatform::unpackZip (package, destination, entries, output))
        return fail (message, "Could not unpack the installer safely: " + output.trim().substring (0, 500));
    if (cancel && cancel())
        return fail (message, cancelled);

    // The destination may have held something already, or been changed while it was filled.
    // Nothing may be there that the list lacks, and no link where the list has none: the walk
    // below then never passes through a link on its way to an entry.
    std::set<juce::String> listed, links;
    for (const auto& entry : entries)
    {
        const auto name = normalised (entry.name);
        if (entry.link)
            links.insert (name);
        for (auto pieces = piecesOf (name); ! pieces.isEmpty(); pieces.remove (pieces.size() - 1))
            listed.insert (pieces.joinIntoString ("/"));
    }
    if (! holdsOnlyListed (destination, {}, listed, links))
        return fail (message, unsafeArchive);

    const LinkLookup diskLinks = [&destination] (const juce::String& path, juce::String& target)
    {
        const auto file = qmPlatform::childOf (destination, path);
        if (qmPlatform::pathKind (file) != qmPlatform::PathKind::link)
            return false;
        target = qmPlatform::linkTarget (file);
        return true;
    };

    for (const auto& entry : entries)
    {
        const auto name = normalised (entry.name);
        const auto path = qmPlatform::childOf (destination, name);
        const auto info = qmPlatform::pathInfo (path);
        const auto kind = info.kind;

        if (entry.link)
        {
            if (kind != qmPlatform::PathKind::link)
                return fail (message, "Installer link was not restored.");
            if (! staysInItsFolder (release, name, qmPlatform::linkTarget (path), diskLinks))
                return fail (message, leavingLink);
        }
        else if (entry.folder)
        {
            if (kind != qmPlatform::PathKind::folder)
                return fail (message, "Installer directory is missing.");
        }
        else
        {
            if (kind != qmPlatform::PathKind::file || info.size != entry.size)
                return fail (message, "An installer file was incomplete. Nothing was installed.");
            const int bits = entry.mode & 0777;
            if (! qmPlatform::setPermissionBits (path, bits != 0 ? bits : 0644))
                return fail (message, "Could not restore file permissions.");
        }
    }
    return true;
}

bool verifyBundle (juce::File bundle, const Bundle& record, juce::String& message)
{
    if (qmPlatform::pathKind (bundle) != qmPlatform::PathKind::folder
        || property (bundle, "CFBundleIdentifier") != record.identifier
        || property (bundle, "CFBundleShortVersionString") != record.version
        || property (bundle, "CFBundleExecutable") != record.executable)
        return fail (message, contentsDiffer);

    const auto digest = fileChecksum (qmPlatform::childOf (bundle, "Contents/MacOS/" + record.executable));
    if (digest.isEmpty() || digest != record.sha256)
        return fail (message, contentsDiffer);

    juce::String output;
    if (qmPlatform::checkBundleSeal (bundle, signingTeam, output))
        return true;

    return fail (message, "Code signature verification failed for " + record.path + ": "
                              + output.trim().substring (0, 1500));
}

bool verifyContents (const juce::File& package, const Release& release, juce::String& message)
{
    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("quillmark-content-check-" + juce::Uuid().toString());

    bool verified = extractVerified (package, release, scratch, message, {});
    for (const auto& bundle : release.bundles)
        if (verified)
            verified = verifyBundle (qmPlatform::childOf (scratch, bundle.path), bundle, message);

    qmPlatform::removeTree (scratch);
    return verified;
}
} // namespace qmDelivery
