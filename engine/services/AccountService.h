#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The account-service client (sign-in, account status, subscription) and the session token. */
namespace qmPellar
{
/** Path families of the account service, each with its own wrapper below. */
inline constexpr const char* nativePath = "/wp-json/quillmark-native/v1/";
inline constexpr const char* ssoPath = "/wp-json/quillmark-desktop-sso/v1/";
inline constexpr const char* subscriptionPath = "/wp-json/quillmark-subscriptions/v1/";

/** The sentences of failed requests. */
inline constexpr const char* unreachableMessage = "Could not reach the account service. Check your connection and try again.";
inline constexpr const char* unexpectedMessage = "Unexpected account service response.";
inline constexpr const char* incompleteMessage = "The account service could not complete this request.";

/** The Secret Service item that holds the session token. */
inline constexpr const char* tokenService = "quillmark.Tonebay.Account";
inline constexpr const char* tokenAccount = "desktop-session";

/** POSTs `body` as one line of JSON to `base` + `endpoint` (base: "https://", the service host
    and a path family), with the bearer token when `token` is not empty, a 10 s connection
    time-out and no redirects. Returns the answer when the status is 2xx and the answer is a
    JSON object, whatever its "success"; otherwise void, with `error` set to the answer's
    "message" or one of the sentences above. `error` is left alone on success.
    `cancel`, when set, is polled while the request waits: once it gives true the request ends
    as one that got no answer. Blocks; any thread (the pages call it on their workers). */
juce::var postAt (const juce::String& base, const juce::String& endpoint, const juce::var& body,
                  const juce::String& token, juce::String& error, const std::function<bool()>& cancel = {});

/** postAt() on the native path family. */
juce::var post (const juce::String& endpoint, const juce::var& body, const juce::String& token, juce::String& error,
                const std::function<bool()>& cancel = {});

/** postAt() on the desktop sign-in path family. */
juce::var postSSO (const juce::String& endpoint, const juce::var& body, const juce::String& token, juce::String& error,
                   const std::function<bool()>& cancel = {});

/** postAt() on the subscription path family. */
juce::var postSubscription (const juce::String& endpoint, const juce::var& body, const juce::String& token,
                            juce::String& error, const std::function<bool()>& cancel = {});

/** The stored session token, or empty when there is none or the keyring does not answer in
    time (the user then counts as signed out). Blocks for at most a few seconds; any thread. */
juce::String readTonebayToken();

/** Stores the session token, replacing a stored one. True when the keyring confirmed it.
    Blocks for at most a few seconds; any thread. */
bool saveTonebayToken (const juce::String& token);

/** Deletes the stored session token; the outcome is ignored. Any thread. */
void forgetTonebayToken();
} // namespace qmPellar
