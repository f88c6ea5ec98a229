// qm-devupdate: publishes a sealed app folder as the self-update that the stand-in services offer.
//
//   qm-devupdate app-folder output-folder update-key.pem platform
//
// Packs the app folder into output-folder/quillmarkMusic-Tonebay-<version>-<platform>.zip (bsdtar,
// the app folder at the top), signs the archive's SHA-256 (its 64 characters) with the update key,
// and writes output-folder/self-update.json: version, platform, file, size, sha256, signature, and
// the app's identifier, executable name and executable digest. The stand-in builds its signed
// feed from that file.

#include <DevSigner.h>
#include <engine/storage/BundleFiles.h>
#include <platform/Base64.h>
#include <platform/FileDigest.h>
#include <platform/ProcessRunner.h>

#include <cstdio>

namespace
{
// Returns the exit status 1, so that main can report a failure and leave in a single return
// statement. Wrong usage ends with 2 instead.
int fail (const juce::String& what)
{
    std::fprintf (stderr, "qm-devupdate: %s\n", what.toRawUTF8());
    return 1;
}

// Members are set one after another, so a name given twice would keep its last value.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto made = std::make_unique<juce::DynamicObject>();
    for (const auto& [key, value] : members)
        made->setProperty (key, value);
    // DynamicObject is reference counted: release() gives up the unique_ptr's ownership and the
    // var takes over, so the object is not deleted twice.
    return juce::var (made.release());
}
} // namespace

int main (int argc, char* argv[])
{
    // argc counts the program name too, so four arguments make 5.
    if (argc != 5)
    {
        std::fputs ("usage: qm-devupdate app-folder output-folder update-key.pem platform\n", stderr);
        return 2;
    }
    const auto here = juce::File::getCurrentWorkingDirectory();
    // getChildFile returns an absolute path as it is, so each path argument may be absolute or
    // relative to the working directory.
    const auto app = here.getChildFile (juce::CharPointer_UTF8 (argv[1]));
    const auto output = here.getChildFile (juce::CharPointer_UTF8 (argv[2]));
    const auto key = here.getChildFile (juce::CharPointer_UTF8 (argv[3]));
    const juce::String platform { juce::CharPointer_UTF8 (argv[4]) };

    // Read before the output folder is touched: a wrong app path ends here and leaves an earlier
    // result in place.
    const auto version = qmDelivery::property (app, "CFBundleShortVersionString");
    const auto identifier = qmDelivery::property (app, "CFBundleIdentifier");
    const auto executable = qmDelivery::property (app, "CFBundleExecutable");
    if (version.isEmpty() || identifier.isEmpty() || executable.isEmpty())
        return fail ("cannot read the app's Info.plist in " + app.getFullPathName());

    // Removes everything in the folder, not just earlier archives. It must contain neither the app
    // nor the key, because both are still read below.
    if (output.exists() && ! output.deleteRecursively())
        return fail ("cannot clear " + output.getFullPathName());
    if (! output.createDirectory().wasOk())
        return fail ("cannot create " + output.getFullPathName());

    // Version 1.4.0 and platform "mac" give quillmarkMusic-Tonebay-1.4.0-mac.zip. The index
    // records this bare name, not the path.
    const auto file = "quillmarkMusic-Tonebay-" + version + "-" + platform + ".zip";
    const auto archive = output.getChildFile (file);
    qmPlatform::ProcessOptions options;
    options.environment = { { "LC_ALL", "C.UTF-8" } };
    // With -C set to the parent folder, /build/My.app is stored as My.app/... without the leading
    // /build.
    const auto packed = qmPlatform::runProcess ({ "/usr/bin/bsdtar", "--format", "zip", "-cf", archive.getFullPathName(),
                                                  "-C", app.getParentDirectory().getFullPathName(), app.getFileName() },
                                                options);
    if (! packed.succeeded())
        return fail ("cannot pack " + app.getFullPathName() + ": " + juce::String (packed.output));

    const auto digest = qmPlatform::sha256OfFile (archive);
    // Taken from the app folder rather than the archive, so the app must not change between
    // packing and this line.
    const auto executableDigest = qmPlatform::sha256OfFile (app.getChildFile ("Contents/MacOS").getChildFile (executable));
    juce::MemoryBlock signature;
    // The order matters: sign runs only when both digests are there, so an empty text is never
    // signed.
    if (digest.isEmpty() || executableDigest.isEmpty()
        || ! qmDevSign::sign (key, digest.toRawUTF8(), (size_t) digest.getNumBytesAsUTF8(), signature))
        return fail ("cannot digest and sign " + archive.getFullPathName());

    const auto index = juce::JSON::toString (object ({ { "version", version },
                                                       { "platform", platform },
                                                       { "file", file },
                                                       { "size", (juce::int64) archive.getSize() },
                                                       { "sha256", digest },
                                                       { "signature", qmPlatform::encodeBase64 (signature.getData(), signature.getSize()) },
                                                       { "identifier", identifier },
                                                       { "executable", executable },
                                                       { "executable_sha256", executableDigest } }));
    const auto target = output.getChildFile ("self-update.json");
    const auto temporary = target.getSiblingFile ("self-update.json.part");
    // The index comes last and is moved into place under its final name, so a reader finds either
    // no index or a fully written one whose archive already exists.
    if (! temporary.replaceWithText (index) || temporary.getSize() == 0 || ! temporary.moveFileTo (target))
        return fail ("cannot write " + target.getFullPathName());
    return 0;
}
