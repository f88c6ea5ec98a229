#include "DeviceIdentity.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

namespace qmPlatform
{
namespace
{
    // Keys the derivation, so that the machine ID itself never leaves the computer.
    constexpr const char* derivationKey = "quillmark Tonebay device identity v1";

    juce::String machineId()
    {
        for (const char* path : { "/etc/machine-id", "/var/lib/dbus/machine-id" })
        {
            const juce::File file (path);
            // Only a small regular file: never a device or a pipe that could block.
            if (file.existsAsFile() && ! file.isSymbolicLink() && file.getSize() > 0 && file.getSize() < 256)
                if (const auto id = file.loadFileAsString().trim(); id.isNotEmpty())
                    return id;
        }
        return {};
    }
} // namespace

juce::String deviceIdentifierFor (const juce::String& id)
{
    const auto text = id.trim();
    if (text.isEmpty())
        return {};

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC (EVP_sha256(), derivationKey, (int) std::strlen (derivationKey),
              reinterpret_cast<const unsigned char*> (text.toRawUTF8()), text.getNumBytesAsUTF8(), digest, &length)
        == nullptr)
        return {};
    return juce::String::toHexString (digest, 16, 0);
}

juce::String deviceIdentifier()
{
    static const auto identifier = []
    {
        const auto fromMachine = deviceIdentifierFor (machineId());
        return fromMachine.isNotEmpty() ? fromMachine
                                        : deviceIdentifierFor ("host:" + juce::SystemStats::getComputerName());
    }();
    return identifier;
}
} // namespace qmPlatform
