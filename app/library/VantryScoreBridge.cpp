#include "VantryScoreBridge.h"

#include <engine/common/OneLineJson.h>

#include <platform/Opener.h>
#include <platform/RunningApps.h>
#include <platform/SessionNotification.h>

#include <juce_events/juce_events.h>

namespace qmVantry
{
namespace
{
    struct Target
    {
        const char* bundleIdentifier;
        const char* notification;
        const char* notRunning;
        const char* severalRunning;
        const char* scheduled;
    };

    const Target score { "music.quillmark.qmcompose", "music.quillmark.vantry.load.qmscore.v1",
                         "Open qmScore and a score first.", "Open only one qmScore instance before sending.",
                         "If no prompt appears, open a score in qmScore and try again." };

    const Target studio { "com.quillmark.musicdaw", "music.quillmark.vantry.load.qmstudio.v1",
                          "Open qmStudio and select a MIDI clip first.", "Open only one qmStudio instance before sending.",
                          "If no prompt appears, select one MIDI clip in qmStudio and try again." };

    // The app gets a moment to come to the front before the request reaches it.
    constexpr int postDelayMs = 300;

    // The post runs on the message thread: a bus that does not answer holds the window this long
    // at most (a working session bus answers within a few milliseconds).
    constexpr int postTimeoutMs = 1000;
} // namespace

juce::String requestText (const juce::String& identifier, const juce::String& preset)
{
    auto request = std::make_unique<juce::DynamicObject>();
    request->setProperty ("version", 1);
    request->setProperty ("identifier", identifier);
    if (preset.isNotEmpty())
        request->setProperty ("preset", preset);
    return qmJson::oneLine (juce::var (request.release()));
}

bool send (const juce::String& identifier, const juce::String& preset, juce::String& message, bool toStudio)
{
    const auto& target = toStudio ? studio : score;

    std::vector<qmPlatform::RunningApp> copies;
    for (auto& app : qmPlatform::runningApplications())
        if (app.bundleId == target.bundleIdentifier)
            copies.push_back (std::move (app));

    if (copies.size() != 1)
    {
        message = copies.empty() ? target.notRunning : target.severalRunning;
        return false;
    }

    const auto request = requestText (identifier, preset);
    if (! qmPlatform::isNotificationText (request))
    {
        message = "Unable to prepare the selection.";
        return false;
    }

    // Opening a running app's bundle again brings that copy to the front.
    qmPlatform::openApplication (copies.front().bundle);

    juce::Timer::callAfterDelay (postDelayMs, [name = juce::String (target.notification), request]
    {
        juce::String ignored;
        qmPlatform::postNotification (name, { { "request", request } }, ignored, postTimeoutMs);
    });

    message = target.scheduled;
    return true;
}

bool sendToScore (const juce::String& identifier, const juce::String& preset, juce::String& message)
{
    return send (identifier, preset, message, false);
}

bool sendToStudio (const juce::String& identifier, const juce::String& preset, juce::String& message)
{
    return send (identifier, preset, message, true);
}
} // namespace qmVantry
