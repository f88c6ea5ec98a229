/*
 * Carries a signal to the message thread through a pipe: the handler sets a flag that is never
 * reset and writes a byte, then the event loop's callback empties the pipe and runs the stored
 * action. Separately, a detached thread ends the process unless its guard is destroyed in time.
 */
#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace qmPlatform
{
namespace
{
int signalPipe[2] = { -1, -1 };
std::function<void()> quitAction;
std::atomic<bool> signalled { false };
static_assert (std::atomic<bool>::is_always_lock_free, "set in a signal handler");

void onSignal (int)
{
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    signalled.store (true);
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (signalPipe[1], &byte, 1);
    errno = saved;
}

void drain (int fd)
{
    // The read end is non-blocking, so the loop ends once the pipe is empty; bytes already queued
    // together lead to one quit call.
    char buffer[64];
    while (::read (fd, buffer, sizeof (buffer)) > 0) {}
}
} // namespace

void quitOnSignals (std::function<void()> quit)
{
    quitAction = std::move (quit);
    if (signalPipe[0] >= 0)
        return;

    if (::pipe2 (signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    juce::LinuxEventLoop::registerFdCallback (signalPipe[0], [] (int fd)
    {
        drain (fd);
        if (quitAction)
            quitAction();
    });

    // Handlers go in last, so the pipe exists before they write to it.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction (SIGINT, &action, nullptr);
    ::sigaction (SIGTERM, &action, nullptr);
}

bool quitSignalled()
{
    return signalled.load();
}

struct ExitDeadline::State
{
    std::mutex mutex;
    std::condition_variable woken;
    bool cancelled = false;
};

ExitDeadline::ExitDeadline (int timeoutMs, int exitCode) : state (std::make_shared<State>())
{
    // The thread shares ownership of the state because it can outlive the guard.
    std::thread ([s = state, timeoutMs, exitCode]
    {
        std::unique_lock<std::mutex> lock (s->mutex);
        // The predicate ignores spurious wakes and catches a cancellation made before the wait
        // began.
        if (! s->woken.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return s->cancelled; }))
            ::_exit (exitCode);
    }).detach();
}

ExitDeadline::~ExitDeadline()
{
    {
        std::lock_guard<std::mutex> lock (state->mutex);
        state->cancelled = true;
    }
    state->woken.notify_all();
}
} // namespace qmPlatform
