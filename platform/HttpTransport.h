#pragma once

#include "ScopedReplacement.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace qmPlatform
{
/** One HTTPS request. Redirects are never followed: a 3xx answer comes back as it is. */
struct HttpRequest
{
    juce::String method = "GET";         ///< "GET" or "POST"
    juce::String url;                    ///< an https address
    juce::StringArray headers;           ///< "Name: value" lines, sent in this order
    juce::MemoryBlock body;              ///< sent as the POST data
    int connectTimeoutMs = 10000;        ///< also how long the transfer may stay below 100 bytes/s
    std::function<bool()> cancel;        ///< polled while waiting; true ends the transfer
};

/** The answer to one request, read as a stream. Used by one thread at a time. */
class HttpResponse
{
public:
    virtual ~HttpResponse() = default;

    /** The HTTP status code of the answer. */
    virtual int status() const = 0;

    /** The answer's header fields; names compare without regard to case. A field that came
        more than once holds its values joined with ",". */
    virtual const juce::StringPairArray& headers() const = 0;

    /** Reads up to `size` bytes of the body into `buffer`, waiting until at least one byte is
        there. The number of bytes read; 0 once the whole body has been read; -1 when the
        transfer broke off (connection lost, stalled or cancelled) before the body was complete. */
    virtual int read (void* buffer, int size) = 0;

    /** True once read() has nothing more to give, whether the body was complete or not. */
    virtual bool exhausted() const = 0;

    /** One header field, or empty when the answer has none. */
    juce::String header (const juce::String& name) const { return headers()[name]; }
};

/** Sends requests. Every request of the program and every package download goes through the
    current transport. */
class HttpTransport
{
public:
    virtual ~HttpTransport() = default;

    /** Sends the request and waits for the answer's status and header fields. Null when no
        answer came: the address is not https, the method is neither GET nor POST, a header
        line holds a line break, the connection or the TLS handshake failed (the peer's certificate and host name are always
        checked), the time-out passed, or the request was cancelled. Blocks; any thread. */
    virtual std::unique_ptr<HttpResponse> open (const HttpRequest& request) = 0;
};

/** The current transport: libcurl, unless a test has put another one in place. */
HttpTransport& httpTransport();

/** Puts a transport in place of the current one for the lifetime of this object (tests).
    Create and destroy it while no request is running. */
using ScopedHttpTransport = ScopedReplacement<HttpTransport>;

/** How a whole-body read ended. */
enum class BodyRead
{
    complete,    ///< the whole body was read and is within the limit
    tooLong,     ///< the body is longer than the limit; reading stopped there
    unreadable   ///< the transfer broke off, or (for text) the bytes are not UTF-8
};

/** Reads the whole body, at most `maxBytes` of it: one byte more makes it tooLong, and nothing
    beyond that byte is read. */
BodyRead readBytes (HttpResponse& response, size_t maxBytes, juce::MemoryBlock& bytes);

/** Reads the whole body as UTF-8 text of at most `maxCharacters` characters. Reading stops as
    soon as the text cannot fit any more, so at most 4 x maxCharacters + 4 bytes are read
    whatever the peer sends. `text` is set only when complete. */
BodyRead readText (HttpResponse& response, int maxCharacters, juce::String& text);
} // namespace qmPlatform
