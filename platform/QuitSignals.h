#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qmPlatform
{
/** Turns SIGINT and SIGTERM into a call of `quit` on the message thread, so that the program ends
    through its own shut-down (windows save their state) instead of dying where it stands. The
    handlers only write one byte to a pipe that the message loop watches; programs started later
    get the default handling back when they execute. Call once, on the message thread, after the
    message loop exists; later calls replace `quit`. */
void quitOnSignals (std::function<void()> quit);

/** True once SIGINT or SIGTERM has arrived after quitOnSignals(), even while the message thread
    has not acted on it yet (it may be busy). Any thread. */
bool quitSignalled();

/** Ends the process with `exitCode` when it is still running `timeoutMs` after this was made,
    unless the guard is destroyed first: for a shut-down that must not wait without bound on work
    it does not control. */
class ExitDeadline
{
public:
    ExitDeadline (int timeoutMs, int exitCode);
    ~ExitDeadline();

private:
    struct State;
    std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (ExitDeadline)
};
} // namespace qmPlatform
