#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

/** The mailbox between a page and its worker: one slot for one message (a job, a command word, a
    check request), one mutex, one condition variable, and the worker's exit request.

    The exit request is raised under the slot's mutex before the worker is woken, so a worker that
    has just found the slot empty and is about to wait cannot miss it.

    A producer either offer()s a message, refused while the mailbox is busy (a message pending, or
    taken by the worker and not yet finished), or replace()s a message the worker has not taken
    yet (two quick requests then count as one, the later). The worker take()s messages; it is busy
    with one until it calls finished() or comes back to take() the next. */
template <typename Message>
class PageMailbox
{
public:
    PageMailbox() = default;

    /** Puts `message` into the slot and wakes the worker, unless the mailbox is busy or the worker
        is asked to exit. True when the message went in. Any thread. */
    bool offer (Message message)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (slot.has_value() || running || exit)
            return false;
        slot = std::move (message);
        wake.notify_all();
        return true;
    }

    /** Puts `message` into the slot, in place of one the worker has not taken yet, and wakes the
        worker. Any thread. */
    void replace (Message message)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        slot = std::move (message);
        wake.notify_all();
    }

    /** True while a message is pending or the worker is still working on the one it took. Any
        thread. */
    bool busy() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return slot.has_value() || running;
    }

    /** Waits, without a time limit, for a message and takes it out of the slot. Nothing once the
        worker is asked to exit (a message still pending is then dropped). Worker only. */
    std::optional<Message> take()
    {
        std::unique_lock<std::mutex> lock (mutex);
        running = false;
        wake.wait (lock, [this] { return slot.has_value() || exit; });
        return takeLocked();
    }

    /** As take(), but waits at most `timeoutMs` from now on a steady clock (a spurious wake-up
        keeps the same deadline); nothing when the time is up with the slot empty. Worker only. */
    std::optional<Message> take (int timeoutMs)
    {
        std::unique_lock<std::mutex> lock (mutex);
        running = false;
        wake.wait_until (lock, std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs),
                         [this] { return slot.has_value() || exit; });
        return takeLocked();
    }

    /** The worker is done with the message it took: the mailbox is no longer busy. Worker only. */
    void finished()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        running = false;
    }

    /** True once the worker is asked to exit. Lock-free, so that it can serve as the cancel
        predicate of long engine calls. Any thread. */
    bool exitRequested() const { return exit.load(); }

    /** Raises the exit request under the mutex, then wakes the worker. Any thread. */
    void requestExit()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        exit = true;
        wake.notify_all();
    }

private:
    template <typename>
    friend class PageWorker;

    std::optional<Message> takeLocked()
    {
        if (exit || ! slot.has_value())
            return std::nullopt;
        auto message = std::move (slot);
        slot.reset();
        running = true;
        return message;
    }

    void markEnded()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ended = true;
        endedSignal.notify_all();
    }

    /** Waits until the worker's body has returned, at most `boundMs` when it is not negative. */
    bool waitEnded (int boundMs)
    {
        std::unique_lock<std::mutex> lock (mutex);
        const auto hasEnded = [this] { return ended; };
        if (boundMs < 0)
        {
            endedSignal.wait (lock, hasEnded);
            return true;
        }
        return endedSignal.wait_for (lock, std::chrono::milliseconds (boundMs), hasEnded);
    }

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable endedSignal;
    std::optional<Message> slot;
    bool running = false;
    bool ended = false;
    std::atomic<bool> exit { false };

    JUCE_DECLARE_NON_COPYABLE (PageMailbox)
};

/** A page's one worker thread with its mailbox. The page starts it with the body the thread runs
    (a loop that takes messages until take() gives nothing) and stops it in its destructor, after
    raising whatever cancel flags its work reads.

    Stopping never kills the thread. A stop without a bound waits until the body returns; the
    page's work must then check exitRequested() (or a cancel flag) wherever it can last long. A
    stop with a bound waits at most that long and then leaves the thread to end on its own: the
    thread keeps the mailbox alive, so a body that may outlive its page must hold nothing of the
    page but copies and the page's weak reference (see postToPage()). */
template <typename Message>
class PageWorker
{
public:
    using Body = std::function<void (PageMailbox<Message>&)>;

    /** `threadName` is what the system shows for the thread. */
    explicit PageWorker (juce::String threadName) : name (std::move (threadName)) {}

    /** Stops the thread without a bound when the page has not stopped it. */
    ~PageWorker() { stop(); }

    /** Starts the thread running `body` with the mailbox; the thread ends when the body returns.
        Once; message thread. */
    void start (Body body)
    {
        jassert (! thread.joinable());
        thread = std::thread ([box = box, run = std::move (body), threadName = name]
                              {
                                  // The system keeps at most 15 bytes of a thread's name.
                                  juce::Thread::setCurrentThreadName (threadName.substring (0, 15));
                                  run (*box);
                                  box->markEnded();
                              });
    }

    PageMailbox<Message>& mailbox() { return *box; }
    const PageMailbox<Message>& mailbox() const { return *box; }

    /** Asks the worker to exit (see PageMailbox::requestExit) and waits for its thread to end,
        without a limit when `boundMs` is negative, otherwise at most `boundMs`. False when the
        bound passed first; the thread then goes on alone until its body returns. True when no
        thread was running. Message thread. */
    bool stop (int boundMs = -1)
    {
        box->requestExit();
        if (! thread.joinable())
            return true;
        if (! box->waitEnded (boundMs))
        {
            thread.detach();
            return false;
        }
        thread.join();
        return true;
    }

private:
    const juce::String name;
    const std::shared_ptr<PageMailbox<Message>> box = std::make_shared<PageMailbox<Message>>();
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (PageWorker)
};

/** Runs `function` with the page later on the message thread, and only if the page still exists
    then. `page` is a copy of the weak reference that the page made on the message thread before
    its worker started (the worker never makes one). Any thread. */
template <typename Page, typename Function>
void postToPage (juce::Component::SafePointer<Page> page, Function&& function)
{
    juce::MessageManager::callAsync (
        [page = std::move (page), run = std::forward<Function> (function)]() mutable
        {
            if (auto* live = page.getComponent())
                run (*live);
        });
}
