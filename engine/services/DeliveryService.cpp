/*
 * Talks to the delivery service: request() builds the call with the capability and bearer lines,
 * sends it through qmServiceCall::post() and reduces the result to the answer or a sentence in
 * `error`. macName() stands apart and supplies the computer's display name.
 */
#include "DeliveryService.h"

#include <engine/services/ServiceCall.h>
#include <engine/settings/Settings.h>

#include <platform/HostName.h>

namespace qmDelivery
{
namespace
{
    constexpr int connectTimeoutMs = 15000;

    const char* const unreachable = "Could not reach your account. Installed products are unchanged.";
    const char* const incomplete = "The account service did not complete this request.";
} // namespace

juce::String capabilityHeader()
{
    return "X-Quillmark-Installer-Capability: " + qmSettings::installerCapability();
}

juce::var request (const juce::String& endpoint, const juce::var& body, const juce::String& token, juce::String& error,
                   const std::function<bool()>& cancel)
{
    qmServiceCall::Request call;
    call.url = "https://" + qmSettings::webServiceHost() + deliveryPath + endpoint;
    // The bearer line always, with nothing after "Bearer " when signed out.
    call.headers = { "Content-Type: application/json", capabilityHeader(), "Authorization: Bearer " + token };
    call.body = body;
    call.connectTimeoutMs = connectTimeoutMs;
    call.maxCharacters = longestAnswer;
    call.cancel = cancel;

    const auto answer = qmServiceCall::post (call);
    using Outcome = qmServiceCall::Answer::Outcome;
    // Giving up through `cancel` also ends here, so a caller that cancelled should expect this
    // sentence in `error`.
    if (answer.outcome == Outcome::noAnswer)
    {
        error = unreachable;
        return {};
    }
    if (answer.outcome == Outcome::tooLong)
    {
        error = unexpectedAnswer;
        return {};
    }
    // A 2xx status alone is not enough. A 200 with "success" false, without that member, or with a
    // body that is not a JSON object falls through to the error sentences below.
    if (answer.statusOk() && (bool) answer.json.getProperty ("success", false))
        return answer.json;

    const auto message = answer.message();
    error = message.isNotEmpty() ? message : juce::String (incomplete);
    return {};
}

juce::String macName()
{
    const auto pretty = qmPlatform::prettyHostName();
    return pretty.isNotEmpty() ? pretty : juce::SystemStats::getComputerName();
}
} // namespace qmDelivery
