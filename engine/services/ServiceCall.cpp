/*
 * Carries one JSON POST from Request to Answer for both service clients. post() sends it through
 * the platform transport and records how far the reply got, leaving the judgement of status and
 * content to the caller.
 */
#include "ServiceCall.h"

#include <platform/HttpTransport.h>
#include <platform/Json.h>

namespace qmServiceCall
{
juce::String Answer::message() const
{
    const auto value = json.getProperty ("message", {});
    // A number or boolean still becomes text here; an object or array has no sentence to show.
    return value.isObject() || value.isArray() ? juce::String() : value.toString();
}

Answer post (const Request& request)
{
    qmPlatform::HttpRequest http;
    http.method = "POST";
    http.url = request.url;
    http.headers = request.headers;
    http.connectTimeoutMs = request.connectTimeoutMs;
    http.cancel = request.cancel;
    // true keeps the JSON on one line; 15 is the most decimal places a number is written with.
    const auto text = juce::JSON::toString (request.body, true, 15);
    http.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());

    Answer answer;
    const auto response = qmPlatform::httpTransport().open (http);
    // The untouched Answer already says noAnswer with status 0.
    if (response == nullptr)
        return answer;

    // Stored before the body is read, so an answer that is too long or unreadable still has its
    // status.
    answer.status = response->status();
    juce::String body;
    switch (qmPlatform::readText (*response, request.maxCharacters, body))
    {
        case qmPlatform::BodyRead::tooLong:
            answer.outcome = Answer::Outcome::tooLong;
            return answer;
        case qmPlatform::BodyRead::unreadable:
            // An answer that broke off or is not text counts as one that is not JSON.
            answer.outcome = Answer::Outcome::read;
            return answer;
        case qmPlatform::BodyRead::complete:
            answer.outcome = Answer::Outcome::read;
            answer.json = qmPlatform::parseJson (body);
            return answer;
    }
    return answer;
}
} // namespace qmServiceCall
