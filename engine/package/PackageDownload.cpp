#include "PackageDownload.h"

#include <engine/common/Failure.h>
#include <engine/install/InstallSteps.h>
#include <engine/services/DeliveryService.h>
#include <engine/storage/DownloadCache.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/StorageRules.h>

#include <platform/FileDigest.h>
#include <platform/FileSystem.h>
#include <platform/HttpTransport.h>

namespace qmDelivery
{
namespace
{
    constexpr int tries = 4;
    constexpr int connectTimeoutMs = 20000;
    constexpr int readSize = 262144;      // one read of the body, and the largest write
    // A progress line whenever the byte count enters the first 256 KiB of a 4 MiB step.
    constexpr juce::int64 progressMask = 0x3C0000;

    const char* const cancelled = installationCancelled;

    using qmEngine::fail;

    // A write to the package that failed: the volume was full, or another storage error.
    // Asked before any other call can change the answer.
    bool storageFailure (juce::String& message)
    {
        return fail (message, qmPlatform::lastFailureFoundTheVolumeFull()
                                  ? "The disk is full. Free some space and try again. Nothing was replaced."
                                  : "Installer download size or storage error.");
    }

    // The answer statuses that say "try again": a time-out, too many requests, a server fault.
    bool retryable (int status) { return status == 408 || status == 429 || status >= 500; }

    // The entity tag of this very package: its digest, quoted.
    juce::String packageTag (const Release& release) { return "\"" + release.sha256 + "\""; }

    qmPlatform::HttpRequest packageRequest (const Release& release, const juce::String& token, juce::int64 written,
                                           const std::function<bool()>& cancel)
    {
        qmPlatform::HttpRequest request;
        request.url = release.downloadUrl;
        request.headers = { capabilityHeader(), "Accept-Encoding: identity", "Authorization: Bearer " + token };
        if (written > 0)
        {
            // The package digest serves as entity tag: the range holds only for the same package.
            request.headers.add ("Range: bytes=" + juce::String (written) + "-");
            request.headers.add ("If-Range: " + packageTag (release));
        }
        request.connectTimeoutMs = connectTimeoutMs;
        request.cancel = cancel;
        return request;
    }

} // namespace

bool downloadPackage (const Release& release, const juce::String& token, juce::String& message,
                      const std::function<void (juce::String)>& progress, const std::function<bool()>& cancel)
{
    const auto report = [&progress] (const juce::String& line) { if (progress) progress (line); };
    const auto cancelRequested = [&cancel] { return cancel && cancel(); };

    const auto folder = cacheFolder (release);
    if (! qmStorage::unlinked (folder) || ! folder.createDirectory().wasOk()
        || qmPlatform::pathKind (folder) != qmPlatform::PathKind::folder)
        return fail (message, "Could not prepare installer cache.");
    const auto package = folder.getChildFile (packageFileName);
    // A download that was killed leaves its temporary file behind; the next one removes it.
    qmStorage::removeTemporarySiblings (package);

    if (cachedPackageIntact (release))
        return true;

    if (! qmStorage::headroom (folder, release.size, message))
        return false;

    // Deleted on every way out unless it has replaced the package.
    juce::TemporaryFile temporary (package);
    juce::HeapBlock<char> buffer ((size_t) readSize);
    juce::int64 written = 0;
    // The digest of the bytes kept in the temporary file, taken beside the download as they are
    // written, so that the finished package need not be read again.
    qmPlatform::BackgroundSha256 digest;

    for (int attempt = 0; attempt < tries; ++attempt)
    {
        if (cancelRequested())
            return fail (message, cancelled);
        report ((attempt == 0 ? "Downloading " : "Resuming ") + release.name + "...");

        const auto response = qmPlatform::httpTransport().open (packageRequest (release, token, written, cancel));
        if (response == nullptr || retryable (response->status()))
            continue;

        if (written > 0 && response->status() == 206)
        {
            const auto expected = "bytes " + juce::String (written) + "-" + juce::String (release.size - 1) + "/"
                                + juce::String (release.size);
            if (response->header ("Content-Range") != expected)
                return fail (message, "Installer download returned an invalid range.");
        }
        else if (response->status() == 200)
        {
            written = 0;  // the whole package follows
            digest.restart();
        }
        else
        {
            return fail (message, "The installer download did not complete. Nothing was installed.");
        }

        // Unbuffered: each read goes to the file as it is, and nothing is left to flush. The
        // toolkit's flush (and its truncate, which flushes) also syncs the file to the disk: a
        // temporary package, checked in full before use and deleted seconds later, is never synced
        // (a truncate is left only for a file longer than what was counted, which never happens).
        // A download that starts over starts from a new file.
        if (written == 0 && ! temporary.getFile().deleteFile())
            return fail (message, "Could not save the installer.");
        juce::FileOutputStream out (temporary.getFile(), 0);
        if (! out.openedOk() || ! out.setPosition (written)
            || (temporary.getFile().getSize() > written && ! out.truncate().wasOk()))
            return fail (message, "Could not save the installer.");

        juce::String lastProgress;
        for (;;)
        {
            if (response->exhausted())
                break;
            if (cancelRequested())
                return fail (message, cancelled);

            const int count = response->read (buffer.get(), readSize);
            if (count <= 0)
            {
                // The transport also ends a transfer when the cancel predicate turns true.
                if (cancelRequested())
                    return fail (message, cancelled);
                break;
            }

            written += count;
            if (written > release.size)
                return fail (message, "Installer download size or storage error.");
            const auto position = out.getPosition();
            if (! out.write (buffer.get(), (size_t) count))
            {
                // A write cut short reports no error of its own: the rest, written once more, says why.
                const auto done = out.getPosition() - position;
                if (done > 0 && done < count)
                    out.write (buffer.get() + done, (size_t) (count - done));
                return storageFailure (message);
            }
            digest.add (buffer.get(), (size_t) count);
            if ((written & progressMask) == 0)
            {
                // Several short reads can land in one window: each line is sent once.
                const auto line = "Downloading " + release.name + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 "))
                                + juce::String (written * 100 / release.size) + "%";
                if (line != lastProgress)
                    report (line);
                lastProgress = line;
            }
            installStep ("downloading");
        }

        if (out.getStatus().failed())
            return storageFailure (message);
        if (written == release.size)
            break;
        // Bytes of an answer that did not name this package (an error page sent with status 200)
        // are no start to resume from.
        if (response->header ("ETag") != packageTag (release))
        {
            written = 0;
            digest.restart();
        }
    }

    // The digest is of the bytes handed to the file: a write cut short by a full disk is not
    // always reported as an error, but the file's size tells.
    if (written != release.size || temporary.getFile().getSize() != release.size || digest.digest() != release.sha256
        || ! temporary.overwriteTargetFileWithTemporary())
        return fail (message, "Installer download verification failed. Nothing was installed.");

    installStep ("downloaded");
    return true;
}
} // namespace qmDelivery
