#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The delivery-service client: the account's products, signed releases and beta invitations. */
namespace qmDelivery
{
/** The delivery service's path family. */
inline constexpr const char* deliveryPath = "/wp-json/quillmark-delivery/v1/";

/** The longest answer the delivery service may give, in characters: a signed release with its
    envelope fits. */
inline constexpr int longestAnswer = 2097152;

/** What an answer that is not of the form asked for (or too long) is reported as. */
inline constexpr const char* unexpectedAnswer = "Unexpected account response";

/** POSTs `body` as one line of JSON to the delivery service's `endpoint`, always with the
    installer's capability header and the bearer token (nothing after "Bearer " when `token` is
    empty), a 15 s connection time-out and no redirects. Returns the answer when the status is
    2xx and its "success" is true; otherwise void, with `error` set to the answer's "message",
    "The account service did not complete this request." when it has none, "Could not reach
    your account. Installed products are unchanged." without an answer, or "Unexpected account
    response" when the answer is longer than 2,097,152 characters. `error` is left alone on
    success. `cancel`, when set, is polled while the request waits: once it gives true the
    request ends as one that got no answer. Blocks; any thread (the pages call it on their
    workers). */
juce::var request (const juce::String& endpoint, const juce::var& body, const juce::String& token, juce::String& error,
                   const std::function<bool()>& cancel = {});

/** The capability line that every delivery-service request and the package download carry:
    "X-Quillmark-Installer-Capability: " and the build's word. */
juce::String capabilityHeader();

/** This computer's display name: the pretty host name the user set, else the toolkit's
    computer name. Any thread. */
juce::String macName();
} // namespace qmDelivery
