/*
 * Implements the in-memory store, whose map and refusal flag are guarded by one mutex, and picks
 * the store the program uses: a replacement if one is in place, else the Secret Service.
 */
#include "TokenStore.h"


namespace qmPlatform
{
namespace
{
    // The newline keeps pairs apart: "ab" with "c" and "a" with "bc" would otherwise share one
    // key.
    juce::String key (const juce::String& service, const juce::String& account)
    {
        return service + "\n" + account;
    }
} // namespace

juce::String MemoryTokenStore::read (const juce::String& service, const juce::String& account)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto found = items.find (key (service, account));
    return found != items.end() ? found->second : juce::String();
}

bool MemoryTokenStore::save (const juce::String& service, const juce::String& account, const juce::String& secret)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // A refused save leaves the secret stored before untouched.
    if (refusing)
        return false;
    items[key (service, account)] = secret;
    return true;
}

void MemoryTokenStore::forget (const juce::String& service, const juce::String& account)
{
    const std::lock_guard<std::mutex> lock (mutex);
    items.erase (key (service, account));
}

void MemoryTokenStore::refuseSaves (bool refuse)
{
    const std::lock_guard<std::mutex> lock (mutex);
    refusing = refuse;
}

TokenStore& tokenStore()
{
    auto* replacement = ScopedReplacement<TokenStore>::current();
    return replacement != nullptr ? *replacement : secretServiceStore();
}

} // namespace qmPlatform
