#pragma once

#include <platform/HttpTransport.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** A transport for client tests: answers each request with the next scripted answer, remembers
    every request, and counts the body bytes that the client pulled. Put it in place with
    qmPlatform::ScopedHttpTransport. */
class FakeTransport : public qmPlatform::HttpTransport
{
public:
    struct Answer
    {
        bool connects = true;             ///< false: no answer at all
        int status = 200;
        std::string body;
        juce::int64 generatedSize = -1;   ///< when set, a body of this many "x", made as it is read
        bool breaksOff = false;           ///< the transfer fails after the body
        juce::StringPairArray headers { true }; ///< the answer's header fields
    };

    /** Queues the answer to the next request (a request without a queued answer gets none). */
    void answer (const Answer& next);

    std::unique_ptr<qmPlatform::HttpResponse> open (const qmPlatform::HttpRequest& request) override;

    std::vector<qmPlatform::HttpRequest> requests;   ///< every request, in order
    std::shared_ptr<std::atomic<juce::int64>> bytesRead = std::make_shared<std::atomic<juce::int64>> (0);

private:
    std::mutex mutex;
    std::deque<Answer> answers;
};

/** A scripted answer whose body is JSON text. */
FakeTransport::Answer jsonAnswer (int status, const std::string& body);
