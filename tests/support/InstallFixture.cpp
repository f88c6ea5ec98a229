/*
 * Makes test releases and puts them where an installer would look. Building writes each version's
 * bundles and content into its own folder, packs them and returns a release with the package's
 * checksum and size. The other helpers find those files again from the same work folder and the
 * release's version, so building comes first: one copies the package into the download cache, one
 * copies the unpacked files to their installed places. The manifest is derived from the release
 * alone.
 */
#include "InstallFixture.h"

#include "BundleFixture.h"
#include "SignedManifest.h"
#include "TempHome.h"
#include "ZipFixture.h"

#include <engine/install/InstallDestinations.h>
#include <engine/release/ReleaseManifest.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/DownloadCache.h>
#include <engine/storage/InstallPlaces.h>

#include <platform/FileSystem.h>
#include <platform/TreeCopy.h>

namespace qmTestInstall
{
namespace
{
    void copyInto (const juce::File& source, const juce::File& destination)
    {
        ASSERT_TRUE (destination.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (qmPlatform::copyTree (source, destination)) << destination.getFullPathName();
    }
} // namespace

qmDelivery::Release build (const juce::File& work, const Product& product, const juce::String& version)
{
    const auto folder = work.getChildFile (version);
    qmDelivery::Release release;
    release.sku = product.sku;
    release.name = product.name;
    release.version = version;
    release.downloadUrl = qmTestManifest::downloadUrl (product.sku, version);
    release.team = qmDelivery::signingTeam;

    std::vector<qmTestZip::Entry> entries;
    for (int i = 0; i < product.paths.size(); ++i)
    {
        auto record = qmTestBundle::record (product.paths[i]);
        // Paths beyond the end of the identifier list keep the default identifier.
        if (i < product.identifiers.size())
            record.identifier = product.identifiers[i];
        record.version = version;
        const auto bundle = folder.getChildFile (record.path);
        // Version and path go into the bytes, so executables differ between versions and between
        // bundles: "binary 1.0.0 AU/Test Synth.component" for one of them.
        auto bytes = "binary " + version + " " + record.path;
        // Padding only lengthens: a size below the text's own length leaves the text whole.
        if (product.executableSize > 0)
            bytes = bytes.paddedRight ('x', product.executableSize);
        record.sha256 = qmTestBundle::make (bundle, record, bytes);
        // Sealing comes before packing, so that the entries are taken from the sealed bundle.
        qmTestBundle::seal (bundle);
        for (auto& entry : qmTestBundle::packed (bundle, record.path))
            entries.push_back (entry);
        release.bundles.add (record);
    }

    if (product.withContent)
    {
        for (const auto& name : product.contentFiles)
        {
            const auto path = "Content/Sounds/" + name;
            const auto body = "sound " + name + " " + version;
            // Each file goes both to disk, for placeInstalled(), and into the package, with the
            // same bytes.
            writeFile (folder.getChildFile (path), body);
            entries.push_back (qmTestZip::file (path, body.toStdString()));
        }
        release.content.add ({ "Content/Sounds", "Quillmark/" + product.name });
    }

    const auto package = folder.getChildFile ("package.zip");
    // A fatal assertion needs a function returning void, so a failed write is noted here and the
    // release is still returned.
    EXPECT_TRUE (qmTestZip::write (package, entries));
    // Checksum and size are read back from the finished package, so they describe the bytes on
    // disk.
    release.sha256 = qmDelivery::fileChecksum (package);
    release.size = package.getSize();
    return release;
}

juce::File packageOf (const juce::File& work, const qmDelivery::Release& release)
{
    return work.getChildFile (release.version).getChildFile ("package.zip");
}

void cache (const juce::File& work, const qmDelivery::Release& release)
{
    const auto cached = qmDelivery::cacheFolder (release).getChildFile ("package.zip");
    ASSERT_TRUE (cached.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (packageOf (work, release).copyFileTo (cached));
}

void placeInstalled (const juce::File& work, const qmDelivery::Release& release)
{
    const auto folder = work.getChildFile (release.version);
    // The source is the unpacked folder that build() left beside the package; nothing is extracted
    // here.
    for (const auto& bundle : release.bundles)
        copyInto (folder.getChildFile (bundle.path), destinationOf (bundle));
    for (const auto& content : release.content)
        copyInto (folder.getChildFile (content.path), qmDelivery::support().getChildFile (content.destination));
}

juce::File destinationOf (const qmDelivery::Bundle& bundle)
{
    // Only the file name is taken from the path, "AU/Test Synth.component" giving "Test
    // Synth.component"; the root follows from the record's format, not from the path's first
    // folder.
    return qmDelivery::managedBundleDestination (bundle.identifier, qmPlatform::childOf (qmDelivery::rootFor (bundle.format),
                                                                                        bundle.path.fromLastOccurrenceOf ("/", false, false)));
}

juce::String installedDigest (const juce::File& bundleFolder, const qmDelivery::Bundle& record)
{
    // build() writes the version into the executable, so this digest tells which version is in
    // place.
    return qmDelivery::fileChecksum (bundleFolder.getChildFile ("Contents/MacOS/" + record.executable));
}

juce::StringArray pendingLeftovers (const juce::File& home, const juce::File& systemRoot)
{
    juce::StringArray found;
    // Links are not followed, so the search stays inside the two trees. If one tree lay within the
    // other, its matches would be listed twice.
    for (const auto& top : { home, systemRoot })
        for (const auto& f : top.findChildFiles (juce::File::findFilesAndDirectories, true, "*.quillmark-pending-*",
                                                 juce::File::FollowSymlinks::no))
            found.add (f.getFullPathName());
    return found;
}

juce::var manifestOf (const qmDelivery::Release& release)
{
    juce::Array<juce::var> bundles;
    for (const auto& b : release.bundles)
    {
        // The unique_ptr holds the object until the juce::var takes over; from then on it is
        // reference counted.
        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty ("format", b.format);
        entry->setProperty ("path", b.path);
        entry->setProperty ("identifier", b.identifier);
        entry->setProperty ("version", b.version);
        entry->setProperty ("executable", b.executable);
        entry->setProperty ("sha256", b.sha256);
        bundles.add (juce::var (entry.release()));
    }
    juce::Array<juce::var> content;
    for (const auto& c : release.content)
    {
        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty ("path", c.path);
        entry->setProperty ("destination", c.destination);
        content.add (juce::var (entry.release()));
    }

    // Starts from a complete valid manifest and overwrites what the release decides; the other
    // fields keep the values of that template.
    auto manifest = qmTestManifest::valid (release.sku, 1);
    // Points into the manifest, so the changes below show in the returned value.
    auto* m = manifest.getDynamicObject();
    m->setProperty ("name", release.name);
    m->setProperty ("version", release.version);
    m->setProperty ("download_url", qmTestManifest::downloadUrl (release.sku, release.version));
    m->setProperty ("sha256", release.sha256);
    m->setProperty ("size", release.size);
    m->setProperty ("bundles", bundles);
    m->setProperty ("content", content);
    // build() does not set these fields; a test that wants them fills them into the release first.
    if (release.installerKind.isNotEmpty())
    {
        m->setProperty ("installer_kind", release.installerKind);
        m->setProperty ("helper_sha256", release.helperSha256);
        m->setProperty ("factory_manifest_sha256", release.factoryManifestSha256);
    }
    return manifest;
}
} // namespace qmTestInstall
