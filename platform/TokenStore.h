#pragma once

#include "ScopedReplacement.h"

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>

namespace qmPlatform
{
/** Where the account's session token is kept: one secret item per service and account name.
    Implementations never print, log or write the token anywhere else. */
class TokenStore
{
public:
    virtual ~TokenStore() = default;

    /** The stored secret, or empty when there is none or the store cannot be reached in time. */
    virtual juce::String read (const juce::String& service, const juce::String& account) = 0;

    /** Stores the secret, replacing the one stored before. True when the store confirmed it. */
    virtual bool save (const juce::String& service, const juce::String& account, const juce::String& secret) = 0;

    /** Deletes the item; the outcome is not reported. */
    virtual void forget (const juce::String& service, const juce::String& account) = 0;
};

/** The desktop's Secret Service (the user's keyring, over the session bus). No plain-text
    fallback: without a session bus, or when the keyring does not answer within a few seconds
    (locked, or no keyring at all), a read gives empty and a save false. Each call blocks its
    thread for at most that time limit; any thread. */
TokenStore& secretServiceStore();

/** A store in memory, for tests. Any thread. */
class MemoryTokenStore final : public TokenStore
{
public:
    juce::String read (const juce::String& service, const juce::String& account) override;
    bool save (const juce::String& service, const juce::String& account, const juce::String& secret) override;
    void forget (const juce::String& service, const juce::String& account) override;

    /** Makes later saves fail, as a keyring that refuses them would. */
    void refuseSaves (bool refuse);

private:
    std::mutex mutex;
    std::map<juce::String, juce::String> items;
    bool refusing = false;
};

/** The current store: the Secret Service, unless a test has put another one in place. */
TokenStore& tokenStore();

/** Puts a store in place of the current one for the lifetime of this object (tests). */
using ScopedTokenStore = ScopedReplacement<TokenStore>;
} // namespace qmPlatform
