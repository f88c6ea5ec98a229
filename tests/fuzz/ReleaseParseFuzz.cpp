// Fuzzes the release manifest reader. The first byte picks the way in:
//   even: the bytes are an envelope's JSON text, read by the full parse (base64, signature, JSON);
//   odd:  the bytes are a manifest's JSON text, which is then either checked as it is or signed
//         with the development key, so that the rules behind the signature are reached too.

#include <engine/release/ReleaseManifest.h>
#include <platform/Json.h>

#include <DevSigner.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const auto mode = data[0];
    const juce::String text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data + 1), (int) size - 1);
    const juce::var json = qmPlatform::parseJson (text);

    qmDelivery::Release release;
    release.name = "untouched";
    juce::String message;
    bool accepted = false;

    if ((mode & 1) == 0)
    {
        accepted = qmDelivery::parse (json, "music-fuzz", release, message);
    }
    else if ((mode & 2) == 0)
    {
        accepted = qmDelivery::parseManifest (json, "music-fuzz", release, message);
    }
    else
    {
        // Signing is slow; keep it for small inputs.
        if (size > 2048)
            return 0;
        juce::MemoryBlock payload (data + 1, size - 1);
        const auto envelope = qmPlatform::parseJson (qmDevSign::envelope (qmDevSign::deliveryKey(), payload));
        accepted = qmDelivery::parse (envelope, "music-fuzz", release, message);
    }

    // The outcome is all or nothing.
    if (accepted != message.isEmpty())
        __builtin_trap();
    if (! accepted && (release.name != "untouched" || message != "This installer could not be verified."))
        __builtin_trap();
    if (accepted && (release.bundles.isEmpty() || release.sku != "music-fuzz"))
        __builtin_trap();
    return 0;
}
