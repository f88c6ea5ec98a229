#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The application update feed on the maker's web site: whether it offers a newer build of this
    application, and the check that fetches it. */
namespace qmUpdates
{
/** Whether the feed offers a newer, complete, notarized build than `runningVersion`: its
    "version" is well formed and newer, its "url" is exactly the disk image's address on the site
    host for that version, its "sha256" is 64 lower-case hexadecimal digits and its "notarized" is
    "accepted". A missing member reads as empty text and fails. Pure; any thread. */
bool tonebayRelease (const juce::var& feed, const juce::String& runningVersion);

/** The feed's address for a check at `nowMs` (milliseconds since 1970): "check" changes every five
    minutes, so that no cache between here and the site answers with an older feed. */
juce::String releaseFeedAddress (juce::int64 nowMs);

/** The outcome of one release check. */
struct ReleaseCheck
{
    juce::var feed;         ///< the answer as parsed; void when it could not be read
    juce::String message;   ///< empty when the check succeeded, otherwise the sentence to show
};

/** Fetches the feed from releaseFeedAddress (nowMs) through the current transport, without
    caches, with a 10 s connection limit and no redirect followed, and reads an answer of status
    200 of at most 64 KiB as UTF-8 JSON. The check succeeded when that is an object with a
    well-formed "version"; otherwise the message asks the user to try again. `cancel` ends a
    request under way (the check then fails). Blocks; any thread. */
ReleaseCheck checkRelease (juce::int64 nowMs, const std::function<bool()>& cancel);
} // namespace qmUpdates
