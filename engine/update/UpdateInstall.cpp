#include "UpdateInstall.h"

#include <engine/common/Failure.h>
#include <engine/install/InstallSteps.h>
#include <engine/install/InterruptedInstallation.h>
#include <engine/install/StagedSwap.h>
#include <engine/package/PackageDownload.h>
#include <engine/package/PackageVerification.h>
#include <engine/release/VersionText.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/DownloadCache.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/RollbackIndex.h>
#include <engine/storage/StorageRules.h>

#include <platform/Base64.h>
#include <platform/FileSystem.h>
#include <platform/SignatureCheck.h>

#include <vector>

namespace qmUpdater
{
namespace
{
    using qmEngine::fail;

    // Made private before anything is downloaded into it: the archive is the next program to run.
    bool privateFolder (const juce::File& folder)
    {
        return qmStorage::unlinked (folder) && folder.createDirectory().wasOk()
            && qmPlatform::pathKind (folder) == qmPlatform::PathKind::folder
            && qmPlatform::setPermissionBits (folder, 0700);
    }

    bool signedByUpdateKey (const juce::String& digest, const juce::MemoryBlock& signature)
    {
        juce::MemoryBlock certificate;
        return digest.length() == 64 && qmPlatform::decodeBase64Strict (updateCertificate(), certificate)
            && qmPlatform::verifyRsaSha256 (certificate, digest.toRawUTF8(), (size_t) digest.getNumBytesAsUTF8(), signature);
    }

    // The downloaded archive goes, and the version's folder with it once nothing else lies there.
    void discardDownload (const juce::File& cache)
    {
        qmStorage::discardDownloads (cache);
        if (qmStorage::unlinked (cache) && qmDelivery::isEmptyFolder (cache))
            cache.deleteFile();
    }
} // namespace

qmDelivery::Release releaseOf (const Offer& offer)
{
    qmDelivery::Release release;
    release.sku = "tonebay";
    release.name = "Tonebay";
    release.version = offer.item.version;
    release.downloadUrl = offer.url;
    release.sha256 = offer.sha256;
    release.size = offer.size;
    release.bundles.add (offer.bundle);
    return release;
}

void finishInterruptedUpdate (const juce::File& installedApp)
{
    const auto root = qmDelivery::backupsRoot ("tonebay");
    const auto recordFile = root.getChildFile (qmDelivery::installationRecordName);
    if (! qmDelivery::installationUnderWay ("tonebay"))
        return;

    juce::var record;
    qmStorage::readJsonFile (recordFile, record);
    const auto version = record["version"].toString();
    juce::String ignored;
    if (! qmDelivery::finishInterruptedInstallation ("tonebay", ignored))
        return;

    // The app folder is whole whatever step the update was killed at (it is exchanged in one
    // step), and there is no repair of the app for the record to call for: it goes, or it would
    // stay once the feed offers nothing newer.
    if (qmPlatform::pathKind (recordFile) == qmPlatform::PathKind::file && recordFile.deleteFile()
        && qmDelivery::isEmptyFolder (root))
        root.deleteFile();

    // Killed after the swap: the update is done, and its download is of no more use.
    if (qmUpdates::version (version) && qmDelivery::property (installedApp, "CFBundleShortVersionString") == version)
        discardDownload (qmDelivery::installerCache().getChildFile ("tonebay").getChildFile (version));
}

AppUpdate::AppUpdate (const Offer& offered, const juce::File& installedApp)
    : offer (offered), installed (installedApp), release (releaseOf (offered)),
      staging (qmDelivery::cacheFolder (release).getChildFile ("stage-" + juce::Uuid().toString()))
{
    cleanup = std::make_unique<qmDelivery::Cleanup> (release, staging,
                                                     qmDelivery::backupsRoot (release.sku).getChildFile (juce::Uuid().toString()),
                                                     nothingParked, qmDelivery::installationUnderWay (release.sku));
}

AppUpdate::~AppUpdate() = default;

bool AppUpdate::prepare (const std::function<void()>& extracting, const std::function<bool()>& cancel, juce::String& message)
{
    const auto cache = qmDelivery::cacheFolder (release);
    if (! privateFolder (cache.getParentDirectory()))
        return fail (message, "Could not prepare installer cache.");

    // No session token: the archive is public, and a token is never sent to the site host.
    if (! qmDelivery::downloadPackage (release, {}, message, {}, cancel))
        return false;

    // The digest alone came over the same channel as the archive; only the signature, made with a
    // key that channel never holds, says the archive is the maker's.
    const auto package = cache.getChildFile (qmDelivery::packageFileName);
    const auto digest = qmDelivery::fileChecksum (package);
    if (digest != offer.sha256 || ! signedByUpdateKey (digest, offer.signature))
    {
        package.deleteFile();
        return fail (message, "The update's signature is not valid. Tonebay was not changed.");
    }
    qmDelivery::installStep ("signature-verified");

    if (extracting)
        extracting();
    qmDelivery::CheckedArchive archive;
    if (! qmDelivery::checkArchive (package, release, archive, message))
        return false;
    if (! qmStorage::headroom (cache, 2 * archive.unpackedSize(), message))
        return false;
    if (! qmDelivery::extractChecked (archive, release, staging, message, cancel))
        return false;
    qmDelivery::installStep ("unpacked");

    return qmDelivery::verifyBundle (staging.getChildFile (appFolderName), offer.bundle, message);
}

bool AppUpdate::replace (juce::String& message)
{
    if (! cleanup->stage (staging.getChildFile (appFolderName), installed, qmDelivery::Cleanup::Source::movable))
        return fail (message, "Tonebay could not be copied beside " + installed.getFullPathName() + ". Nothing was replaced.");
    qmDelivery::installStep ("staged");

    if (! cleanup->swap())
    {
        cleanup->rollBack ("Tonebay could not be replaced. The installed app is unchanged.", message);
        return false;
    }
    qmDelivery::installStep ("swapped");

    juce::String failure;
    if (! qmDelivery::verifyBundle (installed, offer.bundle, failure))
    {
        cleanup->rollBack (failure, message);
        return false;
    }
    qmDelivery::installStep ("verified");
    cleanup->commit();

    std::vector<qmStorage::Rollback> replaced;
    for (const auto& change : cleanup->changes())
        if (change.existed && change.moved)
            replaced.push_back ({ change.target, change.backup });
    qmStorage::retainRollback (qmDelivery::backupsRoot (release.sku), replaced);
    qmDelivery::installStep ("retained");
    cleanup->finish();
    discardDownload (qmDelivery::cacheFolder (release));
    return true;
}
} // namespace qmUpdater
