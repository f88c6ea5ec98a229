#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace qmPlatform
{
/** The single running instance of the graphical application, per user.

    The first launch takes an exclusive lock in a private per-user folder and listens on a Unix
    socket beside it. A later launch that finds the lock taken hands its message to the running
    instance over that socket and ends. Both sides check that the peer runs as the same user;
    the folder is created with mode 0700 and never followed through a link.
*/
class InstanceChannel
{
public:
    enum class Claim
    {
        primary,      ///< this process is the instance; the returned channel listens
        handedOver,   ///< another instance runs and has received the message
        busy,         ///< another instance holds the lock but did not take the message
        unavailable   ///< the lock could not be used; run without single-instance hand-over
    };

    /** Tries to become the instance for `appName` under `folder`. When another process holds
        it, sends `message` to that process and returns handedOver with no channel. When that
        process answers that it is ending, waits for it to end, at most `endingWaitMs`, and then
        becomes the instance (busy when it has not ended by then). */
    static std::unique_ptr<InstanceChannel> claim (const juce::File& folder, const juce::String& appName,
                                                   const juce::String& message, Claim& result,
                                                   int endingWaitMs = 60000);

    /** The per-user folder that the application uses for its instance lock. */
    static juce::File defaultFolder();

    ~InstanceChannel();

    /** Sets what receives messages from later launches; it is called on the channel's own thread
        and returns whether it took the message. A launch whose message is not taken is told that
        this instance is ending, as after refuseLaunches(); the launch is answered only once the
        receiver has returned. Messages that arrived before a receiver was set are delivered to it
        at once. */
    void setReceiver (std::function<bool (const juce::String&)> receiver);

    /** For an instance that is ending: from now on later launches are told so, and each waits for
        this process to end and becomes the instance itself, instead of handing its message to a
        process that would never act on it. Drops the receiver and any waiting messages. */
    void refuseLaunches();

private:
    InstanceChannel();
    void run();

    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (InstanceChannel)
};
} // namespace qmPlatform
