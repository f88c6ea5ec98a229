/*
 * Sends the account service's JSON requests and keeps the session token in the platform's token
 * store. The wrappers differ in their path family alone and all go through postAt(), which turns
 * the outcome of qmServiceCall::post() into either a JSON object or void plus a sentence in
 * `error`. Requests do not read the store themselves: the caller passes the token in, and an empty
 * one sends the request as signed out.
 */
#include "AccountService.h"

#include <engine/services/ServiceCall.h>
#include <engine/settings/Settings.h>

#include <platform/TokenStore.h>

namespace qmPellar
{
namespace
{
    constexpr int connectTimeoutMs = 10000;
    constexpr int longestAnswer = 131072; // characters

    // The bearer line only while signed in.
    juce::StringArray requestHeaders (const juce::String& token)
    {
        juce::StringArray headers { "Content-Type: application/json", "Accept: application/json" };
        if (token.isNotEmpty())
            headers.add ("Authorization: Bearer " + token);
        return headers;
    }
} // namespace

juce::var postAt (const juce::String& base, const juce::String& endpoint, const juce::var& body,
                  const juce::String& token, juce::String& error, const std::function<bool()>& cancel)
{
    qmServiceCall::Request request;
    // Plain joining: the path families end in "/", so an endpoint "status" gives ".../v1/status"
    // and needs no slash of its own.
    request.url = base + endpoint;
    request.headers = requestHeaders (token);
    request.body = body;
    request.connectTimeoutMs = connectTimeoutMs;
    request.maxCharacters = longestAnswer;
    request.cancel = cancel;

    const auto answer = qmServiceCall::post (request);
    using Outcome = qmServiceCall::Answer::Outcome;
    // The outcome is tested before status and JSON, which hold their defaults, 0 and void, when no
    // answer came. A cancelled request ends here too and gets the same sentence.
    if (answer.outcome == Outcome::noAnswer)
    {
        error = unreachableMessage;
        return {};
    }
    if (answer.outcome == Outcome::tooLong)
    {
        error = unexpectedMessage;
        return {};
    }
    // An array is an "object" to juce::var too; only a JSON object is an answer here.
    if (answer.statusOk() && answer.json.getDynamicObject() != nullptr)
        return answer.json;

    // Reached by a status outside 2xx or an answer that is not a JSON object. A 403 carrying a
    // "message" reports that text; a 500 with an HTML page, or a 200 with an array, has none and
    // gets the general sentence.
    const auto message = answer.message();
    error = message.isNotEmpty() ? message : juce::String (incompleteMessage);
    return {};
}

juce::var post (const juce::String& endpoint, const juce::var& body, const juce::String& token, juce::String& error,
               const std::function<bool()>& cancel)
{
    return postAt ("https://" + qmSettings::webServiceHost() + nativePath, endpoint, body, token, error, cancel);
}

juce::var postSSO (const juce::String& endpoint, const juce::var& body, const juce::String& token, juce::String& error,
               const std::function<bool()>& cancel)
{
    return postAt ("https://" + qmSettings::webServiceHost() + ssoPath, endpoint, body, token, error, cancel);
}

juce::var postSubscription (const juce::String& endpoint, const juce::var& body, const juce::String& token, juce::String& error,
               const std::function<bool()>& cancel)
{
    return postAt ("https://" + qmSettings::webServiceHost() + subscriptionPath, endpoint, body, token, error, cancel);
}

juce::String readTonebayToken()
{
    // Reading, saving and forgetting must use the same service and account pair, or a saved token
    // would not be found or deleted.
    return qmPlatform::tokenStore().read (tokenService, tokenAccount);
}

bool saveTonebayToken (const juce::String& token)
{
    return qmPlatform::tokenStore().save (tokenService, tokenAccount, token);
}

void forgetTonebayToken()
{
    qmPlatform::tokenStore().forget (tokenService, tokenAccount);
}
} // namespace qmPellar
