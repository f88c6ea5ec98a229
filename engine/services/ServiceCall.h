#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The one JSON POST that both service clients send: what went out and what came back, before
    either client applies its own success rule and sentences. */
namespace qmServiceCall
{
struct Request
{
    juce::String url;            ///< the full https address of the endpoint
    juce::StringArray headers;   ///< in sending order
    juce::var body;              ///< written as one line of JSON
    int connectTimeoutMs = 0;
    int maxCharacters = 0;       ///< longest answer accepted, in characters
    std::function<bool()> cancel; ///< when set, polled while waiting; true gives up (no answer)
};

struct Answer
{
    enum class Outcome
    {
        noAnswer,    ///< no connection, or no answer at all
        tooLong,     ///< longer than the limit
        read         ///< read; `json` holds it parsed, void when it is not JSON
    };

    Outcome outcome = Outcome::noAnswer;
    int status = 0;
    juce::var json;

    bool statusOk() const { return status >= 200 && status <= 299; }

    /** The answer's "message" as text; empty when missing, or when it is an object or array. */
    juce::String message() const;
};

/** Sends the request through the current HTTP transport, never following a redirect, and reads
    the answer in chunks only for as long as it can still fit the limit. Blocks; any thread. */
Answer post (const Request& request);
} // namespace qmServiceCall
