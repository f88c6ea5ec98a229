/*
 * Runs downloadPackage against HTTP answers scripted in memory and against local test services
 * reached through the real transport. The tests follow a download through its tries, resumes,
 * cancels and refusals, then compare the lines and message it gave, the requests it sent and the
 * files left in the cache folder. The file also replaces fsync for the whole process, so that one
 * test can see which files were synced. Within a test the cache folder and the recorded requests
 * carry over from one download to the next, so several loops clear them or count from a starting
 * value.
 */
#include <support/DevServices.h>
#include <support/FakeTransport.h>
#include <support/FixedVolumeSpace.h>
#include <support/TempHome.h>

#include <engine/package/PackageDownload.h>
#include <engine/release/ReleaseManifest.h>
#include <engine/services/DeliveryService.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/DownloadCache.h>

#include <openssl/evp.h>

#include <csignal>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
// Every file this test process syncs to the disk, by path (the toolkit's stream flush syncs).
std::mutex syncedLock;
juce::StringArray syncedPaths;
} // namespace

// Defined in the test program, this takes the place of the C library's fsync for dynamically
// linked callers. It notes the path behind the descriptor and then passes the call on, so syncing
// still happens. It may be called from any thread, hence the lock around the list.
extern "C" int fsync (int fd)
{
    char path[4096];
    const auto link = "/proc/self/fd/" + std::to_string (fd);
    // readlink writes no terminating zero, so the path is taken by its returned length; a failure
    // gives -1 and records nothing.
    const auto n = ::readlink (link.c_str(), path, sizeof (path) - 1);
    if (n > 0)
    {
        const std::lock_guard<std::mutex> held (syncedLock);
        syncedPaths.add (juce::String::fromUTF8 (path, (int) n));
    }
    // RTLD_NEXT looks past this definition to the library's own; a plain lookup by name could find
    // this function again and recurse. The static is set once, also when threads race.
    static const auto real = reinterpret_cast<int (*) (int)> (::dlsym (RTLD_NEXT, "fsync"));
    return real != nullptr ? real (fd) : -1;
}

