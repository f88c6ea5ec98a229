/*
 * Plays back scripted HTTP answers in the order they were queued. Opening a request records it and
 * takes the front answer; the response then serves the body from its own copy. The byte counter is
 * shared by pointer, so a response can still count after the transport is gone.
 */
#include "FakeTransport.h"

#include <algorithm>
#include <cstring>

namespace
{
class FakeResponse : public qmPlatform::HttpResponse
{
public:
    FakeResponse (FakeTransport::Answer a, std::shared_ptr<std::atomic<juce::int64>> counter)
        : answer (std::move (a)), bytesRead (std::move (counter))
    {
        // A generated size of 0 counts as set and gives an empty body.
        total = answer.generatedSize >= 0 ? answer.generatedSize : (juce::int64) answer.body.size();
    }

    int status() const override { return answer.status; }
    const juce::StringPairArray& headers() const override { return answer.headers; }
    bool exhausted() const override { return position >= total; }

    int read (void* buffer, int size) override
    {
        // The failure shows only after the whole body was delivered.
        if (position >= total)
            return answer.breaksOff ? -1 : 0;

        // With 5000 bytes and a buffer of 4096, the reads return 4096, then 904, then 0.
        const auto count = (int) std::min<juce::int64> (size, total - position);
        if (answer.generatedSize >= 0)
            std::memset (buffer, 'x', (size_t) count);
        else
            std::memcpy (buffer, answer.body.data() + position, (size_t) count);
        position += count;
        *bytesRead += count;
        return count;
    }

private:
    FakeTransport::Answer answer;
    std::shared_ptr<std::atomic<juce::int64>> bytesRead;
    juce::int64 total = 0;
    juce::int64 position = 0;
};
} // namespace

void FakeTransport::answer (const Answer& next)
{
    const std::lock_guard<std::mutex> lock (mutex);
    answers.push_back (next);
}

std::unique_ptr<qmPlatform::HttpResponse> FakeTransport::open (const qmPlatform::HttpRequest& request)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Recorded before the answer is looked up, so failed connections are listed too.
    requests.push_back (request);
    if (answers.empty())
        return {};
    auto next = answers.front();
    answers.pop_front();
    if (! next.connects)
        return {};
    return std::make_unique<FakeResponse> (next, bytesRead);
}

FakeTransport::Answer jsonAnswer (int status, const std::string& body)
{
    FakeTransport::Answer a;
    a.status = status;
    a.body = body;
    return a;
}
