// Fuzzes the package check: the bytes are a ZIP archive, checked against a release with one
// bundle and one content folder. The outcome must be all or nothing: true leaves the message
// alone, false gives one of the archive messages.

#include <engine/package/PackageVerification.h>
#include <engine/release/ReleaseManifest.h>

#include <cstddef>
#include <cstdint>

namespace
{
const juce::StringArray knownMessages {
    "Invalid installer archive.",
    "Unsafe installer archive. Nothing was installed.",
    "Invalid installer link.",
    "Could not verify installer link.",
    "External installer link rejected.",
    "Installer link leaves its product folder.",
    "Installer archive writes through a symbolic link.",
};

const qmDelivery::Release& fuzzRelease()
{
    static const qmDelivery::Release release = []
    {
        qmDelivery::Release r;
        qmDelivery::Bundle bundle;
        bundle.format = "AU";
        bundle.path = "AU/Fuzz.component";
        r.bundles.add (bundle);
        r.content.add ({ "Content/Sounds", "Quillmark/Fuzz" });
        return r;
    }();
    return release;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The check reads archives from files; one file per fuzzing process, rewritten each time and
    // removed at exit.
    static const juce::TemporaryFile temporary (".zip");
    const auto& package = temporary.getFile();
    if (! package.replaceWithData (data, size))
        return 0;

    juce::String message = "untouched";
    const bool valid = qmDelivery::validateArchive (package, fuzzRelease(), message);

    if (valid != (message == "untouched"))
        __builtin_trap();
    if (! valid && ! knownMessages.contains (message))
        __builtin_trap();
    return 0;
}