namespace
{
const char* const downloadPath = "/wp-json/quillmark-delivery/v1/download";

// Gives the digest as 64 lower-case hex digits, the form the manifest rules accept. Group size 0
// keeps toHexString from putting blanks between the bytes.
juce::String sha256Of (const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest (bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return juce::String::toHexString (digest, (int) length, 0);
}

juce::var body (const juce::String& sku)
{
    auto made = std::make_unique<juce::DynamicObject>();
    made->setProperty ("product", sku);
    // The var takes over the object by reference count, so the unique_ptr must let go of it.
    return juce::var (made.release());
}

// Downloads through a scripted transport: a package of `size` bytes of "x".
class PackageDownload : public TempHome
{
protected:
    // The digest is worked out over `size` letters x, the bytes a complete scripted answer
    // delivers, so a whole download passes verification and a short or altered one does not.
    qmDelivery::Release release (juce::int64 size) const
    {
        qmDelivery::Release r;
        r.sku = "music-test-synth";
        r.name = "Test Synth";
        r.version = "1.2.3";
        r.downloadUrl = "https://127.0.0.1:1/wp-json/quillmark-delivery/v1/download?product=music-test-synth&version=1.2.3";
        r.sha256 = sha256Of (std::string ((size_t) size, 'x'));
        r.size = size;
        return r;
    }

    bool download (const qmDelivery::Release& r, std::function<bool()> cancel = {})
    {
        lines.clear();
        message = {};
        return qmDelivery::downloadPackage (r, "token-1", message, [this] (juce::String line) { lines.add (line); }, cancel);
    }

    // What the cache folder holds besides folders: the package, or leftovers of a download.
    juce::StringArray cached (const qmDelivery::Release& r) const
    {
        juce::StringArray names;
        for (const auto& f : qmDelivery::cacheFolder (r).findChildFiles (juce::File::findFiles, false))
            names.add (f.getFileName());
        return names;
    }

    FakeTransport transport;
    qmPlatform::ScopedHttpTransport scoped { transport };
    juce::StringArray lines;
    juce::String message;
    const juce::String dash { juce::CharPointer_UTF8 (" \xe2\x80\x94 ") };
};

FakeTransport::Answer unreachable()
{
    FakeTransport::Answer a;
    a.connects = false;
    return a;
}

// With breaksOff the connection fails after `size` bytes have been delivered, which is how a test
// sets the offset a resume must start from.
FakeTransport::Answer generated (int status, juce::int64 size, bool breaksOff = false)
{
    FakeTransport::Answer a;
    a.status = status;
    a.generatedSize = size;
    a.breaksOff = breaksOff;
    return a;
}

// The same answer naming the package by its entity tag, the quoted digest.
FakeTransport::Answer tagged (FakeTransport::Answer a, const qmDelivery::Release& r)
{
    a.headers.set ("ETag", "\"" + r.sha256 + "\"");
    return a;
}
} // namespace

TEST_F (PackageDownload, ResumesWithARangeValidOnlyForThePackageAndReportsEvery4MiB)
{
    // Progress lines come at multiples of 4 MiB: 4 of 10 MiB gives 40% before the break at 6 MiB,
    // and 8 of 10 MiB gives 80% after the resume. The next mark, 12 MiB, lies beyond the end, so
    // there is no 100% line.
    const juce::int64 size = 10 * 1024 * 1024;
    const juce::int64 dropped = 6 * 1024 * 1024;
    const auto r = release (size);

    transport.answer (tagged (generated (200, dropped, true), r));
    auto rest = generated (206, size - dropped);
    // Byte positions count from 0: the 6291456 bytes already held are 0 to 6291455, so the rest
    // starts at 6291456 and ends at 10485760 - 1.
    rest.headers.set ("Content-Range", "bytes 6291456-10485759/10485760");
    transport.answer (rest);

    ASSERT_TRUE (download (r)) << message;
    EXPECT_EQ (lines, juce::StringArray ("Downloading Test Synth...", "Downloading Test Synth" + dash + "40%",
                                          "Resuming Test Synth...", "Downloading Test Synth" + dash + "80%"));
    EXPECT_EQ (cached (r), juce::StringArray ("package.zip"));
    EXPECT_EQ (qmDelivery::fileChecksum (qmDelivery::cacheFolder (r).getChildFile ("package.zip")), r.sha256);

    ASSERT_EQ (transport.requests.size(), 2u);
    const juce::String capability = qmDelivery::capabilityHeader();
    const juce::String encoding = "Accept-Encoding: identity", bearer = "Authorization: Bearer token-1";
    EXPECT_EQ (transport.requests[0].headers, juce::StringArray (capability, encoding, bearer));
    // If-Range carries the entity tag of the first answer, the digest in quotes, so a server whose
    // package has changed sends the whole of it instead of a tail that does not fit.
    EXPECT_EQ (transport.requests[1].headers,
               juce::StringArray (capability, encoding, bearer, "Range: bytes=6291456-", "If-Range: \"" + r.sha256 + "\""));
    EXPECT_EQ (transport.requests[0].url, r.downloadUrl);
    EXPECT_EQ (transport.requests[0].method, "GET");
    EXPECT_EQ (transport.requests[0].connectTimeoutMs, 20000);

    // An intact cached package is used as it is: no request, no line.
    ASSERT_TRUE (download (r));
    EXPECT_EQ (lines, juce::StringArray());
    EXPECT_EQ (transport.requests.size(), 2u);
}

TEST_F (PackageDownload, ResumesOnlyAfterBytesOfAnAnswerThatNamedThePackage)
{
    const juce::int64 size = 600000;
    const auto r = release (size);
    auto otherTag = generated (200, 1000, true);
    // The W/ prefix marks a weak tag, which HTTP does not allow in If-Range: it does not promise
    // identical bytes, even with the right digest inside.
    otherTag.headers.set ("ETag", "W/\"" + r.sha256 + "\"");
    const struct { const char* name; FakeTransport::Answer first; } cases[] = {
        { "no entity tag", generated (200, 1000, true) },
        { "a weak entity tag", otherTag },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        qmDelivery::cacheFolder (r).deleteRecursively();
        transport.requests.clear();
        transport.answer (c.first);
        // The second answer is the whole package, so the 1000 bytes from the first must be
        // dropped; kept in front, they would make the file 601000 bytes long.
        transport.answer (generated (200, size));

        ASSERT_TRUE (download (r)) << message;
        ASSERT_EQ (transport.requests.size(), 2u);
        EXPECT_EQ (transport.requests[1].headers, transport.requests[0].headers);  // no range asked for
    }
}

TEST_F (PackageDownload, NeverSyncsThePackageItChecksInFull)
{
    // Read in full for its digest before use and deleted once installed: syncing it to the disk
    // would only make every installation wait.
    const juce::int64 size = 600000;
    const auto r = release (size);
    auto resumed = generated (206, size - 1000);
    resumed.headers.set ("Content-Range", "bytes 1000-599999/600000");
    const struct { const char* name; FakeTransport::Answer first, second; } cases[] = {
        { "resumed", tagged (generated (200, 1000, true), r), resumed },
        { "started over", generated (200, 1000, true), generated (200, size) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        qmDelivery::cacheFolder (r).deleteRecursively();
        {
            // The block releases the lock before the download: fsync above takes the same
            // non-recursive mutex, so holding it here would hang on a sync.
            const std::lock_guard<std::mutex> held (syncedLock);
            syncedPaths.clear();
        }
        transport.answer (c.first);
        transport.answer (c.second);
        ASSERT_TRUE (download (r)) << message;
        EXPECT_EQ (cached (r), juce::StringArray ("package.zip"));
        const std::lock_guard<std::mutex> held (syncedLock);
        EXPECT_EQ (syncedPaths, juce::StringArray());
    }
}

TEST_F (PackageDownload, RemovesTheTemporaryFilesOfDownloadsThatWereKilled)
{
    const juce::int64 size = 600000;
    const auto r = release (size);
    const auto folder = qmDelivery::cacheFolder (r);

    // Two names of the kind a download's temporary file gets, the second as when the first was taken.
    juce::File leftover;
    {
        // Supplies a name in the form juce::TemporaryFile makes for this target. The block ends
        // its life before the file is written, because its destructor deletes the file of that
        // name.
        const juce::TemporaryFile temporary (folder.getChildFile ("package.zip"));
        leftover = temporary.getFile();
    }
    writeFile (leftover, juce::String::repeatedString ("x", 1000));
    writeFile (folder.getChildFile ("package_temp1a2b3c_2.zip"), "x");
    // Not ours: other names, and a link of our kind of name, whose target stays.
    writeFile (folder.getChildFile ("notes.txt"), "keep");
    // Close to a temporary name but without the hexadecimal digits after _temp, so it must stay.
    writeFile (folder.getChildFile ("package_temp.zip"), "keep");
    writeFile (home.getChildFile ("target.zip"), "keep");
    writeLink (folder.getChildFile ("package_tempabcdef.zip"), home.getChildFile ("target.zip").getFullPathName());

    transport.answer (generated (200, size));
    ASSERT_TRUE (download (r)) << message;
    auto names = cached (r);
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ("notes.txt", "package.zip", "package_temp.zip", "package_tempabcdef.zip"));
    EXPECT_EQ (home.getChildFile ("target.zip").loadFileAsString(), "keep");

    // Also when the cached package is reused.
    writeFile (leftover, "x");
    ASSERT_TRUE (download (r)) << message;
    EXPECT_FALSE (leftover.exists());
    // Still the one request from before: the second download reused package.zip and cleaned up all
    // the same.
    EXPECT_EQ (transport.requests.size(), 1u);
}

TEST_F (PackageDownload, FailsWithoutLeavingAPartialFile)
{
    const juce::int64 size = 600000;
    // After 1000 bytes the rest begins at byte 1000, so a range from 1001 would leave a gap of one
    // byte.
    const auto wrongRange = [size]
    {
        auto a = generated (206, size - 1000);
        a.headers.set ("Content-Range", "bytes 1001-599999/600000");
        return a;
    };
    // The request count shows what is tried again: no connection, a broken transfer, 503 and 408
    // lead to another try, up to four in all, while 404, an unrequested 206, an oversized body and
    // a wrong range end the download at once. In these rows the scripted answers are used up
    // exactly, so none is left over for the next case.
    const struct { const char* name; std::vector<FakeTransport::Answer> answers; const char* message; int requests; } cases[] = {
        { "partial answer to a request without a range", { generated (206, size) },
          "The installer download did not complete. Nothing was installed.", 1 },
        { "not found", { generated (404, 10) }, "The installer download did not complete. Nothing was installed.", 1 },
        { "four server faults", { generated (503, 10), generated (503, 10), generated (408, 10), generated (429, 10) },
          "Installer download verification failed. Nothing was installed.", 4 },
        { "no connection, then too short", { unreachable(), generated (200, 100, true), generated (503, 1), generated (503, 1) },
          "Installer download verification failed. Nothing was installed.", 4 },
        { "one byte more than signed", { generated (200, size + 1) }, "Installer download size or storage error.", 1 },
        { "resumed at another byte", { tagged (generated (200, 1000, true), release (size)), wrongRange() },
          "Installer download returned an invalid range.", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        transport.requests.clear();
        for (const auto& a : c.answers)
            transport.answer (a);

        EXPECT_FALSE (download (release (size)));
        EXPECT_EQ (message, c.message);
        EXPECT_EQ ((int) transport.requests.size(), c.requests);
        EXPECT_EQ (cached (release (size)), juce::StringArray());
    }

    // A cached package of the right size but another digest is fetched again.
    const auto r = release (size);
    // Size alone would let this file pass, so a new request shows that the digest of a cached
    // package is checked too.
    writeFile (qmDelivery::cacheFolder (r).getChildFile ("package.zip"), juce::String::repeatedString ("y", (int) size));
    transport.requests.clear();
    transport.answer (generated (200, size));
    EXPECT_TRUE (download (r));
    EXPECT_EQ (transport.requests.size(), 1u);
    EXPECT_EQ (qmDelivery::fileChecksum (qmDelivery::cacheFolder (r).getChildFile ("package.zip")), r.sha256);
}

TEST_F (PackageDownload, StopsAtTheCancelPredicateAndBeforeRequestsWithoutSpace)
{
    const juce::int64 size = 2 * 1024 * 1024;
    const auto r = release (size);

    int asked = 0;
    transport.answer (generated (200, size));
    // The predicate turns true at its fourth call. By then two blocks of 262144 bytes, 524288 of
    // the 2097152, have been read, and reading stops there.
    EXPECT_FALSE (download (r, [&asked] { return ++asked > 3; }));
    EXPECT_EQ (message, "Cancelled. Completed products are preserved.");
    EXPECT_EQ (transport.bytesRead->load(), 2 * 262144);
    EXPECT_EQ (cached (r), juce::StringArray());

    // True from the first call: neither a line nor a request comes out, so the count stays at the
    // one made above.
    EXPECT_FALSE (download (r, [] { return true; }));
    EXPECT_EQ (message, "Cancelled. Completed products are preserved.");
    EXPECT_EQ (lines, juce::StringArray());
    EXPECT_EQ (transport.requests.size(), 1u);

    // The free-space rule comes before any request.
    FixedVolumeSpace volume;
    // 8589934591 is 8 GiB less one byte, so the volume is one byte short of the package plus 8
    // GiB.
    volume.set (size + 8589934591);
    EXPECT_FALSE (download (r));
    EXPECT_EQ (message, "Not enough free space to install safely. Keep at least 8 GB free in addition to download and "
                        "staging space. Existing products are preserved.");
    EXPECT_EQ (transport.requests.size(), 1u);
}

//==============================================================================
// The stand-in services' fault switches, through the real transport.
class PackageDownloadFromServices : public TempHome
{
protected:
    // Starts the services and points the process at them before the first request, then fetches
    // and parses a signed manifest, so harrow describes a package the services can deliver. A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        TempHome::SetUp();
        ASSERT_TRUE (services.start());
        services.useForThisProcess();
        juce::String error;
        const auto answer = qmDelivery::request ("release", body ("music-harrow-keys"), DevServices::staffToken, error);
        ASSERT_TRUE (qmDelivery::parse (answer["manifest"], "music-harrow-keys", harrow, error)) << error;
    }

    // The lines that name a try, without the percentages.
    juce::StringArray tryLines() const
    {
        juce::StringArray named;
        // Percentage lines contain an em dash and are left out, since their number depends on the
        // package size and not on the tries.
        for (const auto& line : lines)
            if (! line.containsChar (0x2014))
                named.add (line);
        return named;
    }

    bool download (const qmDelivery::Release& r, std::function<bool()> cancel = {})
    {
        lines.clear();
        message = {};
        return qmDelivery::downloadPackage (r, DevServices::staffToken, message,
                                            [this] (juce::String line) { lines.add (line); }, cancel);
    }

    DevServices services;
    qmDelivery::Release harrow;
    juce::StringArray lines;
    juce::String message;
};

TEST_F (PackageDownloadFromServices, ResumeRestartOrFailAsTheServiceAnswers)
{
    const juce::String downloading = "Downloading Harrow Keys...", resuming = "Resuming Harrow Keys...";
    const char* const pageWith200 = "html {\"status\": 200}";
    // The faults of a row apply to its download requests in order; when they run out, the service
    // answers normally. So a single drop breaks the first request and lets the second deliver the
    // rest, and three error pages are followed by a fourth, good answer. A try gives one line and
    // one request, and later tries say Resuming even when they start again from the first byte.
    const struct { const char* name; juce::StringArray faults; bool ok; const char* message; juce::StringArray tries; }
    cases[] = {
        { "clean", {}, true, "", { downloading } },
        { "dropped, then resumed", { "drop" }, true, "", { downloading, resuming } },
        { "dropped, then the whole package again", { "drop", "ignore-range" }, true, "", { downloading, resuming } },
        { "dropped, then another package", { "drop", "changed-etag" }, true, "", { downloading, resuming } },
        { "dropped, then a wrong range", { "drop", "wrong-range" }, false, "Installer download returned an invalid range.",
          { downloading, resuming } },
        { "an error page with status 200, then the package", { pageWith200 }, true, "", { downloading, resuming } },
        { "an error page with status 200 three times, then the package", { pageWith200, pageWith200, pageWith200 }, true, "",
          { downloading, resuming, resuming, resuming } },
        { "longer than signed", { "oversized" }, false, "Installer download size or storage error.", { downloading } },
        { "redirected", { "redirect" }, false, "The installer download did not complete. Nothing was installed.", { downloading } },
        { "unavailable four times", { "status", "status", "status", "status" }, false,
          "Installer download verification failed. Nothing was installed.", { downloading, resuming, resuming, resuming } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A package left by the case before would be reused without a request.
        qmDelivery::cacheFolder (harrow).deleteRecursively();
        // The services' record also holds the request made in SetUp and those of earlier cases, so
        // the case counts the difference.
        const int before = services.requests().size();
        // A fault is its kind, optionally followed by its parameters.
        for (const auto& fault : c.faults)
            ASSERT_TRUE (services.fault (downloadPath, fault.upToFirstOccurrenceOf (" ", false, false),
                                         fault.containsChar (' ') ? juce::JSON::parse (fault.fromFirstOccurrenceOf (" ", false, false))
                                                                  : juce::JSON::parse ("{\"after\": 1000000}")));

        EXPECT_EQ (download (harrow), c.ok);
        EXPECT_EQ (message, c.message);
        EXPECT_EQ (tryLines(), c.tries);
        const auto package = qmDelivery::cacheFolder (harrow).getChildFile ("package.zip");
        EXPECT_EQ (package.existsAsFile(), c.ok);
        EXPECT_EQ (qmDelivery::cacheFolder (harrow).getNumberOfChildFiles (juce::File::findFiles), c.ok ? 1 : 0);
        EXPECT_EQ (qmDelivery::fileChecksum (package), c.ok ? harrow.sha256 : juce::String());
        EXPECT_EQ (services.requests().size() - before, c.tries.size());
        // Clears faults that were not used, which would otherwise hit the next case.
        ASSERT_TRUE (services.resetFaults());
    }

    // Every resumed request asked for the rest of this very package.
    int resumed = 0;
    for (const auto& request : services.requests())
    {
        const auto range = DevServices::headerLines (request, { "Range", "If-Range" });
        if (! range.isEmpty())
        {
            ++resumed;
            // The drop cut the answer after 1000000 bytes, positions 0 to 999999, so the rest
            // begins at 1000000.
            EXPECT_EQ (range, juce::StringArray ("If-Range: \"" + harrow.sha256 + "\"", "Range: bytes=1000000-"));
        }
        EXPECT_EQ (DevServices::headerLines (request, { "Authorization" }),
                   juce::StringArray (juce::String ("Authorization: Bearer ") + DevServices::staffToken));
    }
    // One for each of the four cases that begin with a drop. The error pages and the unavailable
    // service left no package bytes to build on, so their later tries asked for no range.
    EXPECT_EQ (resumed, 4);
}

TEST_F (PackageDownloadFromServices, EndAtACancelOrAWrongDigestWithNoFileLeft)
{
    // 4096 bytes at a time with a 20 ms delay keep the transfer going long enough for the
    // predicate to be asked a twenty-first time before the package is complete.
    ASSERT_TRUE (services.fault (downloadPath, "trickle", juce::JSON::parse ("{\"chunk\": 4096, \"delay_ms\": 20}")));
    int reads = 0;
    EXPECT_FALSE (download (harrow, [&reads] { return ++reads > 20; }));
    EXPECT_EQ (message, "Cancelled. Completed products are preserved.");
    EXPECT_EQ (qmDelivery::cacheFolder (harrow).getNumberOfChildFiles (juce::File::findFiles), 0);

    auto other = harrow;
    other.sha256 = juce::String::repeatedString ("0", 64);
    EXPECT_FALSE (download (other));
    EXPECT_EQ (message, "Installer download verification failed. Nothing was installed.");
    EXPECT_EQ (qmDelivery::cacheFolder (harrow).getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST_F (PackageDownloadFromServices, ReportsAWriteThatTheDiskRefuses)
{
    // Files of this process may grow to 100 kB: the package does not fit.
    std::signal (SIGXFSZ, SIG_IGN);
    // SIGXFSZ would by default end the process; ignored, the write past the limit fails with an
    // error the download can report. Both limits are lowered, and an unprivileged process cannot
    // raise the hard one again, so the cap stays until the process ends.
    const rlimit limit { 100000, 100000 };
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limit), 0);

    EXPECT_FALSE (download (harrow));
    EXPECT_EQ (message, "Installer download size or storage error.");
    EXPECT_EQ (qmDelivery::cacheFolder (harrow).getNumberOfChildFiles (juce::File::findFiles), 0);
}
